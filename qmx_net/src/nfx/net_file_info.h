#pragma once
// jxq::NetFileInfo: what the file exchange knows of one file: the swarm it is probed in, the hash
// of its enciphered bytes (its gossip key with jxq::NFX_HINT, and its store key), the AES-256 key
// that deciphers it, the plain file's size and a name for the cloud service. The enciphered file
// is the plain file padded by its publisher to a multiple of 16 bytes and enciphered in ECB mode.
//
// Shared and never changed after Create, so readers on any thread may hold it. The key is wiped
// when the last holder lets go.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace jxq
{
class NetFileInfo
{
public:
    static std::shared_ptr<const NetFileInfo> Create(const DhtAddress& swarm, const HashValue& file_hash,
                                                     const HashValue& key_block, uint32_t size,
                                                     const std::string& text);
    ~NetFileInfo();
    NetFileInfo(const NetFileInfo&) = delete;
    NetFileInfo& operator=(const NetFileInfo&) = delete;

    const DhtAddress& Swarm() const { return _swarm; }
    const HashValue& FileHash() const { return _file_hash; }
    const uint8_t* Key() const { return _key.Bytes; }
    uint32_t Size() const { return _size; }
    // The enciphered length: the size rounded up to a multiple of 16.
    uint64_t StoredSize() const { return (uint64_t(_size) + 15) & ~uint64_t(15); }
    const std::string& Text() const { return _text; }

private:
    NetFileInfo(const DhtAddress& swarm, const HashValue& file_hash, const HashValue& key_block,
                uint32_t size, const std::string& text);

    DhtAddress _swarm;
    HashValue _file_hash;
    HashValue _key;
    uint32_t _size;
    std::string _text;
};
} // namespace jxq
