#pragma once
// AES-256-CBC encryption of many independent buffers under one key, several at once: the bytes of
// each are those Aes256CbcEncrypt gives it alone. CBC enciphers the blocks of one buffer one after
// another, each waiting on the one before; the blocks of different buffers do not wait on each
// other, so with AES-NI eight buffers go through the rounds side by side, in about the time of one.
// Without AES-NI each buffer goes through Aes256CbcEncrypt in turn.
//
// Threads: any number at once; the buffers belong to the caller.
// On failure (a length that is not a multiple of 16, or what Aes256CbcEncrypt fails on): false,
// and nothing is written when a length is wrong; otherwise the outputs are unspecified.
#include "Nubo/core/ext/ipp/aes256_cbc.h"

#include <cstdint>

namespace ext::ipp
{
// One buffer: its IV, its input and its output, which may be the input itself but no other
// buffer's bytes.
struct CbcBuffer
{
    const uint8_t* iv;
    const void* in;
    void* out;
    uint32_t len;
};

bool Aes256CbcEncryptMany(const uint8_t key[AES256_KEY_SIZE], const CbcBuffer* buffers, uint32_t count);
} // namespace ext::ipp
