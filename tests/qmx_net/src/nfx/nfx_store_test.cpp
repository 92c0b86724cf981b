// The file exchange's store and its place in the core: Init and Term, Set, Cancel, Delete and
// EmptyStorage, reads while the store is released, and the core making and deleting the service.
#include "Nubo/core/rt/string.h"
#include "tests/qmx_net/src/nfx/nfx_service_fixture.h"

#include <atomic>
#include <latch>
#include <map>
#include <thread>

namespace
{
using nfx_test::File;
using nfx_test::NfxService;

// A store of keys of any length whose iterator shows them all; it records the pages deleted.
class AnyKeyStore final : public jxq::itfc::KVStore
{
public:
    // Tests fill this map directly and look at it again afterwards. Each value is held whole under
    // its key instead of being split into pages.
    std::map<std::string, std::string> values;

    uint32_t GetPagedSize() const override { return PAGE_SIZE; }
    uint32_t GetPagedKeySize() const override { return PAGED_KEY_SIZE; }
    void Delete(const jxq::itfc::KVStoreKey&) override {}
    bool Set(const jxq::itfc::KVStoreKey&, const jxq::itfc::KVStoreKey&) override { return false; }
    jxq::itfc::KVStoreKey Get(const jxq::itfc::KVStoreKey&, std::string&) const override { return {}; }
    bool Has(const jxq::itfc::KVStoreKey& key) const override
    {
        return values.count(std::string(key.View()));
    }
    // The caller ends the iterator with Release, which deletes it. It refers to this store's map,
    // so it must not outlive the store.
    jxq::itfc::KVStoreIterator* First() const override { return new Iterator(values); }
    jxq::itfc::KVStoreIterator* Last() const override { return nullptr; }
    jxq::itfc::KVStoreIterator* Seek(const jxq::itfc::KVStoreKey&) const override { return nullptr; }
    jxq::itfc::KVStoreKey GetPaged(const jxq::itfc::KVStoreKey&, uint32_t, std::string&,
                                   uint32_t*) const override
    {
        return {};
    }
    bool SaveAllPages(const jxq::itfc::KVStoreKey& key, const jxq::itfc::KVStoreKey& value) override
    {
        values[std::string(key.View())] = std::string(value.View());
        return true;
    }
    jxq::itfc::KVStoreKey LoadAllPages(const jxq::itfc::KVStoreKey&, std::string&) const override
    {
        return {};
    }
    // Erasing an absent key does nothing.
    void DeleteAllPages(const jxq::itfc::KVStoreKey& key) override { values.erase(std::string(key.View())); }
    // The test keeps the store on its stack and still reads values from it, so a release must not
    // delete it.
    void Release() override {}

private:
    // Walks the live map in key order, not a copy. Erasing the key it stands on invalidates _at,
    // so a caller that deletes during the walk must step on first; erasing other keys does no
    // harm.
    class Iterator final : public jxq::itfc::KVStoreIterator
    {
    public:
        // Standing at once on the first key means an empty map gives an iterator on nothing before
        // any Next.
        explicit Iterator(const std::map<std::string, std::string>& m) : _m(m), _at(m.begin()) { _Stand(); }
        void Next() override { ++_at, _Stand(); }
        void Prev() override {}
        void Release() override { delete this; }

    private:
        const std::map<std::string, std::string>& _m;
        std::map<std::string, std::string>::const_iterator _at;

        void _Stand()
        {
            // The end has no element to refer to, and stepping past it is undefined, so a walk
            // must stop here.
            if(_at == _m.end())
                _StandOnNothing();
            else
                _StandOn(_at->first, _at->second);
        }
    };
};

// Hands out one store, or none.
class OneStoreFactory final : public jxq::itfc::StorageFactory
{
public:
    // Not owned. Left null, it stands for a factory that cannot give a store, which makes Init
    // fail.
    jxq::itfc::KVStore* store = nullptr;

    jxq::itfc::MrcMessageRelayStorage CreateMessageRelayStorage(const jxq::DhtAddress*, bool) override
    {
        return {};
    }
    jxq::itfc::DistributedValueStorage CreateDistributedValueStorge(const jxq::DhtAddress*, bool) override
    {
        return {};
    }
    jxq::itfc::MrcMediaRelayStorage CreateMediaRelayStorage() override { return {}; }
    jxq::itfc::KVStore* CreateNfxStorage() override { return store; }
    jxq::itfc::GdpStorage CreateGdpStorage() override { return {}; }
    void Release() override {}
};

TEST_P(NfxService, InitTakesSlot2WithItsPermissionsAndWithoutAStoreFails)
{
    const jxq::GdpSlotPermissions& p = gdp->Permissions(2);
    EXPECT_TRUE(p.PeerDownload && p.PeerUpload && p.CloudDownload);
    EXPECT_FALSE(p.CloudUpload);
    EXPECT_EQ(p.PeerLimit, 0x2000000u);
    EXPECT_EQ(p.CloudLimit, 0x2000000u);

    // The file is stored before the failing Inits, so the read after them shows that a failed Init
    // also drops the store held until then.
    const File f = nfx_test::MakeFile(3000, 20);
    nfx->SetNetFileInfo(f.Info());
    Put(f);
    OneStoreFactory none;
    EXPECT_FALSE(nfx->Init(&none));
    EXPECT_FALSE(nfx->Init(nullptr));
    std::string out(4096, '\0');
    EXPECT_EQ(nfx->Download(f.hash, 0, 4096, out.data()), 0) << "no store: not here";
    Put(f); // does nothing
    // The read found no store and requested the file, hence 0 and not -1. Had the second Put kept
    // anything, this would be 1000.
    EXPECT_EQ(nfx->State(f.hash), 0) << "requested by the read, from the cloud";

    // Factory() runs before Init and destroys the previous RocksDB factory, closing its database.
    // The exchange must have let go of its old store by then, which the failed Inits saw to;
    // elsewhere Term does it.
    ASSERT_TRUE(nfx->Init(Factory()));
    Put(f);
    // 3000 bytes are stored as 3008, the next multiple of 16, and the answer is cut back to 3000.
    EXPECT_EQ(nfx->Download(f.hash, 0, 4096, out.data()), 3000);
}

TEST_P(NfxService, SetKeepsTheFirstBytesDeleteAndCancelUndo)
{
    const File f = nfx_test::MakeFile(3000, 21), other = nfx_test::MakeFile(3000, 22);
    nfx->SetNetFileInfo(f.Info());
    std::vector<char> wrong(other.stored.begin(), other.stored.end());
    // Both files are 3008 bytes when enciphered, so the length check passes and Get still answers
    // 3000. Only the deciphered content shows whose bytes were kept.
    nfx->Set(f.hash, wrong);
    Put(f);
    rt::String whole;
    ASSERT_EQ(nfx->Get(f.hash, whole), 3000);
    EXPECT_NE(std::string(whole.Begin(), whole.GetLength()), f.plain) << "the first bytes stay";

    nfx->Delete(f.hash);
    EXPECT_EQ(nfx->State(f.hash), -1);
    Put(f);
    ASSERT_EQ(nfx->Get(f.hash, whole), 3000);
    EXPECT_EQ(std::string(whole.Begin(), whole.GetLength()), f.plain);

    // Cancel removes the probe a read made, then the download task the cloud made.
    const File g = nfx_test::MakeFile(3000, 23);
    nfx->SetNetFileInfo(g.Info());
    // Nothing is probed for or downloaded yet, so there is nothing to cancel.
    EXPECT_FALSE(nfx->Cancel(g.hash));
    // This read is what starts the probe that the next Cancel removes.
    EXPECT_EQ(nfx->Get(g.hash, whole), 0);
    EXPECT_TRUE(gdp->DownloadTaskExist(g.hash, jxq::NFX_HINT));
    EXPECT_TRUE(nfx->Cancel(g.hash));
    EXPECT_FALSE(gdp->DownloadTaskExist(g.hash, jxq::NFX_HINT));
    // The size announced is that of the enciphered file: 3000 rounded up to 16 is 3008.
    ASSERT_TRUE(
        gdp->_Add_Cloud_DownloadTask(g.hash, jxq::NFX_HINT, jxq::NetFileX::NFX_REQUEST_OPTIONS, 3008));
    EXPECT_TRUE(nfx->Cancel(g.hash));
    EXPECT_FALSE(gdp->DownloadTaskExist(g.hash, jxq::NFX_HINT));
    EXPECT_FALSE(nfx->Cancel(g.hash));
}

TEST_P(NfxService, EmptyStorageDeletesEveryFileAndNothingElse)
{
    const File f = nfx_test::MakeFile(3000, 24), g = nfx_test::MakeFile(300000, 25);
    Put(f);
    Put(g);
    nfx->EmptyStorage();
    EXPECT_EQ(nfx->State(f.hash), -1);
    EXPECT_EQ(nfx->State(g.hash), -1);

    AnyKeyStore store;
    // The keys are 5, 32, 33 and 0 bytes long. Only the one with a hash's length of 32 may be
    // deleted.
    for(const char* key :
        {"short", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef!", ""})
        store.values[key] = "v";
    // Built by length because a literal would end at its first zero byte. A key of 32 zero bytes
    // counts as a file like any other, so it goes too.
    store.values[std::string(32, '\0')] = "v";
    OneStoreFactory factory;
    factory.store = &store;
    ASSERT_TRUE(nfx->Init(&factory));
    nfx->EmptyStorage();
    std::set<std::string> left;
    for(const auto& [k, v] : store.values)
        left.insert(k);
    EXPECT_EQ(left, (std::set<std::string>{"", "short", "0123456789abcdef0123456789abcdef!"}));
    // The store and its factory are locals. The exchange must release the store before they go out
    // of scope, or the core's Stop in TearDown would reach a destroyed object.
    nfx->Term();
}

// Reads on other threads while Term releases the store: each read answers from the store it
// took or finds none; the store goes when the last read on it ends.
TEST_P(NfxService, TermWhileReadsRunOnOtherThreads)
{
    // The furthest read starts at 4096 * 39 = 159744 and ends at 163840, inside the 200000 bytes,
    // so a read that finds the store is never cut short by the file's end.
    const File f = nfx_test::MakeFile(200000, 26);
    nfx->SetNetFileInfo(f.Info());
    Put(f);
    // Three readers and this thread.
    std::latch started(4);
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for(int t = 0; t < 3; t++)
        readers.emplace_back(
            [&]
            {
                std::string out(4096, '\0');
                // Counts down without waiting, so a reader may be well into its loop when Term
                // runs.
                started.count_down();
                for(int i = 0; i < 200; i++)
                {
                    const int64_t n = nfx->Download(f.hash, 4096 * (i % 40), 4096, out.data());
                    // 0 is right once the store is gone. Any other answer must be the full 4096
                    // bytes with the right content, so a half-released store would show here.
                    if(n != 0 && (n != 4096 || out != f.plain.substr(4096 * (i % 40), 4096)))
                        bad = true;
                }
            });
    // Term is held back until all three readers are running, so that it can fall among their
    // reads.
    started.arrive_and_wait();
    nfx->Term();
    for(std::thread& t : readers)
        t.join();
    EXPECT_FALSE(bad.load());
}

// The core makes the service with gossip data and swarm broadcast, and deletes it on Stop, when
// the gossip layer no longer calls it.
TEST(NfxCore, MadeWithGossipDataAndDeletedOnStop)
{
    fabric::Fabric net{39};
    fabric::Host& a = net.AddHost({"10.0.0.1/24"});
    jxq::NetworkServiceCore& core = net.AddCore(a);
    ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_HOB));
    EXPECT_EQ(core.GetNetFileX(), nullptr);
    // The same core is started again with other services, so it has to be stopped first.
    core.Stop();
    ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB));
    ASSERT_NE(core.GetNetFileX(), nullptr);
    jxq::itfc::StorageFactory* memory = jxq::AllocateMemoryStorageFactory();
    EXPECT_TRUE(core.GetNetFileX()->Init(memory));
    core.Stop();
    EXPECT_EQ(core.GetNetFileX(), nullptr);
    EXPECT_EQ(core.GetGossipData(), nullptr);
    memory->Release();
}

// A service deleted before the gossip layer gives its slot back: the layer calls no deleted
// handler. A file assembled with no store to keep it is not reported as kept.
TEST(NfxCore, ADeletedServiceLeavesNoHandlerAndAFileWithoutAStoreIsNotKept)
{
    fabric::Fabric net{40};
    jxq::NetworkServiceCore& core = net.AddCore(net.AddHost({"10.0.0.1/24"}));
    ASSERT_TRUE(core.Start("a", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB));
    jxq::itfc::StorageFactory* memory = jxq::AllocateMemoryStorageFactory();
    // A second service beside the core's own, so that the test can delete it while the gossip
    // layer is still running.
    auto nfx = std::make_unique<jxq::NetFileX>(&core);
    ASSERT_TRUE(nfx->Init(memory));
    const File f = nfx_test::MakeFile(3000, 27);
    // Term leaves the service alive without a store, the state in which the assembled file below
    // reaches it.
    nfx->Term();
    jxq::GdpDataInMem* block = jxq::GdpDataInMem::Allocate(f.hash, uint32_t(f.stored.size()), 36, 0);
    ASSERT_NE(block, nullptr);
    std::memcpy(block->Bytes(), f.stored.data(), f.stored.size());
    // The call takes over the block even when it answers false, so the test must not touch or free
    // it afterwards.
    EXPECT_FALSE(nfx->OnDataAssembled(block, jxq::NFX_HINT)) << "and the block is freed";
    nfx.reset();
    std::string out;
    // A handler left in the slot would be called here through a dangling pointer; with none, the
    // load simply fails.
    EXPECT_FALSE(core.GetGossipData()->LoadData(f.hash, jxq::NFX_HINT, out)) << "no handler in slot 2";
    core.Stop();
    memory->Release();
}
} // namespace
