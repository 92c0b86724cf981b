#pragma once
// jxq::_impl::RocksIterator: a store iterator over a RocksDB iterator on one column family, with
// an optional key-length filter: with a filter of n bytes every entry whose key is not n bytes
// long is stepped over (a paged store walks only the page 0 of each value this way). It sees the
// family as it was when it was made.
//
// Threads: one thread at a time; it must be released before its store and its database.
// On failure: the makers answer null when no iterator can be made.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "qmx_net/src/storage/kv_store_interface.h"

namespace jxq
{
namespace _impl
{
class RocksIterator final : public itfc::KVStoreIterator
{
public:
    static RocksIterator* AtFirst(const ext::RocksDB& db, uint32_t key_filter);
    static RocksIterator* AtLast(const ext::RocksDB& db, uint32_t key_filter);
    // At the first key not less than the given one.
    static RocksIterator* AtOrAfter(const ext::RocksDB& db, const itfc::KVStoreKey& key, uint32_t key_filter);

    void Next() override;
    void Prev() override;
    void Release() override { delete this; }

private:
    // cursor_key_size as ext::RocksCursor takes it: negative settles backwards.
    RocksIterator(rocksdb::Iterator* positioned, int cursor_key_size) : _cursor(positioned, cursor_key_size)
    {
        _Stand();
    }
    ~RocksIterator() = default;
    static RocksIterator* _Wrap(rocksdb::Iterator* positioned, int cursor_key_size);
    static itfc::KVStoreKey _Range(const rocksdb::Slice& s)
    {
        return itfc::KVStoreKey(s.data(), uint32_t(s.size()));
    }

    ext::RocksCursor _cursor;

    // RocksDB's key and value stay until its iterator moves.
    void _Stand();
};
} // namespace _impl
} // namespace jxq
