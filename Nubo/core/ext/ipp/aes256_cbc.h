#pragma once
// AES-256 in CBC mode without cipher padding, over OpenSSL's EVP: the cipher of the tunnels'
// packet bodies. The input is a whole number of 16-byte blocks; the caller pads.
//
// The cipher is fetched from OpenSSL once per process and each thread keeps one cipher context per
// direction, so a call allocates nothing after a thread's first. A context is re-keyed only when
// a call brings another key than the one before it in that direction; its key schedule, and the
// key it was made from, stay until then or until the thread ends, which cleanses them.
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
