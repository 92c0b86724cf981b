// The file exchange's reads on one core, over a memory store and a RocksDB one: every answer of
// Download, Get and State, reads that stop at a page's end, a file the openssl program
// enciphered, and reads of a file still being assembled.
#include "Nubo/core/rt/string.h"
#include "tests/qmx_net/src/nfx/nfx_service_fixture.h"
#include "tests/support/openssl_enc.h"

namespace
{
using jxq::NetFileX;
using nfx_test::File;
using nfx_test::NfxService;

TEST_P(NfxService, AStoredFileIsReadDecipheredAndCutToItsSize)
{
    const File f = nfx_test::MakeFile(1000, 1);
    nfx->SetNetFileInfo(f.Info());
    Put(f);
    ASSERT_EQ(f.stored.size(), 1008u);
    std::string out(4096, '\x55');
    EXPECT_EQ(nfx->Download(f.hash, 0, 4096, out.data()), 1000);
    EXPECT_EQ(out.substr(0, 1000), f.plain);
    EXPECT_EQ(out.substr(1000, 8), std::string(8, '\x08')) << "the whole last block is deciphered";
    EXPECT_EQ(out[1008], '\x55') << "and nothing past it";
    EXPECT_EQ(nfx->Download(f.hash, 0, 10, out.data()), 10);

    rt::String whole;
    EXPECT_EQ(nfx->Get(f.hash, whole), 1000);
    EXPECT_EQ(std::string(whole.Begin(), whole.GetLength()), f.plain);
    EXPECT_EQ(nfx->State(f.hash), 1000);
    EXPECT_EQ(cloud.calls.size(), 0u) << "a stored file is not requested";
}

TEST_P(NfxService, ErrorCodes)
{
    const File f = nfx_test::MakeFile(1024, 2), unknown = nfx_test::MakeFile(64, 3);
    nfx->SetNetFileInfo(f.Info());
    Put(f);
    std::string out(4096, '\0');
    rt::String whole;
    struct Case
    {
        const File& file;
        uint64_t offset;
        int64_t answer;
    } cases[] = {
        {unknown, 1000, NetFileX::NFX_OFFSET_UNALIGNED}, // before the table is consulted
        {f, 1000, NetFileX::NFX_OFFSET_UNALIGNED},       {unknown, 0, NetFileX::NFX_NO_INFO},
        {f, 1024, NetFileX::NFX_OFFSET_PAST_END},        {f, 1ull << 40, NetFileX::NFX_OFFSET_PAST_END},
    };
    for(const Case& c : cases)
        EXPECT_EQ(nfx->Download(c.file.hash, c.offset, 1024, out.data()), c.answer) << c.offset;
    EXPECT_EQ(nfx->Get(unknown.hash, whole), NetFileX::NFX_NO_INFO);
    EXPECT_EQ(cloud.calls.size(), 0u);
}

// An entry whose length is not the info's size rounded up to 16 is refused and left; Delete
// removes it, and the file is then requested.
TEST_P(NfxService, AnEntryOfTheWrongLengthIsRefusedAndLeftUntilDeleted)
{
    const File f = nfx_test::MakeFile(5000, 4);
    for(uint32_t size : {4976u, 5009u, 1u})
    {
        nfx->SetNetFileInfo(jxq::NetFileInfo::Create(f.swarm, f.hash, f.key, size, "x"));
        Put(f);
        std::string out(8192, '\0');
        rt::String whole;
        EXPECT_EQ(nfx->Download(f.hash, 0, 4096, out.data()), NetFileX::NFX_STORED_MISMATCH) << size;
        EXPECT_EQ(nfx->Get(f.hash, whole), NetFileX::NFX_STORED_MISMATCH) << size;
        EXPECT_EQ(nfx->State(f.hash), 1000) << "still stored";
    }
    nfx->Delete(f.hash);
    std::string out(8192, '\0');
    EXPECT_EQ(nfx->Download(f.hash, 0, 4096, out.data()), 0);
    EXPECT_EQ(cloud.Count("download"), 1u);
}

// A read that spans two pages answers the bytes up to the first page's end; the caller asks
// again for the rest, and the whole file comes back byte for byte whatever the length asked.
TEST_P(NfxService, AReadStopsAtAPagesEnd)
{
    const File f = nfx_test::MakeFile(600000, 5);
    nfx->SetNetFileInfo(f.Info());
    Put(f);
    constexpr uint64_t PAGE = jxq::itfc::KVStore::PAGE_SIZE;
    std::string out(8192, '\0');
    EXPECT_EQ(nfx->Download(f.hash, PAGE - 1024, 4096, out.data()), 1024);
    EXPECT_EQ(out.substr(0, 1024), f.plain.substr(PAGE - 1024, 1024));
    EXPECT_EQ(nfx->Download(f.hash, PAGE, 4096, out.data()), 4096);
    EXPECT_EQ(out.substr(0, 4096), f.plain.substr(PAGE, 4096));
    EXPECT_EQ(nfx->Download(f.hash, 599040, 4096, out.data()), 960) << "the file's end";
    for(uint64_t length : {uint64_t(4096), uint64_t(65536), uint64_t(PAGE), uint64_t(1) << 20})
        EXPECT_TRUE(ReadAll(f, length) == f.plain) << length;
}

// A thread keeps the page it read for its next read of that page; after a change through the
// service (Delete, then other bytes under the hash; a new store), and on another core's file
// exchange, it reads the store as it is now.
TEST_P(NfxService, AReadAfterAChangeSeesTheStoreAsItIsNow)
{
    const File f = nfx_test::MakeFile(5000, 30), g = nfx_test::MakeFile(5000, 31);
    const auto f_info = f.Info();
    // g's bytes under f's hash, and the info that deciphers them.
    const auto g_info = jxq::NetFileInfo::Create(f.swarm, f.hash, g.key, 5000, "g");
    std::vector<char> g_bytes(g.stored.begin(), g.stored.end());
    std::string out(8192, '\0');
    auto read = [&](jxq::NetFileX& exchange)
    {
        int64_t n = exchange.Download(f.hash, 1024, 4096, out.data());
        return n > 0 ? out.substr(0, size_t(n)) : std::to_string(n);
    };
    nfx->SetNetFileInfo(f_info);
    Put(f);
    ASSERT_EQ(read(*nfx), f.plain.substr(1024, 4096));
    nfx->Delete(f.hash);
    EXPECT_EQ(read(*nfx), "0") << "deleted";
    nfx->Set(f.hash, g_bytes);
    nfx->SetNetFileInfo(g_info);
    EXPECT_EQ(read(*nfx), g.plain.substr(1024, 4096)) << "other bytes";

    nfx->Term();
    ASSERT_TRUE(nfx->Init(Factory()));
    EXPECT_EQ(read(*nfx), "0") << "a new, empty store";
    nfx->SetNetFileInfo(f_info);
    Put(f);
    EXPECT_EQ(read(*nfx), f.plain.substr(1024, 4096));

    jxq::NetworkServiceCore& other = net.AddCore(net.AddHost({"10.0.0.2/24"}));
    jxq::itfc::StorageFactory* other_factory = jxq::AllocateMemoryStorageFactory();
    ASSERT_TRUE(other.Start("b", 5000, {}, jxq::NETSVC_GDP | jxq::NETSVC_SMB));
    jxq::NetFileX& other_nfx = *other.GetNetFileX();
    ASSERT_TRUE(other_nfx.Init(other_factory));
    other_nfx.SetNetFileInfo(g_info);
    other_nfx.Set(f.hash, g_bytes);
    EXPECT_EQ(read(other_nfx), g.plain.substr(1024, 4096)) << "another exchange's store";
    EXPECT_EQ(read(*nfx), f.plain.substr(1024, 4096));
    other.Stop();
    other_factory->Release();
}

// The reference cipher is the openssl program's, with the publisher's padding.
TEST_P(NfxService, AFileEncipheredByOpensslReadsBack)
{
    const std::string plain = gdp_test::Item(300001, 6), key = gdp_test::Item(32, 7);
    const std::string stored = testing_support::OpensslEncrypt("aes-256-ecb", nfx_test::Padded(plain),
                                                               reinterpret_cast<const uint8_t*>(key.data()));
    if(stored.empty())
        GTEST_SKIP() << "no openssl program";
    jxq::HashValue k;
    std::memcpy(k.Bytes, key.data(), 32);
    const File f = nfx_test::Stored(plain, k, stored);
    nfx->SetNetFileInfo(f.Info());
    Put(f);
    rt::String whole;
    EXPECT_EQ(nfx->Get(f.hash, whole), 300001);
    EXPECT_TRUE(std::string(whole.Begin(), whole.GetLength()) == plain);
    EXPECT_TRUE(ReadAll(f, 65536) == plain);
}

// Not stored: the file is requested from the cloud with its text and probed for, persistently;
// State follows it from nobody fetching to the cloud alone to the gossip download's share.
TEST_P(NfxService, AFileNotHereIsRequestedAndItsStateFollowsTheFetch)
{
    const File f = nfx_test::MakeFile(5000, 8);
    nfx->SetNetFileInfo(f.Info("episode/7.ts"));
    EXPECT_EQ(nfx->State(f.hash), -1);
    std::string out(8192, '\0');
    EXPECT_EQ(nfx->Download(f.hash, 0, 4096, out.data()), 0);
    ASSERT_EQ(cloud.Count("download"), 1u);
    const jxq::GdpOptions o = cloud.calls[0].options;
    EXPECT_EQ(o.MaxSize, 0x2000000u);
    EXPECT_EQ(o.MinSize, 0u);
    EXPECT_EQ(o.Priority, 255);
    EXPECT_EQ(o.Flags, jxq::GDP_PERSISTENT);
    EXPECT_TRUE(gdp->DownloadTaskExist(f.hash, jxq::NFX_HINT)) << "probed for in the swarm";
    EXPECT_EQ(nfx->State(f.hash), 0) << "only the cloud fetches it";
    rt::String whole;
    EXPECT_EQ(nfx->Get(f.hash, whole), 0);

    // The cloud announces it: the gossip download's share from then on.
    ASSERT_TRUE(gdp->_Add_Cloud_DownloadTask(f.hash, jxq::NFX_HINT, o, uint32_t(f.stored.size())));
    EXPECT_EQ(nfx->State(f.hash), 0);
    const std::string copy = nfx_test::CloudCopy(f.stored);
    ASSERT_TRUE(gdp->_OnRecv_Cloud_DataContent(f.hash, jxq::NFX_HINT,
                                               reinterpret_cast<const uint8_t*>(copy.data()), 2048, 0));
    EXPECT_EQ(nfx->State(f.hash), 2048 * 1000 / 5008);
}

// A file being assembled is read from its received pieces: consecutive ones from the offset,
// the scrambled first piece set right; a gap answers 0 and requests the file.
TEST_P(NfxService, AFileBeingAssembledIsReadFromItsReceivedPieces)
{
    const File f = nfx_test::MakeFile(5000, 9);
    nfx->SetNetFileInfo(f.Info());
    ASSERT_TRUE(gdp->_Add_Cloud_DownloadTask(f.hash, jxq::NFX_HINT, NetFileX::NFX_REQUEST_OPTIONS,
                                             uint32_t(f.stored.size())));
    const std::string copy = nfx_test::CloudCopy(f.stored);
    const auto* bytes = reinterpret_cast<const uint8_t*>(copy.data());
    ASSERT_TRUE(gdp->_OnRecv_Cloud_DataContent(f.hash, jxq::NFX_HINT, bytes, 3072, 0));
    ASSERT_TRUE(gdp->_OnRecv_Cloud_DataContent(f.hash, jxq::NFX_HINT, bytes + 4096, 912, 4096));
    std::string out(8192, '\0');
    EXPECT_EQ(nfx->Download(f.hash, 0, 2048, out.data()), 2048);
    EXPECT_EQ(out.substr(0, 2048), f.plain.substr(0, 2048));
    EXPECT_EQ(nfx->Download(f.hash, 1024, 8192, out.data()), 2048) << "up to the gap";
    EXPECT_EQ(out.substr(0, 2048), f.plain.substr(1024, 2048));
    EXPECT_EQ(nfx->Download(f.hash, 4096, 4096, out.data()), 904) << "the last piece, cut to the size";
    EXPECT_EQ(out.substr(0, 904), f.plain.substr(4096));
    EXPECT_EQ(cloud.Count("download"), 0u);
    EXPECT_EQ(nfx->Download(f.hash, 3072, 1024, out.data()), 0);
    EXPECT_EQ(cloud.Count("download"), 0u) << "a task exists: the cloud is not asked again";
}

// A cloud that announces a length which is not a multiple of 16 gives a last piece that does not
// decipher whole: it is read to its last whole block.
TEST_P(NfxService, AnUnfinishedSliceDeciphersToItsLastWholeBlock)
{
    const File f = nfx_test::MakeFile(2000, 10);
    nfx->SetNetFileInfo(f.Info());
    const std::string wrong = f.stored + "12345";
    ASSERT_TRUE(gdp->_Add_Cloud_DownloadTask(f.hash, jxq::NFX_HINT, NetFileX::NFX_REQUEST_OPTIONS,
                                             uint32_t(wrong.size())));
    const std::string copy = nfx_test::CloudCopy(wrong);
    ASSERT_TRUE(gdp->_OnRecv_Cloud_DataContent(
        f.hash, jxq::NFX_HINT, reinterpret_cast<const uint8_t*>(copy.data()) + 1024, 981, 1024));
    std::string out(2048, '\x55');
    EXPECT_EQ(nfx->Download(f.hash, 1024, 1024, out.data()), 976);
    EXPECT_EQ(out.substr(0, 976), f.plain.substr(1024));
    EXPECT_EQ(out[976], '\x55');
}

// The one instantiation of the suite, for this file's tests and the store's.
INSTANTIATE_TEST_SUITE_P(Stores, NfxService,
                         ::testing::Values(nfx_test::Backing::MEMORY, nfx_test::Backing::ROCKS),
                         nfx_test::BackingName);
} // namespace
