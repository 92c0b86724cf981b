#pragma once
// jxq::MrcIdenticon: the generated avatar of an id, a 320 x 320 PNG of 16 palette colours whose
// 5 x 5 grid of 43-pixel cells (each row mirrored) never changes: only the palette does. Every
// identicon therefore starts with the same 33 bytes (signature and header) and ends with the same
// 460 (the image data and the end chunk); between them lies the 60-byte palette chunk, which the
// social library's recogniser of generated avatars skips.
//
// The palette: entry 0 the background grey g; entry i (1 to 15) the foreground colour when bit
// i - 1 of the pattern (id >> 16, or id when that is 0) is set, else the foreground faded toward g.
//
// Threads: pure; any number at once.
// On failure: nothing fails; out is left empty when it cannot grow.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
constexpr uint32_t IDENTICON_HEAD_SIZE = 33, IDENTICON_PALETTE_SIZE = 60, IDENTICON_TAIL_SIZE = 460;

void MrcIdenticon(uint32_t id, rt::String& out, int grey);
} // namespace jxq
