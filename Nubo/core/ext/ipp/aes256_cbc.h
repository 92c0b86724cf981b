#pragma once
// AES-256 in CBC mode without cipher padding, over OpenSSL's EVP: the cipher of the tunnels'
// packet bodies. The input is a whole number of 16-byte blocks; the caller pads.
//
// Each thread keeps one cipher context per direction (aes256_thread_context.h): a call allocates
// nothing after a thread's first, and a key stays in it, cleansed when the thread ends.
//
// Threads: any number at once; each thread uses its own context.
// On failure (a length that is not a multiple of 16, OpenSSL without AES-256-CBC or out of memory
// on a thread's first call): false, and the output is unspecified.
#include <cstdint>

namespace ext::ipp
{
constexpr uint32_t AES_BLOCK_SIZE = 16;
constexpr uint32_t AES256_KEY_SIZE = 32;

// in and out may be the same bytes; any other overlap is not allowed.
bool Aes256CbcEncrypt(const uint8_t key[AES256_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE], const void* in,
                      void* out, uint32_t len);
bool Aes256CbcDecrypt(const uint8_t key[AES256_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE], const void* in,
                      void* out, uint32_t len);
} // namespace ext::ipp
