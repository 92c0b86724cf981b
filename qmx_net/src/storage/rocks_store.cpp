#include "qmx_net/src/storage/rocks_store.h"

namespace jxq
{
namespace _impl
{
itfc::KVStoreKey RocksStore::Get(const itfc::KVStoreKey& key, std::string& buffer) const
{
    if(!_db.Get(ToSlice(key), buffer))
        return {};
    return itfc::KVStoreKey(buffer.data(), uint32_t(buffer.size()));
}

void RocksStore::Release()
{
    _GiveBack();
    delete this;
}
} // namespace _impl
} // namespace jxq
