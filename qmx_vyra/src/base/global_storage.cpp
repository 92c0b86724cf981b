/*
 * Opens four databases below one data directory and builds stores on named column families in
 * them. The slot tables say which database, family name and store class each store uses; the
 * Create functions add a swarm suffix where one applies and pass each slot to _MakeStore. Families
 * are created when missing, so changing a name or suffix here yields a new, empty store and leaves
 * the earlier data under the old name.
 */
#include "qmx_vyra/src/base/global_storage.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/storage/rocks_store.h"
#include "qmx_net/src/storage/rocks_store_paged.h"
#include "qmx_vyra/src/base/storage_lock.h"
#include "qmx_vyra/src/base/store_directory.h"

#include <array>
#include <new>
#include <utility>

namespace osn
{
namespace
{
using Slot = GlobalStorage::StoreSlot;
using jxq::itfc::KVStore;

// The Create functions fill their records by position, so the order of slots in these tables must
// follow the order of members in the returned record.
constexpr std::array<Slot, 2> RELAY_SLOTS{{
    {GlobalStorage::RELAY, "dag.hash.packet", false},
    {GlobalStorage::RELAY, "dag.time-hash", false},
}};
// The last value of a slot picks the store class: true gives RocksStorePaged, false RocksStore.
constexpr std::array<Slot, 6> DKVS_SLOTS{{
    {GlobalStorage::MAIN, "dkvs.kvpair_value", true},
    {GlobalStorage::MAIN, "dkvs.pending_pow", false},
    {GlobalStorage::MAIN, "dkvs.maintained_key", false},
    {GlobalStorage::MAIN, "dkvs.kvpair_entry", false},
    {GlobalStorage::CACHE, "dkvs.kvpair_deciphered_value_cache", false},
    {GlobalStorage::CACHE, "dkvs.kvpair_deciphered_value_metadata_cache", false},
}};
constexpr std::array<Slot, 5> MEDIA_SLOTS{{
    {GlobalStorage::RELAY, "hvs.hash.blob", true},
    {GlobalStorage::RELAY, "hvs.hash.offloaded", false},
    {GlobalStorage::RELAY, "hvs.time-hash", false},
    {GlobalStorage::MAIN, "hvs.hash.localblob", false},
    {GlobalStorage::MAIN, "hvs.hash.swarminfo", false},
}};
constexpr Slot NFX_SLOT{GlobalStorage::NFX, "nfx.hash.blob", true};
constexpr std::array<Slot, 2> GDP_SLOTS{{
    {GlobalStorage::CACHE, "gdp.cache.cloud.upload", false},
    {GlobalStorage::CACHE, "gdp.cache.cloud.history", false},
}};

// The databases in the order they open and close, with their paths below the data directory.
constexpr std::pair<GlobalStorage::Database, const char*> OPEN_ORDER[] = {
    {GlobalStorage::RELAY, "/db/rtt"},
    {GlobalStorage::MAIN, "/db/main"},
    {GlobalStorage::CACHE, "/db/cache"},
    {GlobalStorage::NFX, "/db/nfx"},
};

// The suffix of a swarm's families: none for the main swarm, else the tag and the swarm's digits.
// False when a swarm is needed and none is given.
bool SwarmSuffix(const jxq::DhtAddress* swarm, bool main_swarm, const char* tag, std::string& suffix)
{
    // The main swarm's families keep their bare names, and the swarm pointer is not looked at.
    if(main_swarm)
        return true;
    if(!swarm)
        return false;
    // The tag follows the family name directly: "dkvs.pending_pow" becomes "dkvs.pending_pow_ext."
    // and then the digits.
    suffix = std::string(tag) + jxq::tos(*swarm).Begin();
    return true;
}
} // namespace

bool GlobalStorage::Init(const rt::String_Ref& data_dir)
{
    os::CriticalSection::Holder hold(g_LockCS);
    _data_dir = _details::StoreDirectory(data_dir);
    for(auto [database, path] : OPEN_ORDER)
        if(!_databases[database].Open((_data_dir + path).c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1,
                                      ext::ROCKSSTG_CACHE_DEFAULT))
        {
            // Closes the databases opened before the failing one. Term enters g_LockCS again on
            // this thread, so that lock must be re-entrant.
            Term();
            return false;
        }
    return true;
}

void GlobalStorage::Term()
{
    // Also runs from the destructor and after a failed Init, so it must cope with databases that
    // are already closed or were never opened.
    os::CriticalSection::Holder hold(g_LockCS);
    for(auto [database, path] : OPEN_ORDER)
        _databases[database].Close(false);
}

// Takes the name as it stands: a caller wanting a swarm's family has to add the suffix itself.
ext::RocksDB::_RocksDBIntl GlobalStorage::GetFamily(Database db, const char* name)
{
    ext::RocksStorage& database = _databases[db];
    if(!database.IsOpen())
        return {};
    return database.Get(rt::String_Ref(name), true);
}

// The family handle moves into the new store, which keeps it from then on; this is why stores have
// to be gone before Term closes the databases.
KVStore* GlobalStorage::_MakeStore(const StoreSlot& slot, const std::string& suffix)
{
    ext::RocksStorage& database = _databases[slot.Db];
    if(!database.IsOpen())
        return nullptr;
    ext::RocksDB::_RocksDBIntl family = database.Get(rt::String_Ref(slot.Family + suffix), true);
    if(family.IsEmpty())
        return nullptr;
    if(slot.Paged)
        return new(std::nothrow) jxq::_impl::RocksStorePaged(std::move(family), nullptr);
    // The nothrow form turns a failed allocation into the same null result as a closed database or
    // a family that cannot be opened.
    return new(std::nothrow) jxq::_impl::RocksStore(std::move(family), nullptr);
}

jxq::itfc::MrcMessageRelayStorage GlobalStorage::CreateMessageRelayStorage(const jxq::DhtAddress* swarm,
                                                                           bool main_swarm)
{
    std::string suffix;
    if(!SwarmSuffix(swarm, main_swarm, "layered.", suffix))
        return {};
    // Each member is made on its own, so one can be null while the other is usable; callers need
    // to check both.
    return {_MakeStore(RELAY_SLOTS[0], suffix), _MakeStore(RELAY_SLOTS[1], suffix)};
}

jxq::itfc::DistributedValueStorage GlobalStorage::CreateDistributedValueStorge(const jxq::DhtAddress* swarm,
                                                                               bool main_swarm)
{
    std::string suffix;
    // A missing swarm returns before any family is touched, so nothing is created under the main
    // swarm's names by mistake.
    if(!SwarmSuffix(swarm, main_swarm, "_ext.", suffix))
        return {};
    return {_MakeStore(DKVS_SLOTS[0], suffix), _MakeStore(DKVS_SLOTS[1], suffix),
            _MakeStore(DKVS_SLOTS[2], suffix), _MakeStore(DKVS_SLOTS[3], suffix),
            _MakeStore(DKVS_SLOTS[4], suffix), _MakeStore(DKVS_SLOTS[5], suffix)};
}

// Takes no swarm and adds no suffix, so every media store made here works on the same five
// families, three in RELAY and two in MAIN.
jxq::itfc::MrcMediaRelayStorage GlobalStorage::CreateMediaRelayStorage()
{
    return {_MakeStore(MEDIA_SLOTS[0], {}), _MakeStore(MEDIA_SLOTS[1], {}), _MakeStore(MEDIA_SLOTS[2], {}),
            _MakeStore(MEDIA_SLOTS[3], {}), _MakeStore(MEDIA_SLOTS[4], {})};
}

KVStore* GlobalStorage::CreateNfxStorage() { return _MakeStore(NFX_SLOT, {}); }

// Both families live in the CACHE database, apart from the lasting data in MAIN.
jxq::itfc::GdpStorage GlobalStorage::CreateGdpStorage()
{
    return {_MakeStore(GDP_SLOTS[0], {}), _MakeStore(GDP_SLOTS[1], {})};
}
} // namespace osn
