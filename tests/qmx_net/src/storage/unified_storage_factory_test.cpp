/*
 * Drives one storage factory through its public calls and judges it from two sides: by reading and
 * writing through the stores it hands out, and by looking at the directories and trying to open
 * the databases a second time. Each test makes a factory over places in its own temporary folder,
 * asks it for records of stores, and releases those stores before the factory. Several tests are
 * about that order: they check after which release a database stops being held open. A test that
 * makes several factories releases the old one before making the next, and the fixture releases
 * the one that is left.
 */
#include "qmx_net/src/storage/unified_storage_factory.h"

#include <gtest/gtest.h>

#include "tests/qmx_net/src/storage/storage_fixture.h"
#include "tests/support/temp_folder.h"

#include <filesystem>

using namespace storage_testing;
using jxq::itfc::DistributedValueStorage;
using jxq::itfc::MrcMediaRelayStorage;
using jxq::itfc::MrcMessageRelayStorage;

namespace
{
// The 20 bytes of these addresses run from 1 to 20, from 33 to 52 and from 161 to 180, so no byte
// value is shared and their hex texts cannot be mixed up in directory or family names.
const jxq::DhtAddress MAIN = Swarm(1), OTHER = Swarm(0x21), THIRD = Swarm(0xA1);

// A unified factory over directories of a temporary folder, released at the end.
class UnifiedFactory : public testing::Test
{
protected:
    // Overwrites the factory pointer, so a factory made earlier must have been released by then. A
    // failed assertion here leaves only this helper, not the test that called it.
    void Make(const std::string& relay, jxq::RocksMergeMode relay_mode, const std::string& media,
              const std::string& kvs, jxq::RocksMergeMode kvs_mode)
    {
        factory = jxq::AllocateUnifiedStorageFactory(relay, relay_mode, media, kvs, kvs_mode);
        ASSERT_NE(factory, nullptr);
    }
    void MakeRelay(jxq::RocksMergeMode mode) { Make(relay_dir, mode, "", "", jxq::ROCKS_MERGE_ALL); }
    // Runs after a failed assertion too, and before the fixture's members are destroyed, so the
    // factory goes while the temporary folder still exists. A test that released the factory
    // itself must have set the pointer to null, or it would be released twice here.
    void TearDown() override
    {
        if(factory)
            factory->Release();
    }

    // The databases below a directory, by name.
    std::vector<std::string> Databases(const std::string& dir)
    {
        std::vector<std::string> names;
        // A directory that was never made counts as holding no databases; iterating over a missing
        // path would throw.
        if(std::filesystem::exists(dir))
            for(const auto& entry : std::filesystem::directory_iterator(dir))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing_support::TempFolder tmp;
    // These paths are built from tmp, which must therefore stay declared above them: members are
    // initialised in the order of declaration.
    const std::string relay_dir = tmp / "relay", media_dir = tmp / "media", kvs_dir = tmp / "kvs";
    jxq::itfc::StorageFactory* factory = nullptr;
};

std::vector<std::string> RelayFamilies(std::initializer_list<jxq::DhtAddress> swarms)
{
    // RocksDB keeps a "default" family in every database, so it is listed beside the two of each
    // swarm: two swarms give five names. Sorting matches the order Families returns.
    std::vector<std::string> names = {"default"};
    for(const jxq::DhtAddress& s : swarms)
        names.insert(names.end(), {"mrc/pk:" + Hex(s), "mrc/tmidx:" + Hex(s)});
    std::sort(names.begin(), names.end());
    return names;
}

void ExpectWorks(jxq::itfc::KVStore* store, const std::string& key)
{
    // A null store ends this helper alone, so a test that goes on to use the store needs an
    // assertion of its own.
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->Set(key, "value of " + key));
    std::string buffer;
    EXPECT_EQ(Text(store->Get(key, buffer)), "value of " + key);
}
} // namespace

TEST_F(UnifiedFactory, MemoryAndEmptyDirectoriesForEachKind)
{
    // Three different texts that all begin with ":mem" are used, and each is expected to give
    // stores in memory.
    Make(":mem", jxq::ROCKS_MERGE_NONE, ":mem:media", ":memory", jxq::ROCKS_MERGE_NONE);
    auto relay = factory->CreateMessageRelayStorage(&MAIN, true);
    auto values = factory->CreateDistributedValueStorge(nullptr, false);
    auto media = factory->CreateMediaRelayStorage();
    auto expect_fresh = [](const auto& record)
    {
        // The parameter's type is a const reference; decay strips that down to the record type by
        // which the slot table is chosen, so one lambda serves all three records.
        for(const auto& slot : jxq::_impl::StoreRecordLayout<std::decay_t<decltype(record)>>::SLOTS)
        {
            jxq::itfc::KVStore* store = record.*slot.Member;
            ASSERT_NE(store, nullptr) << slot.Family;
            EXPECT_EQ(store->GetPagedSize(), slot.Paged ? jxq::itfc::KVStore::PAGE_SIZE : 0u) << slot.Family;
            jxq::itfc::KVStoreIterator* it = store->First();
            // An empty store still hands out an iterator, merely one that is not valid, and it has
            // to be released like any other.
            EXPECT_FALSE(it->IsValid()) << slot.Family;
            it->Release();
        }
    };
    expect_fresh(relay);
    expect_fresh(values);
    expect_fresh(media);
    EXPECT_TRUE(Databases(tmp.path).empty()) << "in-memory stores touch no disk";
    ReleaseAll(relay);
    ReleaseAll(values);
    ReleaseAll(media);
    factory->Release();

    Make("", jxq::ROCKS_MERGE_ALL, "", "", jxq::ROCKS_MERGE_ALL);
    EXPECT_TRUE(AllNull(factory->CreateMessageRelayStorage(&MAIN, true)));
    EXPECT_TRUE(AllNull(factory->CreateDistributedValueStorge(&MAIN, true)));
    EXPECT_TRUE(AllNull(factory->CreateMediaRelayStorage()));
}

TEST_F(UnifiedFactory, NfxAndGdpStoresAreNotKept)
{
    // The other three kinds are all given a place, so the null results belong to these two kinds
    // and not to a factory without storage.
    Make(relay_dir, jxq::ROCKS_MERGE_ALL, ":mem", ":mem", jxq::ROCKS_MERGE_ALL);
    EXPECT_EQ(factory->CreateNfxStorage(), nullptr);
    EXPECT_TRUE(AllNull(factory->CreateGdpStorage()));
}

// Each merge mode puts the relay stores of three swarms, the first one main, into the databases it
// names, each with one pair of column families per swarm.
TEST_F(UnifiedFactory, MergeModesOpenTheNamedDatabasesAndFamilies)
{
    // The databases and their full family lists expected for a mode. Counting "default", merging
    // all gives one database of seven families, merging all but main gives one of three and one of
    // five, and merging none gives three of three.
    struct Case
    {
        jxq::RocksMergeMode mode;
        std::vector<std::pair<std::string, std::vector<std::string>>> databases;
    } cases[] = {
        {jxq::ROCKS_MERGE_ALL, {{"mrc_all_merged", RelayFamilies({MAIN, OTHER, THIRD})}}},
        {jxq::ROCKS_MERGE_BUT_MAIN,
         {{"mrc_" + Hex(MAIN), RelayFamilies({MAIN})}, {"mrc_non_default", RelayFamilies({OTHER, THIRD})}}},
        {jxq::ROCKS_MERGE_NONE,
         {{"mrc_" + Hex(MAIN), RelayFamilies({MAIN})},
          {"mrc_" + Hex(OTHER), RelayFamilies({OTHER})},
          {"mrc_" + Hex(THIRD), RelayFamilies({THIRD})}}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        // Databases left by the previous mode would show up in the exact comparison of directory
        // names below.
        std::filesystem::remove_all(relay_dir);
        MakeRelay(c.mode);
        // Braced elements are evaluated from left to right, so the main swarm's stores are opened
        // first.
        std::vector<MrcMessageRelayStorage> records = {factory->CreateMessageRelayStorage(&MAIN, true),
                                                       factory->CreateMessageRelayStorage(&OTHER, false),
                                                       factory->CreateMessageRelayStorage(&THIRD, false)};
        for(auto& r : records)
            for(jxq::itfc::KVStore* store : Members(r))
                ExpectWorks(store, "k");
        std::vector<std::string> expected_names;
        for(const auto& [name, families] : c.databases)
        {
            expected_names.push_back(name);
            EXPECT_EQ(Families(relay_dir + "/" + name), families) << name;
            // RocksDB locks the directory of an open database, even against a second opening in
            // the same process, so a failed opening shows that the factory's stores still hold it.
            EXPECT_FALSE(OpensElsewhere(relay_dir + "/" + name)) << name << " should be open";
        }
        std::sort(expected_names.begin(), expected_names.end());
        EXPECT_EQ(Databases(relay_dir), expected_names);

        // The factory is still alive here, so the check that follows shows the databases closing
        // with their stores and not with the factory.
        for(auto& r : records)
            ReleaseAll(r);
        for(const auto& [name, families] : c.databases)
            EXPECT_TRUE(OpensElsewhere(relay_dir + "/" + name)) << name << " should be closed";
        factory->Release();
        factory = nullptr;
    }
}

TEST_F(UnifiedFactory, ReplicatedStoreFamiliesWithTheirPagedValues)
{
    Make("", jxq::ROCKS_MERGE_ALL, "", kvs_dir, jxq::ROCKS_MERGE_ALL);
    DistributedValueStorage record = factory->CreateDistributedValueStorge(&OTHER, false);
    std::vector<std::string> expected = {"default"};
    for(const char* base : {"kvs/vals:", "kvs/ppow:", "kvs/kplv:", "kvs/vmta:", "kvs/kvcc:", "kvs/kvmc:"})
        expected.push_back(base + Hex(OTHER));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Families(kvs_dir + "/kvs_all_merged"), expected);
    ASSERT_NE(record.Values, nullptr);
    EXPECT_EQ(record.Values->GetPagedSize(), jxq::itfc::KVStore::PAGE_SIZE);
    // The paged store is left out because ExpectWorks writes with plain Set; for that store only
    // the page size is checked.
    for(jxq::itfc::KVStore* store : Members(record))
        if(store != record.Values)
            ExpectWorks(store, "k");
    ReleaseAll(record);
    EXPECT_TRUE(OpensElsewhere(kvs_dir + "/kvs_all_merged"));
}

TEST_F(UnifiedFactory, ASharedDatabaseClosesWithItsLastStoreAndOpensAgain)
{
    // Neither swarm below is created as main, so in this mode both end up in the same database.
    MakeRelay(jxq::ROCKS_MERGE_BUT_MAIN);
    const std::string shared = relay_dir + "/mrc_non_default";
    MrcMessageRelayStorage a = factory->CreateMessageRelayStorage(&OTHER, false);
    MrcMessageRelayStorage b = factory->CreateMessageRelayStorage(&THIRD, false);
    ExpectWorks(a.Packets, "kept");
    std::vector<jxq::itfc::KVStore*> stores = {a.Packets, a.TimeIndex, b.Packets, b.TimeIndex};
    // Looks before each release, with 0, 1, 2 and 3 stores gone. After two, the whole first record
    // is released and the second alone must keep the database open.
    for(size_t i = 0; i < stores.size(); i++)
    {
        EXPECT_FALSE(OpensElsewhere(shared)) << i << " of 4 released";
        stores[i]->Release();
    }
    EXPECT_TRUE(OpensElsewhere(shared));

    MrcMessageRelayStorage again = factory->CreateMessageRelayStorage(&OTHER, false);
    ASSERT_NE(again.Packets, nullptr);
    std::string buffer;
    EXPECT_EQ(Text(again.Packets->Get("kept", buffer)), "value of kept");
    ReleaseAll(again);
}

// As written, a database of one swarm in mode 2 was not counted: dropping the reference of its
// handing-out closed it under its stores (or it stayed open for ever). Both kinds of single-swarm
// database now close exactly with their last store.
TEST_F(UnifiedFactory, ASwarmDatabaseLivesWhileAnyOfItsStoresDoes)
{
    for(jxq::RocksMergeMode mode : {jxq::ROCKS_MERGE_BUT_MAIN, jxq::ROCKS_MERGE_NONE})
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        std::filesystem::remove_all(relay_dir);
        MakeRelay(mode);
        const std::string own = relay_dir + "/mrc_" + Hex(MAIN);
        MrcMessageRelayStorage first = factory->CreateMessageRelayStorage(&MAIN, true);
        ExpectWorks(first.Packets, "before");
        // Released directly, so the record keeps a stale pointer. ReleaseAll must not be used on
        // it any more, which is why the time index is released by hand as well.
        first.Packets->Release();

        EXPECT_FALSE(OpensElsewhere(own));
        ExpectWorks(first.TimeIndex, "after one release");
        // The time index still holds the database, and a second request is expected to give null
        // members instead of sharing what is open.
        EXPECT_TRUE(AllNull(factory->CreateMessageRelayStorage(&MAIN, true)))
            << "a swarm database still open cannot be opened again";

        first.TimeIndex->Release();
        EXPECT_TRUE(OpensElsewhere(own));
        MrcMessageRelayStorage second = factory->CreateMessageRelayStorage(&MAIN, true);
        ASSERT_NE(second.Packets, nullptr);
        std::string buffer;
        EXPECT_EQ(Text(second.Packets->Get("before", buffer)), "value of before");
        ReleaseAll(second);
        factory->Release();
        factory = nullptr;
    }
}

TEST_F(UnifiedFactory, TheMediaDatabaseLivesUntilTheFactoryIsReleased)
{
    Make("", jxq::ROCKS_MERGE_ALL, media_dir, "", jxq::ROCKS_MERGE_ALL);
    const std::string db = media_dir + "/mds_db";
    MrcMediaRelayStorage first = factory->CreateMediaRelayStorage();
    // No family name carries a swarm address, and the call that creates the record takes none.
    EXPECT_EQ(Families(db), (std::vector<std::string>{"default", "mds/blob", "mds/lcbo", "mds/mtda",
                                                      "mds/swmap", "mds/tmidx"}));
    ASSERT_NE(first.Blobs, nullptr);
    EXPECT_EQ(first.Blobs->GetPagedSize(), jxq::itfc::KVStore::PAGE_SIZE);
    ExpectWorks(first.SwarmMap, "shared");
    ReleaseAll(first);
    // Unlike the relay databases, this one stays open with none of its stores left, because the
    // factory itself holds on to it.
    EXPECT_FALSE(OpensElsewhere(db));

    MrcMediaRelayStorage second = factory->CreateMediaRelayStorage();
    ASSERT_NE(second.SwarmMap, nullptr);
    std::string buffer;
    EXPECT_EQ(Text(second.SwarmMap->Get("shared", buffer)), "value of shared");
    ReleaseAll(second);
    // Released by hand because the last check has to come after it; the null keeps TearDown from
    // releasing it again.
    factory->Release();
    factory = nullptr;
    EXPECT_TRUE(OpensElsewhere(db));
}

TEST_F(UnifiedFactory, DatabasesThatCannotOpenGiveNullMembers)
{
    // Plain files take the paths where RocksDB needs directories, so opening fails although the
    // parent directory is there.
    tmp.Put("blocked/mrc_all_merged", "a file where the database would be");
    tmp.Put("blocked/mds_db", "likewise");
    Make(tmp / "blocked", jxq::ROCKS_MERGE_ALL, tmp / "blocked", ":mem", jxq::ROCKS_MERGE_ALL);
    EXPECT_TRUE(AllNull(factory->CreateMessageRelayStorage(&MAIN, true)));
    EXPECT_TRUE(AllNull(factory->CreateMediaRelayStorage()));
    EXPECT_TRUE(AllNull(factory->CreateMessageRelayStorage(nullptr, false))) << "a store needs its swarm";
    // Once the way is clear the same factory opens them.
    std::filesystem::remove(tmp / "blocked/mrc_all_merged");
    // A failed opening must not be remembered: only the file in the way is gone, the factory is
    // the same one.
    MrcMessageRelayStorage relay = factory->CreateMessageRelayStorage(&MAIN, true);
    ExpectWorks(relay.Packets, "k");
    ReleaseAll(relay);
}
