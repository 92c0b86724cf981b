/*
 * Walks a column family through a cursor that applies the key-length filter. Each maker positions
 * a raw RocksDB iterator first and then wraps it, since the cursor settles from where it finds it.
 * The constructor and every move end in _Stand, because the base class answers from the ranges put
 * there and not from RocksDB.
 */
#include "qmx_net/src/storage/rocks_iterator.h"

#include <new>

namespace jxq
{
namespace _impl
{
RocksIterator* RocksIterator::_Wrap(rocksdb::Iterator* positioned, int cursor_key_size)
{
    if(!positioned)
        return nullptr;
    RocksIterator* it = new(std::nothrow) RocksIterator(positioned, cursor_key_size);
    // Without a wrapper nothing else holds the raw iterator, so it is deleted here.
    if(!it)
        delete positioned;
    return it;
}

RocksIterator* RocksIterator::AtFirst(const ext::RocksDB& db, uint32_t key_filter)
{
    rocksdb::Iterator* it = db.NewIterator();
    if(it)
        it->SeekToFirst();
    return _Wrap(it, int(key_filter));
}

RocksIterator* RocksIterator::AtLast(const ext::RocksDB& db, uint32_t key_filter)
{
    rocksdb::Iterator* it = db.NewIterator();
    if(it)
        it->SeekToLast();
    // In a paged family the last entry may be a later page with a 34-byte key; -32 makes the
    // cursor settle back to a 32-byte one.
    return _Wrap(it, -int(key_filter));
}

RocksIterator* RocksIterator::AtOrAfter(const ext::RocksDB& db, const itfc::KVStoreKey& key,
                                        uint32_t key_filter)
{
    rocksdb::Iterator* it = db.NewIterator();
    if(it)
        it->Seek(rocksdb::Slice(reinterpret_cast<const char*>(key.Data), key.Size));
    return _Wrap(it, int(key_filter));
}

// Stepping off either end leaves the RocksDB iterator not valid; a step from there is refused.
void RocksIterator::Next()
{
    if(_cursor.IsValid())
        _cursor.Next(), _Stand();
}

void RocksIterator::Prev()
{
    if(_cursor.IsValid())
        _cursor.Prev(), _Stand();
}

void RocksIterator::_Stand()
{
    if(_cursor.IsValid())
        _StandOn(_Range(_cursor.Key()), _Range(_cursor.Value()));
    else
        _StandOnNothing();
}
} // namespace _impl
} // namespace jxq
