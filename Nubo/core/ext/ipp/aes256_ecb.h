#pragma once
// AES-256 in ECB mode without cipher padding, over OpenSSL's EVP: each 16-byte block on its own,
// no IV. The cipher of the file exchange's stored files, whose publishers pad them. The input is a
// whole number of 16-byte blocks; the caller pads.
//
// Each thread keeps one cipher context per direction (aes256_thread_context.h): a call allocates
// nothing after a thread's first, and a key stays in it, cleansed when the thread ends.
//
// Threads: any number at once; each thread uses its own context.
// On failure (a length that is not a multiple of 16, OpenSSL without AES-256-ECB or out of memory
// on a thread's first call): false, and the output is unspecified.
#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include <cstdint>

namespace ext::ipp
{
// in and out may be the same bytes; any other overlap is not allowed.
bool Aes256EcbEncrypt(const uint8_t key[AES256_KEY_SIZE], const void* in, void* out, uint32_t len);
bool Aes256EcbDecrypt(const uint8_t key[AES256_KEY_SIZE], const void* in, void* out, uint32_t len);
} // namespace ext::ipp
