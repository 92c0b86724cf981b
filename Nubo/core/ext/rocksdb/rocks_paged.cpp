#include "Nubo/core/ext/rocksdb/rocks_paged.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace ext
{
namespace _details
{
namespace
{
constexpr uint32_t HEADER_SIZE = sizeof(ValueInStg);

struct PageKey
{
    uint8_t bytes[PAGED_KEY_SIZE + 2];
    size_t size;

    PageKey(const uint8_t* key, uint16_t page)
    {
        std::memcpy(bytes, key, PAGED_KEY_SIZE);
        bytes[PAGED_KEY_SIZE] = uint8_t(page >> 8);
        bytes[PAGED_KEY_SIZE + 1] = uint8_t(page);
        size = page ? sizeof(bytes) : PAGED_KEY_SIZE;
    }
    SliceValue Slice() const { return SliceValue(bytes, size); }
};

// Reads see the memtables and nothing below them.
const rocksdb::ReadOptions* MemtableOnly()
{
    static const rocksdb::ReadOptions options = []
    {
        rocksdb::ReadOptions o = *RocksDB::ReadOptionsDefault;
        o.read_tier = rocksdb::kMemtableTier;
        return o;
    }();
    return &options;
}

// A value's pages, each read where its newest version lies. Pages still in the memtables are
// found through one iterator over the memtables alone, which walks up in key order, and are used
// where they lie; the others are read one by one. An iterator over the whole store would position
// itself in every table file as well, loading (and decompressing) a block of some other value from
// each, on every load.
class PageReader
{
public:
    PageReader(const RocksDB& db, const uint8_t* key) : _db(db), _key(key) {}

    // The page as stored (header first), valid until the next call; false when it is missing or
    // cannot be read. Pages are asked for in increasing order.
    bool Read(uint16_t page, rocksdb::Slice& value)
    {
        PageKey wanted(_key, page);
        if(!_in_memory)
        {
            _in_memory.reset(_db.NewIterator(MemtableOnly()));
            if(!_in_memory)
                return false;
            _in_memory->Seek(wanted.Slice());
        }
        if(_FindInMemory(wanted.Slice(), value))
            return true;
        _stored.Reset();
        // From a table file the read pins the cached block instead of copying it.
        rocksdb::Status read =
            _db.GetDB()->Get(*RocksDB::ReadOptionsDefault, _db.GetCF(), wanted.Slice(), &_stored);
        if(!read.ok() && !read.IsNotFound())
            LogRocksFailure("read failed", read);
        value = _stored;
        return read.ok();
    }

private:
    const RocksDB& _db;
    const uint8_t* _key;
    std::unique_ptr<rocksdb::Iterator> _in_memory;
    rocksdb::PinnableSlice _stored;

    bool _FindInMemory(const rocksdb::Slice& page, rocksdb::Slice& value)
    {
        while(_in_memory->Valid() && _in_memory->key().compare(page) < 0)
            _in_memory->Next();
        if(!_in_memory->Valid() || _in_memory->key() != page)
            return false;
        value = _in_memory->value();
        return true;
    }
};

uint32_t PageCount(uint32_t len, uint32_t page_size) { return len ? (len - 1) / page_size + 1 : 1; }

// Writes one page: the header with the total length, then its share of the value.
bool WritePage(RocksDB& db, const uint8_t* key, uint16_t page, const uint8_t* data, uint32_t total,
               uint32_t page_size)
{
    std::vector<uint8_t>& buf = ThreadLocalRocksPagedBaseStoreBuffer();
    uint64_t offset = uint64_t(page) * page_size;
    uint32_t share = uint32_t(std::min<uint64_t>(total - offset, page_size));
    try
    {
        buf.resize(HEADER_SIZE + share);
    }
    catch(const std::bad_alloc&)
    {
        return false;
    }
    for(int i = 0; i < 4; i++)
        buf[i] = uint8_t(total >> (8 * i));
    if(share)
        std::memcpy(buf.data() + HEADER_SIZE, data + offset, share);
    return db.Set(PageKey(key, page).Slice(), SliceValue(buf.data(), buf.size()));
}

// The value's total length from its page 0; false when the page is shorter or longer than its
// header claims, so that a damaged page is never copied from and no room is made for its claim.
bool WholeFirstPage(const rocksdb::Slice& page0, uint32_t page_size, uint32_t& total)
{
    if(page0.size() < HEADER_SIZE)
        return false;
    total = reinterpret_cast<const ValueInStg*>(page0.data())->GetTotalLength();
    return page0.size() == HEADER_SIZE + uint64_t(std::min(total, page_size));
}

// Page 0's share, then pages 1 and on, each of exactly its share of the value, into out.
bool CopyPages(PageReader& pages, const rocksdb::Slice& page0, uint32_t total, uint8_t* out,
               uint32_t page_size)
{
    if(total)
        std::memcpy(out, page0.data() + HEADER_SIZE, std::min(total, page_size));
    for(uint32_t page = 1; page < PageCount(total, page_size); page++)
    {
        rocksdb::Slice value;
        if(!pages.Read(uint16_t(page), value))
            return false;
        uint64_t offset = uint64_t(page) * page_size;
        uint64_t share = std::min<uint64_t>(total - offset, page_size);
        if(value.size() != HEADER_SIZE + share)
            return false;
        std::memcpy(out + offset, value.data() + HEADER_SIZE, size_t(share));
    }
    return true;
}
} // namespace

std::vector<uint8_t>& ThreadLocalRocksPagedBaseStoreBuffer()
{
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

bool PagedStore::Set(RocksDB& db, const uint8_t* key, const void* data, uint32_t len, uint32_t page_size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if(!WritePage(db, key, 0, bytes, len, page_size))
        return false;
    for(uint32_t page = 1; uint64_t(page) * page_size < len; page++)
        if(!WritePage(db, key, uint16_t(page), bytes, len, page_size))
        {
            DeleteWritten(db, key, uint16_t(page));
            return false;
        }
    return true;
}

const ValueInStg* PagedStore::GetPage(const RocksDB& db, const uint8_t* key, uint16_t page, std::string& out)
{
    if(!db.Get(PageKey(key, page).Slice(), out))
        return nullptr;
    return reinterpret_cast<const ValueInStg*>(out.data());
}

bool PagedStore::LoadAll(const RocksDB& db, const uint8_t* key, const std::string& page0, void* dest,
                         uint32_t page_size)
{
    uint32_t total;
    if(!WholeFirstPage(page0, page_size, total))
        return false;
    PageReader pages(db, key); // opens nothing until a later page is read
    return CopyPages(pages, page0, total, static_cast<uint8_t*>(dest), page_size);
}

bool PagedStore::LoadAll(const RocksDB& db, const uint8_t* key, std::string& out, uint32_t page_size)
{
    PageReader pages(db, key);
    rocksdb::Slice page0;
    uint32_t total;
    if(!pages.Read(0, page0) || !WholeFirstPage(page0, page_size, total))
        return false;
    try
    {
        out.resize(total);
    }
    catch(const std::bad_alloc&)
    {
        return false;
    }
    return CopyPages(pages, page0, total, reinterpret_cast<uint8_t*>(out.data()), page_size);
}

void PagedStore::DeleteAll(RocksDB& db, const uint8_t* key, uint32_t page_size)
{
    thread_local std::string page0;
    const ValueInStg* first = GetPage(db, key, 0, page0);
    if(!first)
        return;
    uint32_t pages = page0.size() >= HEADER_SIZE ? PageCount(first->GetTotalLength(), page_size) : 1;
    DeleteWritten(db, key, uint16_t(pages - 1));
}

void PagedStore::DeleteWritten(RocksDB& db, const uint8_t* key, uint16_t last_page)
{
    // Answers nothing: a page that stays behind is reached again only through its page 0.
    for(uint32_t page = 0; page <= last_page; page++)
        (void)db.Delete(PageKey(key, uint16_t(page)).Slice());
}
} // namespace _details
} // namespace ext
