/*
 * Compares the bytes that MrcCloudPacketAssembler produces with CBOR written out by hand, and
 * checks how CborItemPtr counts references to libcbor items. A package is an object used in a
 * fixed order: construct it with its start and end, add packets, call Finalize, then read the
 * results, because the header at the front carries the count of packets behind it. Status
 * responses need no such object, as static calls build or save them. The last fixture works in a
 * temporary folder because those files are saved under a relative name.
 */
#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/cbor_item_ptr.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
#include "tests/qmx_net/src/mrc/cloud_package_bytes.h"
#include "tests/qmx_net/src/mrc/relay_messages.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using jxq::MrcCloudPacketAssembler;
using mrc_test::Bytes;
using mrc_test::Cat;
using mrc_test::Text;

// Tag 1003, a map of 2 or 3 pairs, "v" 1 and "status" both at 32-bit width.
Bytes Head(uint8_t pairs, Bytes status)
{
    // 0xD9 announces a two-byte tag, and 0x03EB is 1003. 0x1A gives a number four bytes even when
    // it is small, so version 1 is 1A 00 00 00 01 and this part is 23 bytes long for every status.
    return Cat(
        {{0xD9, 0x03, 0xEB, pairs, 0x61, 'v', 0x1A, 0, 0, 0, 1, 0x66}, Text("status"), {0x1A}, status});
}

TEST(MrcCloudPacketAssembler, AStatusResponseHasItsFixedWidthsAndItsTextOnlyWhenThereIsOne)
{
    struct Case
    {
        uint32_t status;
        std::string message;
        Bytes bytes;
    };
    const Bytes message_key = Cat({{0x67}, Text("message")});
    // The message ends at its first NUL, whatever length the string reports: the five bytes of the
    // third case give the text "ab" with head 0x62. A string that begins with NUL counts as empty,
    // so its map has two pairs and no message key.
    const Case cases[] = {
        {404, "Not Found", Cat({Head(0xA3, {0, 0, 0x01, 0x94}), message_key, {0x69}, Text("Not Found")})},
        {200, "", Head(0xA2, {0, 0, 0, 200})},
        {0, std::string("ab\0cd", 5), Cat({Head(0xA3, {0, 0, 0, 0}), message_key, {0x62}, Text("ab")})},
        {0xFFFFFFFF, std::string("\0x", 2), Head(0xA2, {0xFF, 0xFF, 0xFF, 0xFF})},
        // A text of 24 bytes or more takes a length byte of its own.
        {7, std::string(24, 'z'),
         Cat({Head(0xA3, {0, 0, 0, 7}), message_key, {0x78, 24}, Text(std::string(24, 'z'))})},
    };
    for(const Case& c : cases)
        EXPECT_EQ(MrcCloudPacketAssembler::BuildStatusResponse(c.status, c.message), c.bytes)
            << c.status << " " << testing::PrintToString(c.message);
}

TEST(MrcCloudPacketAssembler, APackageIsItsHeaderAndPacketsWithTheirSizesCountHashAndName)
{
    // 100, 200 and 2132 bytes: byte-string heads of 2, 2 and 3 bytes.
    const mrc_test::RelayMessage small = mrc_test::MakeMessage({1000, {}, 2, 1, 1, 2, false});
    const mrc_test::RelayMessage middle = mrc_test::MakeMessage({2000, {}, 2, 2, 1, 2, false, 6, 12});
    const mrc_test::RelayMessage large = mrc_test::MakeMessage({3000, {}, 2, 3, 1, 2, false, 127, 8});
    // The expected heads below depend on these sizes: 100 and 200 fit the single length byte after
    // 0x58, while 2132 is 0x0854 and needs the two bytes after 0x59.
    ASSERT_EQ(small.bytes.size(), 100u);
    ASSERT_EQ(middle.bytes.size(), 200u);
    ASSERT_EQ(large.bytes.size(), 2132u);

    MrcCloudPacketAssembler package(1699999200, 1700002800);
    for(const auto* m : {&small, &middle, &large})
        package.AddPacket(m->Get());
    package.Finalize();
    std::string file;
    package.GetFileData(file);

    EXPECT_EQ(package.GetFileName(), "mrc_main_swarm_msg_1699999200_1700002800.pkg");
    EXPECT_EQ(package.GetCount(), 3u);
    // The messages alone, 100 + 200 + 2132, without their tags and heads.
    EXPECT_EQ(package.GetPacketsSize(), 2432u);
    // The header takes 50 bytes, and each message adds a three-byte tag and its head: 100 + 5, 200
    // + 5 and 2132 + 6, in all 2498.
    EXPECT_EQ(file.size(), 50u + 105 + 205 + 2138);
    EXPECT_EQ(package.GetFileSize(), file.size());
    const Bytes expected = Cat({mrc_test::HeaderBytes(1, 1699999200, 1700002800, 3),
                                {0xD9, 0x03, 0xEA, 0x58, 100},
                                small.bytes,
                                {0xD9, 0x03, 0xEA, 0x58, 200},
                                middle.bytes,
                                {0xD9, 0x03, 0xEA, 0x59, 0x08, 0x54},
                                large.bytes});
    EXPECT_EQ(Bytes(file.begin(), file.end()), expected);
    // The hash covers the whole file, header included, exactly as GetFileData hands it out.
    jxq::HashValue hash;
    ASSERT_TRUE(ext::ipp::Sha256(file.data(), file.size(), hash.Bytes));
    EXPECT_EQ(package.GetFileHash(), hash);
}

TEST(MrcCloudPacketAssembler, AnEmptyPackageIsAHeaderWithCountZero)
{
    MrcCloudPacketAssembler package(3600, 7200);
    package.Finalize();
    std::string file;
    package.GetFileData(file);
    EXPECT_EQ(Bytes(file.begin(), file.end()), mrc_test::HeaderBytes(1, 3600, 7200, 0));
    EXPECT_EQ(package.GetCount(), 0u);
}

// Under the leak checker: every reference taken is given back once.
TEST(CborItemPtr, CopiesShareTheItemAndMovesHandItOver)
{
    // The pointer adopts the one reference that cbor_build_uint32 returns and adds none, which is
    // why a single copy brings the count to 2 and not 3.
    jxq::CborItemPtr a(cbor_build_uint32(5));
    {
        jxq::CborItemPtr copy = a;
        EXPECT_EQ(copy.Get(), a.Get());
        EXPECT_EQ(cbor_refcount(a.Get()), 2u);
    }
    EXPECT_EQ(cbor_refcount(a.Get()), 1u);
    jxq::CborItemPtr b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(cbor_refcount(b.Get()), 1u);
    jxq::CborItemPtr c(cbor_build_uint32(6));
    c = b; // the old item of c is dropped
    EXPECT_EQ(cbor_refcount(b.Get()), 2u);
    c.Reset();
    EXPECT_FALSE(c);
    // Release gives the reference to the caller without dropping it, so the raw pointer has to be
    // given back by hand at the end.
    cbor_item_t* raw = b.Release();
    EXPECT_FALSE(b);
    EXPECT_EQ(cbor_get_uint32(raw), 5u);
    cbor_decref(&raw);
}

// Runs in the folder, as the files go to the current directory.
class StatusResponseFile : public testing::Test
{
protected:
    testing_support::TempFolder tmp;
    // Read while the fixture is constructed, before SetUp changes the directory. TearDown runs
    // before the members are destroyed, so the process has left the folder by the time tmp goes.
    std::filesystem::path was = std::filesystem::current_path();
    void SetUp() override { std::filesystem::current_path(tmp.path); }
    void TearDown() override { std::filesystem::current_path(was); }
    static Bytes Read(const std::string& name)
    {
        // A file that cannot be opened reads as no bytes, so a missing response shows up as a
        // failed comparison.
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StatusResponseFile, TheSwarmWritesTheResponseUnderItsStatusAndReportsAFailedSave)
{
    ASSERT_TRUE(jxq::MrcMessageRelaySwarm::CreateCborStatus(404, "Not Found"));
    EXPECT_EQ(Read("status_response_404.cbor"),
              MrcCloudPacketAssembler::BuildStatusResponse(404, "Not Found"));
    // The same status gives the same name, so this replaces the 41 bytes written above with 23; a
    // file that was not truncated would keep the old tail.
    ASSERT_TRUE(MrcCloudPacketAssembler::CreateStatusResponseFile(404, ""));
    EXPECT_EQ(Read("status_response_404.cbor"), MrcCloudPacketAssembler::BuildStatusResponse(404, ""));
    // A directory in the file's place: nothing is written and the caller hears of it.
    std::filesystem::create_directory("status_response_500.cbor");
    EXPECT_FALSE(MrcCloudPacketAssembler::CreateStatusResponseFile(500, "x"));
    EXPECT_TRUE(std::filesystem::is_directory("status_response_500.cbor"));
}
} // namespace
