#pragma once
// The open address of a greeting: the lower-case Crockford Base32 text of its 32-byte address,
// then that of the data key it carries at offset 33, 52 characters each.
//
// Threads: any.
// On failure: false, out untouched, when the greeting's length byte is 64 or less.
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace osn::_details
{
inline constexpr uint32_t OPEN_ADDRESS_LENGTH = 104;

bool GreetingToOpenAddrStr(const uint8_t* greeting, rt::String& out);
} // namespace osn::_details
