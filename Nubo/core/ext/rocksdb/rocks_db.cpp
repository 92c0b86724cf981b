/*
 * Moves a column family from a storage into a handle, reads keys through it and steps a cursor
 * over it. The handle's storage, database and family pointers are set together from a holder and
 * cleared together by Empty; a null database pointer is what makes a read on an empty handle
 * answer false. The option presets, which serve as default arguments, are filled in by the
 * constructor of a global object.
 */
#include "Nubo/core/ext/rocksdb/rocks_db.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "Nubo/core/os/log.h"

#include <memory>

namespace ext
{
const rocksdb::WriteOptions* RocksDB::WriteOptionsDefault = nullptr;
const rocksdb::WriteOptions* RocksDB::WriteOptionsFastRisky = nullptr;
const rocksdb::WriteOptions* RocksDB::WriteOptionsRobust = nullptr;
const rocksdb::ReadOptions* RocksDB::ReadOptionsDefault = nullptr;

namespace _details
{
__InitRocksDBOptions::__InitRocksDBOptions()
{
    // Function statics keep the presets alive after the constructor returns. Fast-risky writes
    // skip the write-ahead log, so a crash loses what was not yet flushed; robust ones wait until
    // the log is synced.
    static const rocksdb::WriteOptions write_default;
    static const rocksdb::WriteOptions write_fast_risky = []
    {
        rocksdb::WriteOptions opt;
        opt.disableWAL = true;
        return opt;
    }();
    static const rocksdb::WriteOptions write_robust = []
    {
        rocksdb::WriteOptions opt;
        opt.sync = true;
        return opt;
    }();
    static const rocksdb::ReadOptions read_default;
    RocksDB::WriteOptionsDefault = &write_default;
    RocksDB::WriteOptionsFastRisky = &write_fast_risky;
    RocksDB::WriteOptionsRobust = &write_robust;
    RocksDB::ReadOptionsDefault = &read_default;
}

const __InitRocksDBOptions g_InitRocksDBOptions;

void LogRocksFailure(const char* action, const rocksdb::Status& status)
{
    std::string line = std::string("RocksDB ") + action + ": " + status.ToString();
    os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_ERROR);
}
} // namespace _details

RocksDB::_RocksDBIntl::~_RocksDBIntl()
{
    if(storage && family)
        storage->_CloseColumnFamily(family);
}

RocksDB& RocksDB::operator=(_RocksDBIntl&& holder)
{
    _storage = holder.storage;
    _family = holder.family;
    _db = holder.storage && holder.family ? holder.storage->GetDB() : nullptr;
    // The holder is cleared so that its destructor does not give back the family now held here.
    holder.storage = nullptr, holder.family = nullptr;
    return *this;
}

void RocksDB::Empty()
{
    if(!_family)
        return;
    if(_storage)
        _storage->_CloseColumnFamily(_family);
    _storage = nullptr, _db = nullptr, _family = nullptr;
}

bool RocksDB::Get(const SliceValue& key, std::string& value, const rocksdb::ReadOptions* opt) const
{
    if(!_db)
        return false;
    rocksdb::Status read = _db->Get(*opt, _family, key, &value);
    // A missing key is an ordinary answer and stays out of the log.
    if(!read.ok() && !read.IsNotFound())
        _details::LogRocksFailure("read failed", read);
    return read.ok();
}

bool RocksDB::Has(const SliceValue& key, const rocksdb::ReadOptions* opt) const
{
    thread_local std::string scratch;
    return Get(key, scratch, opt);
}

bool RocksDB::HasNoEntry() const
{
    std::unique_ptr<rocksdb::Iterator> it(NewIterator());
    if(!it)
        return true;
    it->SeekToFirst();
    return !it->Valid();
}

RocksCursor::RocksCursor(rocksdb::Iterator* it, int key_size)
    : _key_size(key_size < 0 ? -key_size : key_size), _it(it)
{
    if(key_size < 0)
        SkipBackward();
    else
        SkipForward();
}

void RocksCursor::SkipForward()
{
    // With a filter of 32 and key sizes 34, 34, 32 the cursor passes two keys and stops at the
    // third; 0 filters nothing.
    if(_key_size)
        while(IsValid() && _it->key().size() != size_t(_key_size))
            _it->Next();
}

void RocksCursor::SkipBackward()
{
    if(_key_size)
        while(IsValid() && _it->key().size() != size_t(_key_size))
            _it->Prev();
}

void RocksCursor::Next()
{
    // The library allows a step only from a valid position.
    if(!IsValid())
        return;
    _it->Next();
    SkipForward();
}

void RocksCursor::Prev()
{
    if(!IsValid())
        return;
    _it->Prev();
    SkipBackward();
}
} // namespace ext
