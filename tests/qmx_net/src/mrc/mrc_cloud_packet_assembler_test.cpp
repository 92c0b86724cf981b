#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"

#include "qmx_net/src/mrc/cbor_item_ptr.h"
#include "qmx_net/src/mrc/mrc_swarm.h"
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
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for(const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Tag 1003, a map of 2 or 3 pairs, "v" 1 and "status" both at 32-bit width.
Bytes Head(uint8_t pairs, Bytes status)
{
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

// Under the leak checker: every reference taken is given back once.
TEST(CborItemPtr, CopiesShareTheItemAndMovesHandItOver)
{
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
    std::filesystem::path was = std::filesystem::current_path();
    void SetUp() override { std::filesystem::current_path(tmp.path); }
    void TearDown() override { std::filesystem::current_path(was); }
    static Bytes Read(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StatusResponseFile, TheSwarmWritesTheResponseUnderItsStatusAndReportsAFailedSave)
{
    ASSERT_TRUE(jxq::MrcMessageRelaySwarm::CreateCborStatus(404, "Not Found"));
    EXPECT_EQ(Read("status_response_404.cbor"),
              MrcCloudPacketAssembler::BuildStatusResponse(404, "Not Found"));
    ASSERT_TRUE(MrcCloudPacketAssembler::CreateStatusResponseFile(404, ""));
    EXPECT_EQ(Read("status_response_404.cbor"), MrcCloudPacketAssembler::BuildStatusResponse(404, ""));
    // A directory in the file's place: nothing is written and the caller hears of it.
    std::filesystem::create_directory("status_response_500.cbor");
    EXPECT_FALSE(MrcCloudPacketAssembler::CreateStatusResponseFile(500, "x"));
    EXPECT_TRUE(std::filesystem::is_directory("status_response_500.cbor"));
}
} // namespace
