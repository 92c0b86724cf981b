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

// Moves the iterator, which walks up in key order, to the page; the value lies in the memtable.
bool FindInMemory(rocksdb::Iterator& it, const rocksdb::Slice& page, rocksdb::Slice& value)
{
    while(it.Valid() && it.key().compare(page) < 0)
        it.Next();
    if(!it.Valid() || it.key() != page)
        return false;
    value = it.value();
    return true;
}

// One page from wherever it lies, held in place where the store can (a block in its cache).
bool ReadPage(const RocksDB& db, const rocksdb::Slice& page, rocksdb::PinnableSlice& value)
{
    value.Reset();
    rocksdb::Status read = db.GetDB()->Get(*RocksDB::ReadOptionsDefault, db.GetCF(), page, &value);
    if(!read.ok() && !read.IsNotFound())
        LogRocksFailure("read failed", read);
    return read.ok();
}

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
    if(page0.size() < HEADER_SIZE)
        return false;
    const ValueInStg* first = reinterpret_cast<const ValueInStg*>(page0.data());
    uint32_t total = first->GetTotalLength();
    uint32_t first_share = std::min(total, page_size);
    // A page 0 shorter or longer than its header claims is damaged, never copied from.
    if(page0.size() != HEADER_SIZE + uint64_t(first_share))
        return false;
    uint8_t* out = static_cast<uint8_t*>(dest);
    if(first_share)
        std::memcpy(out, first->GetData(), first_share);
    uint32_t pages = PageCount(total, page_size);
    if(pages == 1)
        return true;

    // Pages still in the memtable are copied from where they lie, through an iterator over the
    // memtables alone; the others are read one by one. An iterator over the whole store would
    // position itself in every table file as well, loading (and decompressing) a block of some
    // other value from each, on every load.
    std::unique_ptr<rocksdb::Iterator> in_memory(db.NewIterator(MemtableOnly()));
    if(!in_memory)
        return false;
    in_memory->Seek(PageKey(key, 1).Slice());
    rocksdb::PinnableSlice stored;
    for(uint32_t page = 1; page < pages; page++)
    {
        PageKey expected(key, uint16_t(page));
        rocksdb::Slice value;
        if(!FindInMemory(*in_memory, expected.Slice(), value))
        {
            if(!ReadPage(db, expected.Slice(), stored))
                return false;
            value = stored;
        }
        uint64_t offset = uint64_t(page) * page_size;
        uint64_t share = std::min<uint64_t>(total - offset, page_size);
        if(value.size() != HEADER_SIZE + share)
            return false;
        std::memcpy(out + offset, value.data() + HEADER_SIZE, size_t(share));
    }
    return true;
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
