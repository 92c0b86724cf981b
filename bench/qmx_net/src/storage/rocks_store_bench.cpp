// The RocksDB stores against the same calls on RocksDB's own API and against LMDB, on one workload:
// 100-byte values under 4096 keys, and 1 MB values whole or paged.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "qmx_net/src/storage/kv_store.h"
#include "qmx_net/src/storage/rocks_store.h"
#include "qmx_net/src/storage/rocks_store_paged.h"

#include <benchmark/benchmark.h>
#include <lmdb.h>

#include "tests/support/setup_step.h"
#include "tests/support/temp_folder.h"

#include <string>

namespace
{
// Times small writes and reads, then megabyte values saved, loaded or read by the page. Each run
// of a benchmark opens its own database in a temporary folder, so nothing carries over from one to
// the next. The RocksDB fixture gives the wrapped stores and the direct calls the same family,
// while LMDB has a fixture of its own. Small-value benchmarks go through OverKeys, which fills
// untimed and then times one operation per iteration; the megabyte ones write their loops out.
constexpr int KEYS = 4096;
constexpr size_t SMALL = 100;
constexpr uint32_t MB = 1 << 20;
const std::string SMALL_VALUE(SMALL, 'v');

// The index wraps, so KeyOf(4096) is "key-0" again and a long run returns to the same keys.
std::string KeyOf(int64_t i) { return "key-" + std::to_string(i % KEYS); }

// A fresh database, opened as the storage factory opens its databases, with one family that our
// stores and RocksDB's own calls both use, so that both sides run on the same setup.
struct RocksFixture
{
    static constexpr const char* FAMILY = "values";

    RocksFixture()
    {
        bool opened = storage.Open((dir.path + "/db").c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1);
        testing_support::RequireSetup(opened, "open the store");
        raw = storage.Get(FAMILY, true);
    }
    ~RocksFixture()
    {
        // Members are destroyed only after this body, so the family handle has to be emptied by
        // hand to be gone before the database closes.
        raw.Empty();
        storage.Close();
    }
    template <typename STORE> jxq::KVStore Store()
    {
        // Each call makes a new STORE on the shared family. The result must be destroyed before
        // the fixture, which holds in the benchmarks because they declare it after fx.
        return jxq::KVStore(new STORE(storage.Get(FAMILY, true), nullptr));
    }
    bool Put(const rocksdb::Slice& key, const rocksdb::Slice& value)
    {
        return raw.GetDB()->Put(rocksdb::WriteOptions(), raw.GetCF(), key, value).ok();
    }
    bool Get(const rocksdb::Slice& key, std::string& value)
    {
        // A missing key and a failed read both come back as false.
        return raw.GetDB()->Get(rocksdb::ReadOptions(), raw.GetCF(), key, &value).ok();
    }

    // Declared first and so destroyed last, after the storage that lives in the folder.
    testing_support::TempFolder dir;
    ext::RocksStorage storage;
    ext::RocksDB raw;
};

// Runs op(key) on the 4096 keys in turn, after filling them with fill(key) when given.
template <typename OP, typename FILL> void OverKeys(benchmark::State& state, OP&& op, FILL&& fill)
{
    // Filling happens before the timed loop. The reads need it, since otherwise every lookup would
    // miss.
    for(int i = 0; i < KEYS; i++)
        fill(KeyOf(i));
    int64_t i = 0;
    // Building the key string is inside the timing, at the same cost for every store compared.
    for(auto _ : state)
        benchmark::DoNotOptimize(op(KeyOf(i++)));
}
template <typename OP> void OverKeys(benchmark::State& state, OP&& op)
{
    // With no fill the store starts empty: the first 4096 writes insert, and later ones overwrite.
    OverKeys(state, op, [](const std::string&) {});
}

struct Lmdb
{
    Lmdb()
    {
        mdb_env_create(&env);
        // LMDB does not grow its map by itself, and writes fail once it is full, so the limit of 4
        // GiB is set well above the data. The cast makes the shift 64-bit, as 4 << 30 does not fit
        // an int.
        mdb_env_set_mapsize(env, size_t(4) << 30);
        // No sync at commit, as RocksDB's default writes leave their log to the system.
        mdb_env_open(env, dir.path.c_str(), MDB_NOSYNC, 0644);
        MDB_txn* txn;
        mdb_txn_begin(env, nullptr, 0, &txn);
        // A null name opens the unnamed main database, which needs no limit on named databases to
        // be set first.
        mdb_dbi_open(txn, nullptr, 0, &dbi);
        // The handle becomes usable by other transactions only once this one commits.
        mdb_txn_commit(txn);
    }
    ~Lmdb() { mdb_env_close(env); }

    bool Put(const std::string& key, const std::string& value)
    {
        MDB_txn* txn;
        if(mdb_txn_begin(env, nullptr, 0, &txn))
            return false;
        // MDB_val holds a plain void pointer, hence the casts; mdb_put only reads these bytes.
        MDB_val k{key.size(), const_cast<char*>(key.data())},
            v{value.size(), const_cast<char*>(value.data())};
        if(mdb_put(txn, dbi, &k, &v, 0))
        {
            // LMDB allows one writer at a time, so a failed put must end its transaction or the
            // next write would block.
            mdb_txn_abort(txn);
            return false;
        }
        // Commit frees the transaction even when it fails, so there is no abort after it.
        return mdb_txn_commit(txn) == 0;
    }

    testing_support::TempFolder dir;
    MDB_env* env = nullptr;
    MDB_dbi dbi = 0;
};

// A read transaction renewed for every read, LMDB's fast way to read one key at a time.
bool LmdbGet(Lmdb& db, MDB_txn* reader, const std::string& key, std::string& out)
{
    // Renewing takes a fresh snapshot on a handle that must have been reset before; the reset
    // below leaves it ready for the next call.
    mdb_txn_renew(reader);
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
    bool found = mdb_get(reader, db.dbi, &k, &v) == 0;
    // The value points into LMDB's map and is valid only while the transaction is live, so it is
    // copied out before the reset.
    if(found)
        out.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    mdb_txn_reset(reader);
    return found;
}

void Set100_Quorvel(benchmark::State& state)
{
    RocksFixture fx;
    jxq::KVStore store = fx.Store<jxq::_impl::RocksStore>();
    OverKeys(state, [&](const std::string& key) { return store->Set(key, SMALL_VALUE); });
}

void Set100_RocksDB(benchmark::State& state)
{
    RocksFixture fx;
    OverKeys(state, [&](const std::string& key) { return fx.Put(key, SMALL_VALUE); });
}

void Set100_LMDB(benchmark::State& state)
{
    Lmdb db;
    OverKeys(state, [&](const std::string& key) { return db.Put(key, SMALL_VALUE); });
}

void Get100_Quorvel(benchmark::State& state)
{
    RocksFixture fx;
    jxq::KVStore store = fx.Store<jxq::_impl::RocksStore>();
    std::string buffer;
    OverKeys(
        state, [&](const std::string& key) { return store->Get(key, buffer); },
        [&](const std::string& key) { store->Set(key, SMALL_VALUE); });
}

void Get100_RocksDB(benchmark::State& state)
{
    RocksFixture fx;
    std::string buffer;
    OverKeys(
        state, [&](const std::string& key) { return fx.Get(key, buffer); },
        [&](const std::string& key) { fx.Put(key, SMALL_VALUE); });
}

void Get100_LMDB(benchmark::State& state)
{
    Lmdb db;
    MDB_txn* reader;
    mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &reader);
    // Puts the reader in the state LmdbGet's renew expects, and drops its snapshot so that the
    // fill's writes do not have to keep old pages for it.
    mdb_txn_reset(reader);
    std::string buffer;
    OverKeys(
        state, [&](const std::string& key) { return LmdbGet(db, reader, key, buffer); },
        [&](const std::string& key) { db.Put(key, SMALL_VALUE); });
    // The reader must end before db closes its environment on leaving the function.
    mdb_txn_abort(reader);
}

// Only the first byte varies, giving 16 distinct keys: i = 17 gives the key of i = 1. Longer save
// runs therefore overwrite, and the live data stays at 16 values.
jxq::HashValue PagedKey(int64_t i)
{
    jxq::HashValue h{};
    h.Bytes[0] = uint8_t(i % 16);
    return h;
}

const std::string& MegabyteValue()
{
    static const std::string value = []
    {
        std::string v(MB, '\0');
        // The product stays below 2^32 for every i here, and the low byte of the shifted result is
        // kept: i = 10 gives 1310 >> 3 = 163.
        for(uint32_t i = 0; i < MB; i++)
            v[i] = char(i * 131 >> 3);
        return v;
    }();
    return value;
}

// The slice refers to the key's 32 bytes without copying them, so the key must outlive it.
rocksdb::Slice SliceOf(const jxq::HashValue& key)
{
    return rocksdb::Slice(reinterpret_cast<const char*>(key.Bytes), 32);
}

void Save1MB_Quorvel(benchmark::State& state)
{
    RocksFixture fx;
    jxq::KVStore store = fx.Store<jxq::_impl::RocksStorePaged>();
    int64_t i = 0;
    for(auto _ : state)
    {
        const jxq::HashValue key = PagedKey(i++);
        benchmark::DoNotOptimize(store->SaveAllPages(jxq::itfc::KVStoreKey::Of(key), MegabyteValue()));
    }
    state.SetBytesProcessed(state.iterations() * MB);
}

void Save1MB_RocksDBOnePut(benchmark::State& state)
{
    RocksFixture fx;
    int64_t i = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(fx.Put(SliceOf(PagedKey(i++)), MegabyteValue()));
    state.SetBytesProcessed(state.iterations() * MB);
}

// The paged store holding one 1 MB value, and its key.
struct PagedFixture : RocksFixture
{
    // The base has opened the database, and the members below are initialised, before this body
    // saves the value. On the way out the store goes first, ahead of the base closing the
    // database.
    PagedFixture() { store->SaveAllPages(jxq::itfc::KVStoreKey::Of(key), MegabyteValue()); }

    jxq::KVStore store = Store<jxq::_impl::RocksStorePaged>();
    const jxq::HashValue key = PagedKey(0);
};

void Load1MB_Quorvel(benchmark::State& state)
{
    PagedFixture fx;
    std::string buffer;
    for(auto _ : state)
        benchmark::DoNotOptimize(fx.store->LoadAllPages(jxq::itfc::KVStoreKey::Of(fx.key), buffer));
    state.SetBytesProcessed(state.iterations() * MB);
}

void Load1MB_RocksDBOneGet(benchmark::State& state)
{
    RocksFixture fx;
    fx.Put("whole", MegabyteValue());
    // Kept outside the loop, so its capacity is reused from one read to the next.
    std::string buffer;
    for(auto _ : state)
        benchmark::DoNotOptimize(fx.Get("whole", buffer));
    state.SetBytesProcessed(state.iterations() * MB);
}

// One page of a 1 MB value, against loading all of it (the paged store's own whole read).
void OnePageOf1MB_Quorvel(benchmark::State& state)
{
    PagedFixture fx;
    std::string buffer;
    uint32_t page = 0, total = 0;
    for(auto _ : state)
        benchmark::DoNotOptimize(
            fx.store->GetPaged(jxq::itfc::KVStoreKey::Of(fx.key), page++ % 4, buffer, &total));
}
} // namespace

BENCHMARK(Set100_Quorvel);
BENCHMARK(Set100_RocksDB);
BENCHMARK(Set100_LMDB);
BENCHMARK(Get100_Quorvel);
BENCHMARK(Get100_RocksDB);
BENCHMARK(Get100_LMDB);
BENCHMARK(Save1MB_Quorvel);
BENCHMARK(Save1MB_RocksDBOnePut);
BENCHMARK(Load1MB_Quorvel);
BENCHMARK(Load1MB_RocksDBOneGet);
BENCHMARK(OnePageOf1MB_Quorvel);
