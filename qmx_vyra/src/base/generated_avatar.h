#pragma once
// Recognises an avatar that the relay's identicon generator made (and not the user): such an image
// is the identicon's fixed head, a palette, and its fixed tail.
//
// Threads: any; the fixed parts are made once, on first use.
#include <cstddef>
#include <cstdint>

namespace osn::osn_miscellaneous
{
// True when n exceeds the two fixed parts together and the data starts and ends with them.
bool is_generated_by_osn(const void* data, size_t n);
} // namespace osn::osn_miscellaneous
