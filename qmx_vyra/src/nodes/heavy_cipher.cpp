#include "qmx_vyra/src/nodes/heavy_cipher.h"

#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/ext/ipp/sha1.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
using ext::ipp::AES_BLOCK_SIZE;
constexpr uint32_t LENGTH_AT = 4;
constexpr uint32_t DIGEST_AT = 16;
constexpr uint32_t HEADER_BLOCKS = (DIGEST_AT + ext::ipp::SHA1_SIZE + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE;

struct CipherKey
{
    uint8_t bytes[32];
    CipherKey(const void* key, uint32_t len)
    {
        if(len == sizeof(bytes))
            std::memcpy(bytes, key, sizeof(bytes));
        else
            (void)ext::ipp::Sha256(key, len, bytes);
    }
    ~CipherKey() { ext::ipp::SecureWipe(bytes, sizeof(bytes)); }
};

struct PassVector
{
    sec::_details::CipherInitVec<16> iv;
    explicit PassVector(uint32_t pass) { iv.Init(pass); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(iv.DWords); }
};

// Offset of record byte L - 1 - i.
uint32_t ScatterOffset(uint32_t size, uint32_t len, uint32_t i)
{
    return size - 1 - i * ((size - HEAVY_HEADER_SIZE) / len);
}

bool LengthFits(uint32_t len, uint32_t size)
{
    return len > 0 && uint64_t(2) * len + HEAVY_HEADER_SIZE <= size;
}

// With a stride of 4 or less the lowest record bytes would fall under the digest, which is written
// after them: such a block could never be opened, so it is not made.
bool ScatterClearsHeader(uint32_t len, uint32_t size)
{
    return ScatterOffset(size, len, len - 1) >= DIGEST_AT + ext::ipp::SHA1_SIZE;
}

// Stored blocks first..last after all passes, decrypted from the blocks they depend on. Windows
// hold plain record bytes, so they are wiped when they go.
class PlainWindows
{
public:
    PlainWindows(const CipherKey& key, const uint8_t* block, uint32_t rounds)
        : _key(key), _block(block), _rounds(rounds)
    {
    }
    ~PlainWindows()
    {
        for(Window& w : _windows)
            ext::ipp::SecureWipe(w.bytes.data(), w.bytes.size());
    }

    // targets: block numbers, ascending.
    bool Decrypt(const std::vector<uint32_t>& targets)
    {
        for(size_t i = 0; i < targets.size();)
        {
            uint32_t first = targets[i] > _rounds ? targets[i] - _rounds : 0, last = targets[i];
            // Windows that would overlap or touch are decrypted as one.
            for(i++; i < targets.size() && (targets[i] <= _rounds || targets[i] - _rounds <= last + 1); i++)
                last = targets[i];
            if(!_DecryptWindow(first, last))
                return false;
        }
        return true;
    }
    uint8_t At(uint32_t offset) const
    {
        uint32_t n = offset / AES_BLOCK_SIZE;
        for(const Window& w : _windows)
            if(n >= w.valid && n <= w.last)
                return w.bytes[offset - w.first * AES_BLOCK_SIZE];
        return 0; // not reached: callers ask only for decrypted blocks
    }

private:
    struct Window
    {
        uint32_t first, valid, last; // stored blocks first..last; valid..last are plain
        std::vector<uint8_t> bytes;
    };
    const CipherKey& _key;
    const uint8_t* _block;
    uint32_t _rounds;
    std::vector<Window> _windows;

    bool _DecryptWindow(uint32_t first, uint32_t last)
    {
        Window w{first, first, last,
                 std::vector<uint8_t>(_block + first * AES_BLOCK_SIZE, _block + (last + 1) * AES_BLOCK_SIZE)};
        for(uint32_t pass = _rounds; pass-- > 0;)
        {
            // Block 0 has the pass vector before it; any other window loses its first block to
            // serve as the vector of the next, one block per pass.
            uint8_t* from = w.bytes.data() + (w.valid - first) * AES_BLOCK_SIZE;
            uint32_t len = (last - w.valid + (w.valid == 0 ? 1 : 0)) * AES_BLOCK_SIZE;
            bool ok = w.valid == 0
                          ? ext::ipp::Aes256CbcDecrypt(_key.bytes, PassVector(pass).Bytes(), from, from, len)
                          : len == 0 || ext::ipp::Aes256CbcDecrypt(_key.bytes, from, from + AES_BLOCK_SIZE,
                                                                   from + AES_BLOCK_SIZE, len);
            if(!ok)
                return false;
            if(w.valid != 0)
                w.valid++;
        }
        _windows.push_back(std::move(w));
        return true;
    }
};
} // namespace

bool HeavyEncrypt(const void* key, uint32_t key_len, std::vector<uint8_t>& out, const void* data,
                  uint32_t len, uint32_t rounds, uint32_t size)
{
    if(size % AES_BLOCK_SIZE != 0 || !LengthFits(len, size) || !ScatterClearsHeader(len, size))
        return false;
    std::vector<uint8_t> block(size);
    randombytes_buf(block.data(), size);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for(uint32_t i = 0; i < len; i++)
        block[ScatterOffset(size, len, i)] = bytes[len - 1 - i];
    uint8_t le[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
    std::memcpy(&block[LENGTH_AT], le, 4);
    if(!ext::ipp::Sha1(data, len, &block[DIGEST_AT]))
        return false;
    CipherKey cipher(key, key_len);
    for(uint32_t pass = 0; pass < rounds; pass++)
        if(!ext::ipp::Aes256CbcEncrypt(cipher.bytes, PassVector(pass).Bytes(), block.data(), block.data(),
                                       size))
        {
            ext::ipp::SecureWipe(block.data(), size);
            return false;
        }
    out.swap(block);
    ext::ipp::SecureWipe(block.data(), block.size());
    return true;
}

bool HeavyDecrypt(const void* key, uint32_t key_len, std::vector<uint8_t>& out, const void* block,
                  uint32_t size, uint32_t rounds)
{
    ext::ipp::SecureWipe(out.data(), out.size());
    out.clear();
    if(size % AES_BLOCK_SIZE != 0 || size < HEADER_BLOCKS * AES_BLOCK_SIZE)
        return false;
    CipherKey cipher(key, key_len);
    PlainWindows plain(cipher, static_cast<const uint8_t*>(block), rounds);
    std::vector<uint32_t> header;
    for(uint32_t n = 0; n < HEADER_BLOCKS; n++)
        header.push_back(n);
    if(!plain.Decrypt(header))
        return false;
    uint32_t len = 0;
    for(uint32_t i = 0; i < 4; i++)
        len |= uint32_t(plain.At(LENGTH_AT + i)) << (8 * i);
    if(!LengthFits(len, size))
        return false;
    // The record's blocks, ascending: the scatter runs backwards from the end.
    std::vector<uint32_t> targets;
    for(uint32_t i = len; i-- > 0;)
    {
        uint32_t n = ScatterOffset(size, len, i) / AES_BLOCK_SIZE;
        if(targets.empty() || targets.back() != n)
            targets.push_back(n);
    }
    if(!plain.Decrypt(targets))
        return false;
    std::vector<uint8_t> record(len);
    for(uint32_t i = 0; i < len; i++)
        record[len - 1 - i] = plain.At(ScatterOffset(size, len, i));
    uint8_t digest[ext::ipp::SHA1_SIZE];
    bool match = ext::ipp::Sha1(record.data(), len, digest);
    for(uint32_t i = 0; i < ext::ipp::SHA1_SIZE; i++)
        match = match && digest[i] == plain.At(DIGEST_AT + i);
    if(match)
        out.swap(record);
    ext::ipp::SecureWipe(record.data(), record.size());
    return match;
}
} // namespace osn
