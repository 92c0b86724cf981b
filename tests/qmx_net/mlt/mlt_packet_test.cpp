// The tunnel packet: building, checking, deciphering, against bytes assembled here.
#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/crc.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "qmx_net/src/mlt/mlt_plain_body_buffer.h"
#include "tests/support/openssl_enc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using jxq::MLT_IncomingPacketParser;
using jxq::MLT_OutgoingPacketSynthesizer;
using jxq::MLT_Packet;
using Bytes = std::vector<uint8_t>;
using Key = sec::DataBlock<32, true>;
using Uid = sec::DataBlock<32, false>;
using Buf = jxq::PacketBuf<2016, 32>;

// Fills a 32-byte block with rising values, so a swapped or shifted byte shows: Block<Key>(0x40)
// holds 0x40 to 0x5F.
template <typename BLOCK> BLOCK Block(uint8_t first)
{
    BLOCK b;
    for(uint32_t i = 0; i < 32; i++)
        b.Bytes[i] = uint8_t(first + i);
    return b;
}
const Key KEY = Block<Key>(0x40);
const Uid UID = Block<Uid>(0x90);

std::string Hex(const uint8_t* p, size_t n) { return testing_support::HexOf(p, n); }

// Appends the value in memory order, so on a little-endian machine 0x11223344 becomes 44 33 22 11.
// Callers name T because a plain literal would be an int and take 4 bytes, even for a 2-byte
// field.
template <typename T> void Put(Bytes& b, T v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof(T));
}

Bytes PacketBytes(const jxq::Packet& p) { return Bytes(p.Data(), p.Data() + p.GetLength()); }

// The ciphertext as the openssl command makes it; empty when the command is missing.
Bytes OpensslEncrypt(const Bytes& plain, const Key& key, const uint8_t iv[16])
{
    const std::string out = testing_support::OpensslEncrypt(
        "aes-256-cbc", std::string(plain.begin(), plain.end()), key.Bytes, iv);
    return Bytes(out.begin(), out.end());
}

// Every field set, so each lands where the layout says.
TEST(MltPacket, FixedPacketEqualsBytesAssembledByHand)
{
    const std::string connection = "conn";
    const std::string data = "tunnel-data!";
    MLT_OutgoingPacketSynthesizer s;
    // The arguments are destination tunnel, receiver link, connection data and its length, app id,
    // sender session, receiver session, sender tunnel and sender link. Destination, connection
    // data and app id travel in the clear; the others are enciphered.
    s.SetHeaderWithConnectionData(0x11223344, 0x55667788, connection.data(), uint16_t(connection.size()), 7,
                                  0x0102030405060708ull, 0x1112131415161718ull, 0x21222324, 0x31323334);
    s.SetRequestHeartbeatReplyFlag();
    s.SetQosData(9, 8, 0xF0E0D0C0B0A09080ull);
    s.SetTunnelData(data.data(), uint16_t(data.size()));
    Buf packet;
    // A fixed seed fixes the initialization vector and so the whole ciphertext, which makes a
    // byte-for-byte comparison possible.
    const uint32_t seed = 0xCAFEF00D;
    ASSERT_TRUE(s.SynthesizePacket(packet, KEY, UID, seed));

    Bytes plain;
    // The plain length counts itself: 2 for this field, 16 for the sessions, 1 for the flags and
    // 12 for three ids make 31; the link-quality block adds 16, giving 47, and the data 12, giving
    // 59.
    Put<uint16_t>(plain, 47 + 12);
    Put<uint64_t>(plain, 0x0102030405060708ull);
    Put<uint64_t>(plain, 0x1112131415161718ull);
    // Bit 1 announces the link-quality block, 2 the tunnel data and 4 the wish for a heartbeat
    // reply.
    plain.push_back(1 | 2 | 4);
    Put<uint32_t>(plain, 0x21222324);
    Put<uint32_t>(plain, 0x31323334);
    // The receiver link is the second argument of the setter but comes after both sender ids in
    // the body.
    Put<uint32_t>(plain, 0x55667788);
    Put<uint32_t>(plain, 9);
    Put<uint32_t>(plain, 8);
    Put<uint64_t>(plain, 0xF0E0D0C0B0A09080ull);
    plain.insert(plain.end(), data.begin(), data.end());
    // 59 bytes are filled with zeros to 64, the next multiple of the 16-byte cipher block. The
    // padding is enciphered but not counted in the plain length.
    plain.resize(64, 0);
    sec::_details::CipherInitVec<16> iv;
    // The vector is derived from the 4-byte seed, which travels in the clear before the
    // ciphertext, so the receiver can derive it again.
    iv.Init(seed);
    Bytes cipher = OpensslEncrypt(plain, KEY, reinterpret_cast<const uint8_t*>(iv.DWords));
    if(cipher.empty())
        GTEST_SKIP() << "the openssl command is not available";

    // Kind 61, the connection flag, two reserved zero bytes and four zeros where the checksum
    // goes. The checksum is computed with its own field at zero, so it can be written only after
    // everything else is in place.
    Bytes expected = {61, 1, 0, 0, 0, 0, 0, 0};
    Put<uint32_t>(expected, 0x11223344);
    Put<uint16_t>(expected, uint16_t(connection.size()));
    expected.push_back(7);
    expected.insert(expected.end(), connection.begin(), connection.end());
    Put<uint32_t>(expected, seed);
    expected.insert(expected.end(), cipher.begin(), cipher.end());
    // The checksum runs over the whole packet, and its result is the starting value for a second
    // run over the tunnel UID. The UID is thereby covered without being among the bytes sent.
    uint32_t crc = os::crc32c(UID.Bytes, 32, os::crc32c(expected.data(), expected.size(), 0));
    std::memcpy(expected.data() + 4, &crc, 4);
    EXPECT_EQ(Hex(packet.Data(), packet.GetLength()), Hex(expected.data(), expected.size()));
}

struct RoundTrip
{
    const char* name;
    bool connection;
    // Separate from the flag above because connection data may be present with length 0, which
    // differs from having none.
    uint16_t connection_len;
    bool qos, heartbeat;
    const char* data; // null: none
};

TEST(MltPacket, RoundTripsWithEachOptionalPart)
{
    const std::string conn_bytes = "0123456789";
    RoundTrip cases[] = {
        {"bare", false, 0, false, false, nullptr},
        {"connection", true, 10, false, false, nullptr},
        {"empty connection", true, 0, false, false, nullptr},
        {"qos", false, 0, true, false, nullptr},
        {"data", false, 0, false, false, "hello"},
        {"heartbeat", false, 0, false, true, nullptr},
        {"all", true, 10, true, true, "hello again"},
    };
    for(const RoundTrip& k : cases)
    {
        MLT_OutgoingPacketSynthesizer s;
        if(k.connection)
            s.SetHeaderWithConnectionData(5, 6, conn_bytes.data(), k.connection_len, 200, 100, 200, 7, 8);
        else
            s.SetHeader(5, 6, 100, 200, 7, 8);
        if(k.qos)
            s.SetQosData(1, 2, 3);
        if(k.heartbeat)
            s.SetRequestHeartbeatReplyFlag();
        if(k.data)
            s.SetTunnelData(k.data, uint16_t(std::strlen(k.data)));
        Buf packet;
        // No seed is passed here; the parser takes whatever seed was used from the packet itself.
        ASSERT_TRUE(s.SynthesizePacket(packet, KEY, UID)) << k.name;

        // The constructor checks the outer header only. Destination, app id and connection data
        // can be read at once, while the plain header, link-quality block and tunnel data need a
        // successful ParseBody first.
        MLT_IncomingPacketParser p(packet.Data(), uint16_t(packet.GetLength()));
        ASSERT_TRUE(p.IsValid()) << k.name;
        EXPECT_TRUE(p.VerifyCrcWithTunnelUID(UID)) << k.name;
        EXPECT_EQ(p.GetDestinationTunnelId(), 5u);
        EXPECT_EQ(p.HasConnectionData(), k.connection) << k.name;
        EXPECT_EQ(p.GetConnectionDataLen(), k.connection_len) << k.name;
        if(k.connection)
        {
            EXPECT_EQ(p.GetAppId(), 200) << k.name;
            // Empty connection data gives a null pointer although HasConnectionData is true, so
            // callers must test the flag and not the pointer.
            EXPECT_EQ(p.GetConnectionData() == nullptr, k.connection_len == 0) << k.name;
            if(k.connection_len)
            {
                EXPECT_EQ(std::string((const char*)p.GetConnectionData(), k.connection_len), conn_bytes);
            }
        }
        ASSERT_TRUE(p.ParseBody(KEY)) << k.name;
        const MLT_Packet::PKT_PLAIN_HEADER* h = p.GetPlainHeader();
        EXPECT_EQ(h->senderSessionId, 100u);
        EXPECT_EQ(h->receiverSessionId, 200u);
        EXPECT_EQ(h->senderTunnelId, 7u);
        EXPECT_EQ(h->senderLinkId, 8u);
        EXPECT_EQ(h->receiverLinkId, 6u);
        EXPECT_EQ(bool(h->flags & MLT_Packet::BODY_HEARTBEAT_REPLY_WANTED), k.heartbeat) << k.name;
        ASSERT_EQ(p.GetQosData() != nullptr, k.qos) << k.name;
        if(k.qos)
        {
            EXPECT_EQ(p.GetQosData()->receiptBitmap, 3u);
        }
        ASSERT_EQ(p.GetTunnelData() != nullptr, k.data != nullptr) << k.name;
        if(k.data)
        {
            EXPECT_EQ(std::string((const char*)p.GetTunnelData(), p.GetTunnelDataLen()), k.data);
        }
        // The same parser has just parsed with the right key. A failed second attempt must also
        // drop the earlier result, or a caller could read a stale header.
        EXPECT_FALSE(p.ParseBody(Block<Key>(0x41))) << "another key, " << k.name;
        EXPECT_EQ(p.GetPlainHeader(), nullptr);
    }
}

TEST(MltPacket, OuterHeaderRejections)
{
    // The smallest valid packet is 12 bytes: kind, flags, two reserved bytes, a 4-byte checksum
    // and a 4-byte destination. Each case below spoils one thing.
    Bytes good = {61, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"7 bytes", Bytes(good.begin(), good.begin() + 7)},
        {"8 bytes, no destination", Bytes(good.begin(), good.begin() + 8)},
        {"another kind", {62, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"reserved byte 2", {61, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"reserved byte 3", {61, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"connection flag, 14 bytes", {61, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}},
        {"connection data past the end", {61, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 9, 'x'}},
        {"connection length near 65535", {61, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 9}},
    };
    // The connection flag needs 15 bytes, for a 2-byte length and the app id. The 0xFFFF case
    // guards the width of the sum: 15 + 65535 = 65550 would wrap to 14 in 16 bits and seem to fit
    // the 15 bytes there. After a refusal the accessors must return null or 0, and the checksum
    // and body calls must fail.
    for(const Case& k : cases)
    {
        MLT_IncomingPacketParser p(k.bytes.data(), uint16_t(k.bytes.size()));
        EXPECT_FALSE(p.IsValid()) << k.name;
        EXPECT_EQ(p.GetBody(), nullptr) << k.name;
        EXPECT_EQ(p.GetBodyLen(), 0) << k.name;
        EXPECT_EQ(p.GetConnectionData(), nullptr) << k.name;
        EXPECT_EQ(p.GetConnectionDataLen(), 0) << k.name;
        EXPECT_FALSE(p.VerifyCrcWithTunnelUID(UID)) << k.name;
        EXPECT_FALSE(p.ParseBody(KEY)) << k.name;
    }
    // The other flag bits are ignored; connection data that ends the datagram leaves an empty body.
    Bytes other_flags = good;
    // 0xFE sets every flag bit except the connection bit, so no connection fields are expected.
    other_flags[1] = 0xFE;
    EXPECT_TRUE(MLT_IncomingPacketParser(other_flags.data(), uint16_t(other_flags.size())).IsValid());
    // 12 + 2 + 1 bytes with connection length 0 and app id 42. The header is valid although
    // nothing follows it, so IsValid does not promise a body that parses.
    Bytes empty_connection = {61, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 42};
    MLT_IncomingPacketParser p(empty_connection.data(), uint16_t(empty_connection.size()));
    ASSERT_TRUE(p.IsValid());
    EXPECT_EQ(p.GetConnectionData(), nullptr);
    EXPECT_EQ(p.GetAppId(), 42);
    EXPECT_EQ(p.GetBodyLen(), 0);
}

// A packet with an outer header and the given plain bytes (length field included), enciphered
// whole with no padding added: `plain` must be a multiple of 16.
Bytes WithBody(const Bytes& plain, uint32_t seed = 77)
{
    // The checksum is left at zero because ParseBody does not check it; VerifyCrcWithTunnelUID is
    // a separate call.
    Bytes out = {61, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
    Put<uint32_t>(out, seed);
    sec::_details::CipherInitVec<16> iv;
    iv.Init(seed);
    // The ciphertext starts at offset 16, after the 12-byte header and the seed.
    size_t at = out.size();
    out.resize(at + plain.size());
    EXPECT_TRUE(ext::ipp::Aes256CbcEncrypt(KEY.Bytes, reinterpret_cast<const uint8_t*>(iv.DWords),
                                           plain.data(), out.data() + at, uint32_t(plain.size())));
    return out;
}

// Makes a zeroed body of `padded` bytes. The stated length is written as given, without regard to
// the real size, so that lengths that lie can be tested too.
Bytes Plain(uint16_t plain_len, uint8_t flags, size_t padded)
{
    Bytes b(padded, 0);
    std::memcpy(b.data(), &plain_len, 2);
    // Offset 18 follows the 2-byte length and two 8-byte session ids.
    b[18] = flags;
    return b;
}

// The ciphertext must be whole 16-byte blocks, and 2048 bytes pass where 2064 do not. The stated
// length must fit the ciphertext and cover the 31-byte header, or 47 with the link-quality block.
// Tunnel data is what remains, and only if its flag is set: 50 stated bytes with both flags leave
// 50 - 47 = 3. With the flag and nothing left, the pointer is still not null and the length is 0.
TEST(MltPacket, ParseBodyRules)
{
    struct Case
    {
        const char* name;
        Bytes packet;
        bool parses;
        bool qos = false, data = false;
        uint16_t data_len = 0;
    } cases[] = {
        {"seed only", Bytes{61, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4}, false},
        {"ciphertext of 2064", WithBody(Plain(31, 0, 2064)), false},
        {"ciphertext of 2048", WithBody(Plain(2048, 2, 2048)), true, false, true, 2048 - 31},
        {"ciphertext not whole blocks",
         []
         {
             Bytes b = WithBody(Plain(31, 0, 32));
             // Leaves 31 bytes of ciphertext, one short of two blocks.
             b.pop_back();
             return b;
         }(),
         false},
        {"plain length past the ciphertext", WithBody(Plain(33, 0, 32)), false},
        {"plain 30", WithBody(Plain(30, 0, 32)), false},
        {"plain 31 with tunnel data", WithBody(Plain(31, 2, 32)), true, false, true, 0},
        {"plain 40 with qos", WithBody(Plain(40, 1, 48)), false},
        {"plain 47 with qos", WithBody(Plain(47, 1, 48)), true, true, false, 0},
        {"tunnel data without its flag", WithBody(Plain(40, 0, 48)), true, false, false, 0},
        {"padding bytes beyond the plain length are ignored",
         []
         {
             Bytes b = Plain(50, 3, 64);
             // Byte 60 lies past the stated 50 but inside the 64 enciphered bytes, so it must
             // neither fail the parse nor count as data.
             b[60] = 0xAA;
             return WithBody(b);
         }(),
         true, true, true, 3},
    };
    for(const Case& k : cases)
    {
        MLT_IncomingPacketParser p(k.packet.data(), uint16_t(k.packet.size()));
        ASSERT_TRUE(p.IsValid()) << k.name;
        ASSERT_EQ(p.ParseBody(KEY), k.parses) << k.name;
        // A refused body has nothing further to compare.
        if(!k.parses)
            continue;
        EXPECT_EQ(p.GetQosData() != nullptr, k.qos) << k.name;
        EXPECT_EQ(p.GetTunnelData() != nullptr, k.data) << k.name;
        EXPECT_EQ(p.GetTunnelDataLen(), k.data_len) << k.name;
    }
}

// A body that already fills whole blocks gets no extra one, unlike PKCS#7 padding: 48 stays 48,
// while 49 becomes 64. The plain length tells the receiver where the data ends.
TEST(MltPacket, PaddingToWholeBlocks)
{
    // Plain lengths 31 (no data), 33 (2 bytes), 48 (17), 49 (18).
    for(auto [data_len, cipher_len] : {std::pair{0, 32}, {2, 48}, {17, 48}, {18, 64}})
    {
        MLT_OutgoingPacketSynthesizer s;
        s.SetHeader(1, 2, 3, 4, 5, 6);
        Bytes data(data_len, 0xAB);
        s.SetTunnelData(data.data(), uint16_t(data_len));
        Buf packet;
        ASSERT_TRUE(s.SynthesizePacket(packet, KEY, UID));
        // 12 bytes of outer header and 4 of seed stand before the ciphertext.
        EXPECT_EQ(packet.GetLength(), 12u + 4 + cipher_len) << data_len;
        MLT_IncomingPacketParser p(packet.Data(), uint16_t(packet.GetLength()));
        ASSERT_TRUE(p.ParseBody(KEY));
        // Setting zero bytes of tunnel data is the same as setting none: the flag stays clear and
        // the receiver gets null.
        EXPECT_EQ(p.GetTunnelData() != nullptr, data_len != 0);
        EXPECT_EQ(p.GetTunnelDataLen(), data_len);
    }
}

// Without connection data the padded body takes at most 2000 bytes: 1953 bytes of tunnel data
// beside the link-quality block; with L bytes of connection data, 1997 - L rounded down to 16.
TEST(MltPacket, LargestTunnelDataThatFits)
{
    // With no connection data, 47 + 1953 = 2000 fits exactly and one more byte would pad to 2016.
    // With 5 bytes of it, 1992 remain, rounded down to 1984, and 1984 - 47 = 1937.
    struct Case
    {
        uint16_t connection_len, data_len;
        bool fits;
    } cases[] = {
        {0, 1953, true}, {0, 1954, false}, {0, 1990, false},
        {5, 1937, true}, {5, 1938, false}, {0, 2001, false},
    };
    const Bytes connection(64, 'c');
    for(const Case& k : cases)
    {
        MLT_OutgoingPacketSynthesizer s;
        if(k.connection_len)
            s.SetHeaderWithConnectionData(1, 2, connection.data(), k.connection_len, 3, 4, 5, 6, 7);
        else
            s.SetHeader(1, 2, 4, 5, 6, 7);
        s.SetQosData(0, 0, 0);
        Bytes data(k.data_len, 'd');
        s.SetTunnelData(data.data(), k.data_len);
        Buf packet;
        EXPECT_EQ(s.SynthesizePacket(packet, KEY, UID), k.fits) << k.connection_len << " " << k.data_len;
        // A refused packet must leave the buffer's length at 0, so nothing half built can be sent.
        EXPECT_EQ(packet.GetLength() != 0, k.fits);
        EXPECT_LE(packet.GetLength(), MLT_Packet::PACKET_MAX);
    }
    // Without a header call there is nothing to address the packet to, and building it fails.
    MLT_OutgoingPacketSynthesizer never_set;
    Buf packet;
    EXPECT_FALSE(never_set.SynthesizePacket(packet, KEY, UID));
}

TEST(MltPacket, AnyChangedByteOrAnotherUidFailsTheCrc)
{
    MLT_OutgoingPacketSynthesizer s;
    const std::string connection = "abc";
    s.SetHeaderWithConnectionData(1, 2, connection.data(), 3, 4, 5, 6, 7, 8);
    s.SetTunnelData("xyz", 3);
    Buf packet;
    ASSERT_TRUE(s.SynthesizePacket(packet, KEY, UID));
    Bytes bytes = PacketBytes(packet);
    // The unchanged packet must pass first, or the failures below would prove nothing.
    ASSERT_TRUE(MLT_IncomingPacketParser(bytes.data(), uint16_t(bytes.size())).VerifyCrcWithTunnelUID(UID));
    Uid other = UID;
    // One bit in the last UID byte is enough, which shows that the checksum reaches the end of the
    // UID.
    other.Bytes[31] ^= 1;
    EXPECT_FALSE(
        MLT_IncomingPacketParser(bytes.data(), uint16_t(bytes.size())).VerifyCrcWithTunnelUID(other));
    // Flips the lowest and then the highest bit of each byte, through header, checksum field,
    // connection data, seed and ciphertext. A CRC catches any single flipped bit, so these
    // failures are certain and not a matter of luck. Flips that make the outer header invalid,
    // such as in the kind byte, fail as well, because an invalid packet does not verify.
    for(size_t i = 0; i < bytes.size(); i++)
        for(uint8_t flip : {uint8_t(0x01), uint8_t(0x80)})
        {
            if(i == 2 || i == 3) // the reserved bytes make the packet invalid instead
                continue;
            Bytes changed = bytes;
            changed[i] ^= flip;
            MLT_IncomingPacketParser p(changed.data(), uint16_t(changed.size()));
            EXPECT_FALSE(p.VerifyCrcWithTunnelUID(UID)) << "byte " << i;
        }
}
} // namespace
