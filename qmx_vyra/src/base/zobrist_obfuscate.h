#pragma once
// osn::ZobristObfuscate: scrambles bytes in place with a table of 256 random words drawn from the
// key, so that kept bytes do not read as they are. Each byte is XORed with a byte of the table
// entry picked by its position and by the key byte of that position, so the same call with the
// same key restores the bytes. It hides bytes from a casual look only: it is no cipher, and
// nothing a peer reads or a file format depends on it.
//
// Threads: any number of calls at once.
// On failure: nothing fails; an empty key scrambles with the table of the empty key.
#include <cstddef>
#include <cstdint>

namespace osn
{
void ZobristObfuscate(void* buffer, size_t length, const void* key, size_t key_length);
} // namespace osn
