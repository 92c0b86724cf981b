/*
 * Builds the immutable record of one exchanged file from copies of the caller's values, and wipes
 * its own copy of the key on destruction.
 */
#include "qmx_net/src/nfx/net_file_info.h"

#include "Nubo/core/ext/ipp/secure_wipe.h"

namespace jxq
{
NetFileInfo::NetFileInfo(const DhtAddress& swarm, const HashValue& file_hash, const HashValue& key_block,
                         uint32_t size, const std::string& text)
    : _swarm(swarm), _file_hash(file_hash), _key(key_block), _size(size), _text(text)
{
}

NetFileInfo::~NetFileInfo() { ext::ipp::SecureWipe(_key.Bytes, sizeof(_key.Bytes)); }

std::shared_ptr<const NetFileInfo> NetFileInfo::Create(const DhtAddress& swarm, const HashValue& file_hash,
                                                       const HashValue& key_block, uint32_t size,
                                                       const std::string& text)
{
    // std::make_shared could not reach the private constructor, so the object is made with a plain
    // new.
    return std::shared_ptr<const NetFileInfo>(new NetFileInfo(swarm, file_hash, key_block, size, text));
}
} // namespace jxq
