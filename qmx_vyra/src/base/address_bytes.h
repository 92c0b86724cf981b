#pragma once
// A 32-byte address of a user, group or community as the preferences key it: compared bytewise,
// so that sets and maps of them list in memcmp order; with its text forms.
//
// Threads: values and pure functions.
// On failure: the decoders answer false and leave out untouched.
#include <array>
#include <cstdint>
#include <string>

namespace osn
{
using AddressBytes = std::array<uint8_t, 32>;

bool IsZeroAddress(const AddressBytes& address);
// 52 characters of lowercase Crockford Base32, 44 of padded standard Base64, 64 hex digits.
std::string AddressToBase32(const AddressBytes& address);
std::string AddressToBase64(const AddressBytes& address);
std::string AddressToBase16(const AddressBytes& address);
// Exactly 52 characters of Crockford Base32, either case.
bool AddressFromBase32(const std::string& text, AddressBytes& out);
// Standard Base64 that decodes to exactly 32 bytes.
bool AddressFromBase64(const std::string& text, AddressBytes& out);
} // namespace osn
