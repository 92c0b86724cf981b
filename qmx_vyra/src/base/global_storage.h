#pragma once
// osn::GlobalStorage: the node-wide RocksDB databases, which belong to no signed-in user, and the
// storage factory the network modules take their stores from. Under the data directory:
//   "/db/rtt"    the relay's packets, time index and media blobs
//   "/db/main"   the replicated store; the relay media store's local blobs and swarm information
//   "/db/cache"  plaintext caches of replicated values; the cloud client's caches
//   "/db/nfx"    the file exchange's blobs
// Every store handed out is one column family of these, opened (created when missing) by name;
// two requests for the same store share its family and so its data. Stores of a relay swarm other
// than the main one take "layered." and the swarm's 40 lowercase hexadecimal digits after their
// family's name, the replicated store's take "_ext." and the digits.
//
// The node owns one and lives longer than it: Release does nothing, and the factory stays usable.
// Every store must be released before Term.
//
// Threads: Init and Term under osn::g_LockCS; the Create calls from any thread (the database
// serialises family creation), and the stores from any threads at once.
// On failure: Init answers false with all four databases closed. A store whose family cannot be
// opened, or that cannot be allocated, is a null member; so is every store while closed, and every
// swarm-suffixed store asked for without a swarm.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <string>

namespace osn
{
class GlobalStorage final : public jxq::itfc::StorageFactory
{
public:
    GlobalStorage() = default;
    ~GlobalStorage() { Term(); }
    GlobalStorage(const GlobalStorage&) = delete;
    GlobalStorage& operator=(const GlobalStorage&) = delete;

    [[nodiscard]] bool Init(const rt::String_Ref& data_dir);
    void Term();
    // The directory as Init kept it (one trailing separator dropped).
    const std::string& GetDataDirectory() const { return _data_dir; }

    jxq::itfc::MrcMessageRelayStorage CreateMessageRelayStorage(const jxq::DhtAddress* swarm,
                                                                bool main_swarm) override;
    jxq::itfc::DistributedValueStorage CreateDistributedValueStorge(const jxq::DhtAddress* swarm,
                                                                    bool main_swarm) override;
    jxq::itfc::MrcMediaRelayStorage CreateMediaRelayStorage() override;
    jxq::itfc::KVStore* CreateNfxStorage() override;

    jxq::itfc::GdpStorage CreateGdpStorage() override;
    void Release() override {}

    enum Database : int
    {
        MAIN,
        RELAY,
        CACHE,
        NFX,
        DATABASE_COUNT
    };
    // The named family of one database, created when missing, for the owners that keep RocksDB
    // handles themselves (the replicated store); an empty holder when closed or on failure.
    ext::RocksDB::_RocksDBIntl GetFamily(Database db, const char* name);
    // Where one store of a record lives.
    struct StoreSlot
    {
        Database Db;
        const char* Family;
        bool Paged;
    };

private:
    std::string _data_dir;
    ext::RocksStorage _databases[DATABASE_COUNT];

    // The store of one slot, the family's name followed by suffix; null when it cannot be had.
    jxq::itfc::KVStore* _MakeStore(const StoreSlot& slot, const std::string& suffix);
};
} // namespace osn
