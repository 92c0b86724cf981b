/*
 * Turns the interface's byte-range keys into hash values and passes the paging on to the family
 * handle. A key of the wrong length ends each call before the database is touched. Only a page
 * read alone still carries its length header, which is skipped here.
 */
#include "qmx_net/src/storage/rocks_store_paged.h"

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
    // The page is tested before it is narrowed to 16 bits: 65536 would otherwise become 0 and
    // answer with page 0.
    if(page > LAST_PAGE_INDEX || !ToPagedKey(key, hash))
        return {};
    const ext::_details::ValueInStg* stored = _db.GetPaged(hash, uint16_t(page), buffer);
    if(!stored || buffer.size() < PAGE_HEADER)
        return {};
    if(total)
        *total = stored->GetTotalLength();
    // The buffer keeps the header in front, so callers must use the returned range and not the
    // buffer's own start.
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
    if(!ToPagedKey(key, hash) || !_db.LoadAllPages(hash, buffer))
        return {};
    return itfc::KVStoreKey(buffer.data(), uint32_t(buffer.size()));
}

void RocksStorePaged::DeleteAllPages(const itfc::KVStoreKey& key)
{
    HashValue hash;
    if(ToPagedKey(key, hash))
        _db.DeleteAllPages(hash);
}

void RocksStorePaged::Release()
{
    // This uses the store's members, so it has to come before the delete.
    _GiveBack();
    delete this;
}
} // namespace _impl
} // namespace jxq
