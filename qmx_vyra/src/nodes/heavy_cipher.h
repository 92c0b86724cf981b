#pragma once
// osn::HeavyEncrypt / osn::HeavyDecrypt: a short record hidden in a large random block and sealed
// by many passes of AES-256-CBC, so that each passcode guessed against a views file costs many
// block passes. Block layout before the passes: random bytes, except the record's length L (u32,
// little-endian) at offsets 4..7, the record's SHA-1 at 16..35, and the record itself scattered
// backwards from the last byte with stride s = floor((size - 32) / L). Pass i (from 0) encrypts
// the whole block with the initialisation vector sec::_details::CipherInitVec<16>::Init(i). A
// 32-byte key is used as it lies, a key of any other length through its SHA-256. Sealing refuses a
// size that is no multiple of 16, a record longer than (size - 32) / 2, and a record so long that
// its lowest bytes would fall under the digest (no such block could be opened again).
//
// Opening decrypts only the blocks the header and the scattered bytes depend on: in CBC a block
// needs itself and the one before, so after R passes a block needs the R blocks before it.
//
// Threads: any number at once.
// On failure: false. HeavyEncrypt leaves out untouched; HeavyDecrypt empties it.
#include <cstdint>
#include <vector>

namespace osn
{
constexpr uint32_t HEAVY_HEADER_SIZE = 32;

bool HeavyEncrypt(const void* key, uint32_t key_len, std::vector<uint8_t>& out, const void* data,
                  uint32_t len, uint32_t rounds, uint32_t size);
bool HeavyDecrypt(const void* key, uint32_t key_len, std::vector<uint8_t>& out, const void* block,
                  uint32_t size, uint32_t rounds);
} // namespace osn
