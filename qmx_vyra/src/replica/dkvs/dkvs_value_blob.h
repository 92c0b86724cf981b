#pragma once
// osn::DkvsValueBlob: the stored and transferred form of one version of a value, named by its
// SHA-256 (the blob id): a 48-byte header (store key, padded size p, value length n, CRC-64 of the
// n plain bytes; little-endian) and p bytes of AES-256-CBC ciphertext of the value padded with
// zero bytes to a multiple of 16 (no padding block when n is one already; none at all when n is 0).
// The key is the version's value secret, the initialisation vector the framework's vector seeded
// with the low 32 bits of the version's timestamp.
//
// Threads: pure functions; any number at once.
// On failure: false, as each function says; outputs are then unspecified.
#include "qmx_vyra/src/replica/dkvs/dkvs_block.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include <cstdint>
#include <string>

namespace osn
{
struct __attribute__((packed)) DkvsBlobHeader
{
    DkvsKey key;
    uint32_t padded_size;
    uint32_t value_length;
    uint64_t crc64;
};
static_assert(sizeof(DkvsBlobHeader) == 48);

struct DkvsValueBlob
{
    static constexpr uint32_t HEADER_SIZE = sizeof(DkvsBlobHeader);
    static constexpr uint32_t SECRET_SIZE = 32;

    // n rounded up to a multiple of 16.
    static constexpr uint64_t PaddedSize(uint64_t n) { return (n + 15) / 16 * 16; }

    // The padded value enciphered into out (PaddedSize(n) bytes).
    static bool Encipher(const uint8_t secret[SECRET_SIZE], int64_t timestamp, const void* value, uint32_t n,
                         uint8_t* out);
    // p bytes of ciphertext deciphered into out (p bytes); false when p is no multiple of 16.
    static bool Decipher(const uint8_t secret[SECRET_SIZE], int64_t timestamp, const uint8_t* cipher,
                         uint32_t p, uint8_t* out);

    // The whole blob of a value of up to DKVS_VALUE_SIZE_MAX bytes; false above that.
    static bool Build(const DkvsKey& key, const void* value, uint32_t n, const uint8_t secret[SECRET_SIZE],
                      int64_t timestamp, std::string& blob);
    static HashValue ComputeId(const void* blob, uint64_t len);
    // Whether bytes received for a blob id are that blob: at least a header, exactly the header
    // and its padded size long, and hashing to the id.
    static bool IsBlobOf(const HashValue& blob_id, const void* data, uint64_t len);
    // The header of a blob whose length agrees with it (p a multiple of 16 and not below n, the
    // blob 48 + p bytes long); null otherwise.
    static const DkvsBlobHeader* GetHeader(const void* blob, uint64_t len);
    // Deciphers a blob into out (its padded size, len - 48 bytes, of room) and sets n to the value
    // length; false for a blob GetHeader refuses or a value whose CRC-64 does not match.
    static bool Open(const void* blob, uint64_t len, const uint8_t secret[SECRET_SIZE], int64_t timestamp,
                     uint8_t* out, uint32_t& n);
};
} // namespace osn
