/*
 * Turns plain values into blobs and back. Build writes the header and has Encipher fill in the
 * ciphertext behind it; Open runs the other way, taking the lengths from GetHeader, the bytes from
 * Decipher and the final verdict from the CRC-64. ComputeId and IsBlobOf need no secret, so a node
 * can check a blob whose value it cannot read.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/crc.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"

#include <cstddef>
#include <cstring>

namespace osn
{
namespace
{
sec::_details::CipherInitVec<16> VectorOf(int64_t timestamp)
{
    sec::_details::CipherInitVec<16> iv;
    iv.Init(uint32_t(uint64_t(timestamp)));
    return iv;
}
} // namespace

bool DkvsValueBlob::Encipher(const uint8_t secret[SECRET_SIZE], int64_t timestamp, const void* value,
                             uint32_t n, uint8_t* out)
{
    const uint32_t p = uint32_t(PaddedSize(n));
    if(p == 0)
        return true;
    // The plain bytes go into out first and are enciphered in place. For n = 20, p is 32 and bytes
    // 20 to 31 are zeroed.
    std::memcpy(out, value, n);
    std::memset(out + n, 0, p - n);
    auto iv = VectorOf(timestamp);
    return ext::ipp::Aes256CbcEncrypt(secret, reinterpret_cast<const uint8_t*>(iv.DWords), out, out, p);
}

bool DkvsValueBlob::Decipher(const uint8_t secret[SECRET_SIZE], int64_t timestamp, const uint8_t* cipher,
                             uint32_t p, uint8_t* out)
{
    if(p % 16)
        return false;
    if(p == 0)
        return true;
    auto iv = VectorOf(timestamp);
    return ext::ipp::Aes256CbcDecrypt(secret, reinterpret_cast<const uint8_t*>(iv.DWords), cipher, out, p);
}

bool DkvsValueBlob::Build(const DkvsKey& key, const void* value, uint32_t n,
                          const uint8_t secret[SECRET_SIZE], int64_t timestamp, std::string& blob)
{
    if(n > DKVS_VALUE_SIZE_MAX)
        return false;
    const uint32_t p = uint32_t(PaddedSize(n));
    blob.resize(HEADER_SIZE + p);
    auto* bytes = reinterpret_cast<uint8_t*>(blob.data());
    // The CRC covers the plain bytes, so Open notices a wrong secret or timestamp, which the blob
    // id cannot show.
    DkvsBlobHeader header{key, p, n, os::crc64(value, n, 0)};
    std::memcpy(bytes, &header, HEADER_SIZE);
    return Encipher(secret, timestamp, value, n, bytes + HEADER_SIZE);
}

HashValue DkvsValueBlob::ComputeId(const void* blob, uint64_t len)
{
    HashValue id;
    if(!ext::ipp::Sha256(blob, len, id.Bytes))
        std::memset(id.Bytes, 0, sizeof(id.Bytes));
    return id;
}

bool DkvsValueBlob::IsBlobOf(const HashValue& blob_id, const void* data, uint64_t len)
{
    if(len < HEADER_SIZE)
        return false;
    uint32_t p;
    std::memcpy(&p, static_cast<const uint8_t*>(data) + offsetof(DkvsBlobHeader, padded_size), sizeof(p));
    // The sum is made in 64 bits, so a padded size near 2^32 cannot wrap round to len. The hash is
    // computed only once the length fits.
    return HEADER_SIZE + uint64_t(p) == len && ComputeId(data, len) == blob_id;
}

const DkvsBlobHeader* DkvsValueBlob::GetHeader(const void* blob, uint64_t len)
{
    if(len < HEADER_SIZE)
        return nullptr;
    auto* header = static_cast<const DkvsBlobHeader*>(blob);
    const uint64_t p = header->padded_size, n = header->value_length;
    // n <= p keeps the CRC in Open inside the p bytes that Decipher wrote.
    return p % 16 == 0 && n <= p && HEADER_SIZE + p == len ? header : nullptr;
}

bool DkvsValueBlob::Open(const void* blob, uint64_t len, const uint8_t secret[SECRET_SIZE], int64_t timestamp,
                         uint8_t* out, uint32_t& n)
{
    const DkvsBlobHeader* header = GetHeader(blob, len);
    if(!header)
        return false;
    n = header->value_length;
    const auto* cipher = static_cast<const uint8_t*>(blob) + HEADER_SIZE;
    return Decipher(secret, timestamp, cipher, header->padded_size, out) &&
           os::crc64(out, n, 0) == header->crc64;
}
} // namespace osn
