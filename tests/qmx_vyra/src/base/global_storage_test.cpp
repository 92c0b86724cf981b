/*
 * Runs osn::GlobalStorage on RocksDB databases in temporary folders and looks at what ends up on
 * disk. The full path is Init, Create calls that hand out stores, a Release for each store, then
 * Term, after which ListFamilies reads the column families of a database folder. The family names
 * show which of the four databases a store went to and whether it belongs to the plain set or to
 * one swarm.
 */
#include "qmx_vyra/src/base/global_storage.h"

#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "tests/qmx_vyra/support/rocks_families.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using jxq::itfc::KVStore;
using jxq::itfc::KVStoreKey;
using vyra_testing::ListFamilies;

namespace
{
// Gives each byte its own value, so a swapped, dropped or repeated byte would show in the family
// names.
jxq::DhtAddress CountingSwarm()
{
    jxq::DhtAddress swarm;
    for(uint8_t i = 0; i < jxq::DhtAddress::LEN; i++)
        swarm.Bytes[i] = uint8_t(i + 1);
    return swarm;
}
// CountingSwarm in lowercase hex, 20 bytes as 40 digits: byte 1 is "01", byte 20 is "14".
const std::string SWARM_DIGITS = "0102030405060708090a0b0c0d0e0f1011121314";

// Null entries are skipped, since a Create call can leave its stores null.
void ReleaseAll(std::initializer_list<KVStore*> stores)
{
    for(KVStore* store : stores)
        if(store)
            store->Release();
}

// RocksDB locks an open database, so this succeeds only when no one else holds the folder.
bool Opens(const std::string& path)
{
    ext::RocksStorage storage;
    return storage.Open(path.c_str());
}

// Lists are compared element by element, so the expected names are put in order first.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Takes a pointer and a size, so a temporary string as in Bytes("swarm") must be used within the
// same full expression.
KVStoreKey Bytes(const std::string& s) { return KVStoreKey(s.data(), uint32_t(s.size())); }
} // namespace

TEST(GlobalStorage, DataDirectoryLosesOneTrailingSeparatorOnly)
{
    testing_support::TempFolder temp;
    struct Case
    {
        std::string given, kept;
    } cases[] = {
        {temp.path, temp.path},
        {temp.path + "/", temp.path},
        {temp.path + "\\", temp.path},
        {temp.path + "//", temp.path + "/"},
    };
    for(const Case& c : cases)
    {
        osn::GlobalStorage storage;
        ASSERT_TRUE(storage.Init(rt::String_Ref(c.given))) << c.given;
        EXPECT_EQ(storage.GetDataDirectory(), c.kept);
        // The next case opens the same folder, so the databases must be let go here.
        storage.Term();
        for(const char* db : {"/db/rtt", "/db/main", "/db/cache", "/db/nfx"})
            EXPECT_FALSE(ListFamilies(c.kept + db).empty()) << c.given << db;
    }
}

TEST(GlobalStorage, EveryFamilyLandsInItsDatabase)
{
    testing_support::TempFolder temp;
    {
        osn::GlobalStorage storage;
        ASSERT_TRUE(storage.Init(rt::String_Ref(temp.path)));
        jxq::DhtAddress swarm = CountingSwarm();
        // With true the families have plain names; with false the swarm's digits are added, as in
        // dag.hash.packet against dag.hash.packetlayered.0102 and so on.
        auto relay = storage.CreateMessageRelayStorage(&swarm, true);
        auto layered = storage.CreateMessageRelayStorage(&swarm, false);
        auto dkvs = storage.CreateDistributedValueStorge(&swarm, true);
        auto dkvs_ext = storage.CreateDistributedValueStorge(&swarm, false);
        auto media = storage.CreateMediaRelayStorage();
        KVStore* nfx = storage.CreateNfxStorage();
        auto gdp = storage.CreateGdpStorage();

        // Paged exactly where values grow large.
        struct Paged
        {
            KVStore* store;
            bool paged;
        } kinds[] = {
            {relay.Packets, false},       {relay.TimeIndex, false},
            {dkvs.Values, true},          {dkvs.PendingPow, false},
            {dkvs.MaintainedKeys, false}, {dkvs.Entries, false},
            {dkvs.ValueCache, false},     {dkvs.MetadataCache, false},
            {media.Blobs, true},          {media.Offloaded, false},
            {media.TimeIndex, false},     {media.LocalBlobs, false},
            {media.SwarmMap, false},      {nfx, true},
            {gdp.CloudUpload, false},     {gdp.CloudHistory, false},
            {dkvs_ext.Values, true},      {layered.Packets, false},
        };
        for(const Paged& k : kinds)
        {
            ASSERT_NE(k.store, nullptr);
            EXPECT_EQ(k.store->GetPagedSize(), k.paged ? KVStore::PAGE_SIZE : 0u);
        }
        // Stores the table leaves out, such as layered.TimeIndex, are released too, all of them
        // before Term.
        ReleaseAll({relay.Packets,
                    relay.TimeIndex,
                    layered.Packets,
                    layered.TimeIndex,
                    dkvs.Values,
                    dkvs.PendingPow,
                    dkvs.MaintainedKeys,
                    dkvs.Entries,
                    dkvs.ValueCache,
                    dkvs.MetadataCache,
                    dkvs_ext.Values,
                    dkvs_ext.PendingPow,
                    dkvs_ext.MaintainedKeys,
                    dkvs_ext.Entries,
                    dkvs_ext.ValueCache,
                    dkvs_ext.MetadataCache,
                    media.Blobs,
                    media.Offloaded,
                    media.TimeIndex,
                    media.LocalBlobs,
                    media.SwarmMap,
                    nfx,
                    gdp.CloudUpload,
                    gdp.CloudHistory});
        storage.Term();
    }
    const std::string& s = SWARM_DIGITS;
    // RocksDB adds the default family itself. Packets and media blobs share this database, while
    // LocalBlobs and SwarmMap go to main.
    EXPECT_EQ(ListFamilies(temp.path + "/db/rtt"),
              Sorted({"default", "dag.hash.packet", "dag.time-hash", "dag.hash.packetlayered." + s,
                      "dag.time-hashlayered." + s, "hvs.hash.blob", "hvs.hash.offloaded", "hvs.time-hash"}));
    EXPECT_EQ(ListFamilies(temp.path + "/db/main"),
              Sorted({"default", "dkvs.kvpair_value", "dkvs.pending_pow", "dkvs.maintained_key",
                      "dkvs.kvpair_entry", "dkvs.kvpair_value_ext." + s, "dkvs.pending_pow_ext." + s,
                      "dkvs.maintained_key_ext." + s, "dkvs.kvpair_entry_ext." + s, "hvs.hash.localblob",
                      "hvs.hash.swarminfo"}));
    EXPECT_EQ(
        ListFamilies(temp.path + "/db/cache"),
        Sorted({"default", "dkvs.kvpair_deciphered_value_cache",
                "dkvs.kvpair_deciphered_value_metadata_cache", "dkvs.kvpair_deciphered_value_cache_ext." + s,
                "dkvs.kvpair_deciphered_value_metadata_cache_ext." + s, "gdp.cache.cloud.upload",
                "gdp.cache.cloud.history"}));
    EXPECT_EQ(ListFamilies(temp.path + "/db/nfx"), Sorted({"default", "nfx.hash.blob"}));
}

TEST(GlobalStorage, AFailureAtTheThirdDatabaseLeavesAllClosed)
{
    testing_support::TempFolder temp;
    // A plain file stands where the third folder belongs, so opening it must fail after rtt and
    // main have succeeded.
    temp.Put("db/cache", "not a database folder");
    osn::GlobalStorage storage;
    EXPECT_FALSE(storage.Init(rt::String_Ref(temp.path)));
    // Opened before the failure and closed again: another holder can take them now.
    EXPECT_TRUE(Opens(temp.path + "/db/rtt"));
    EXPECT_TRUE(Opens(temp.path + "/db/main"));
    EXPECT_TRUE(ListFamilies(temp.path + "/db/nfx").empty()); // never reached
    // After a failed Init the Create calls hand out null, even for Blobs and LocalBlobs, whose
    // databases had opened.
    EXPECT_EQ(storage.CreateNfxStorage(), nullptr);
    auto media = storage.CreateMediaRelayStorage();
    EXPECT_EQ(media.Blobs, nullptr);
    EXPECT_EQ(media.LocalBlobs, nullptr);
}

TEST(GlobalStorage, TwoCreateCallsShareFamiliesAndReleaseKeepsTheFactory)
{
    // Declared before the storage, so it is destroyed after it and the folder outlives the
    // databases.
    testing_support::TempFolder temp;
    osn::GlobalStorage storage;
    ASSERT_TRUE(storage.Init(rt::String_Ref(temp.path)));
    auto first = storage.CreateMediaRelayStorage();
    // Gives up nothing that later calls need: the next Create still works and first stays usable.
    storage.Release();
    auto second = storage.CreateMediaRelayStorage();
    ASSERT_NE(first.SwarmMap, nullptr);
    ASSERT_NE(second.SwarmMap, nullptr);
    // Written through one store and read through the other, which works only if both stand for the
    // same family.
    ASSERT_TRUE(first.SwarmMap->Set(Bytes("swarm"), Bytes("info")));
    std::string buffer;
    KVStoreKey got = second.SwarmMap->Get(Bytes("swarm"), buffer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.Data), got.Size), "info");
    ReleaseAll({first.Blobs, first.Offloaded, first.TimeIndex, first.LocalBlobs, first.SwarmMap, second.Blobs,
                second.Offloaded, second.TimeIndex, second.LocalBlobs, second.SwarmMap});
}

TEST(GlobalStorage, OtherSwarmsNeedASwarm)
{
    testing_support::TempFolder temp;
    osn::GlobalStorage storage;
    ASSERT_TRUE(storage.Init(rt::String_Ref(temp.path)));
    // A null swarm has no digits to put in the family names, so the stores stay null; with true
    // the plain names need no swarm.
    auto relay = storage.CreateMessageRelayStorage(nullptr, false);
    auto dkvs = storage.CreateDistributedValueStorge(nullptr, false);
    EXPECT_EQ(relay.Packets, nullptr);
    EXPECT_EQ(dkvs.Values, nullptr);
    auto main = storage.CreateMessageRelayStorage(nullptr, true);
    EXPECT_NE(main.Packets, nullptr);
    ReleaseAll({main.Packets, main.TimeIndex});
}
