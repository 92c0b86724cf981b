#include "qmx_net/src/storage/rocks_store_paged.h"

#include <algorithm>
#include <new>

namespace jxq
{
namespace _impl
{
namespace
{
constexpr uint32_t PAGE_HEADER = sizeof(ext::_details::ValueInStg);
constexpr uint32_t LAST_PAGE_INDEX = 0xFFFF;
} // namespace

itfc::KVStoreKey RocksStorePaged::GetPaged(const itfc::KVStoreKey& key, uint32_t page, std::string& buffer,
                                           uint32_t* total) const
{
    HashValue hash;
    if(page > LAST_PAGE_INDEX || !ToPagedKey(key, hash))
        return {};
    const ext::_details::ValueInStg* stored = _db.GetPaged(hash, uint16_t(page), buffer);
    if(!stored || buffer.size() < PAGE_HEADER)
        return {};
    if(total)
        *total = stored->GetTotalLength();
    return itfc::KVStoreKey(buffer.data() + PAGE_HEADER, uint32_t(buffer.size() - PAGE_HEADER));
}

bool RocksStorePaged::SaveAllPages(const itfc::KVStoreKey& key, const itfc::KVStoreKey& value)
{
    HashValue hash;
    return ToPagedKey(key, hash) && _db.SetPaged(hash, value.Data, value.Size);
}

itfc::KVStoreKey RocksStorePaged::LoadAllPages(const itfc::KVStoreKey& key, std::string& buffer) const
{
    HashValue hash;
    if(!ToPagedKey(key, hash))
        return {};
    thread_local std::string page0;
    const ext::_details::ValueInStg* first = _db.GetPaged(hash, 0, page0);
    if(!first || page0.size() < PAGE_HEADER)
        return {};
    uint32_t total = first->GetTotalLength();
    // A page 0 that disagrees with its own header is damaged: no room is made for what it claims.
    if(page0.size() != PAGE_HEADER + std::min(total, PAGE_SIZE))
        return {};
    try
    {
        buffer.resize(total);
    }
    catch(const std::bad_alloc&)
    {
        return {};
    }
    if(!_db.LoadAllPages(hash, page0, buffer.data()))
        return {};
    return itfc::KVStoreKey(buffer.data(), total);
}

void RocksStorePaged::DeleteAllPages(const itfc::KVStoreKey& key)
{
    HashValue hash;
    if(ToPagedKey(key, hash))
        _db.DeleteAllPages(hash);
}

void RocksStorePaged::Release()
{
    _GiveBack();
    delete this;
}
} // namespace _impl
} // namespace jxq
