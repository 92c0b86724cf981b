// The send path on the fabric: plain and masked datagrams, as a bare socket sees their bytes and
// as a core's receivers see their flags.
#include "qmx_net/src/held_sends.h"
#include "qmx_net/src/mlt/mlt_outgoing_packet_synthesizer.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/packet_masking.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/fabric/recorders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
using fabric::Endpoint;

constexpr uint16_t CORE_PORT = 5000, RAW_PORT = 6000;

uint32_t KeyIn(const std::string& datagram)
{
    uint32_t key = 0;
    for(int i = 0; i < 4; i++)
        key |= uint32_t(uint8_t(datagram[2 + i])) << (8 * i);
    return key;
}

std::string Unmasked(std::string datagram)
{
    bool address_keyed = datagram[0] == 0x12;
    size_t prefix = address_keyed ? 6 : 2;
    std::string x = datagram.substr(prefix);
    uint32_t key = address_keyed ? KeyIn(datagram) : jxq::MaskingLengthKey(uint32_t(x.size()));
    jxq::MaskBytes(reinterpret_cast<uint8_t*>(x.data()), uint32_t(x.size()), key);
    return x;
}

class Send : public ::testing::Test
{
protected:
    fabric::Fabric net{7};
    fabric::Host& a = net.AddHost({"10.0.0.1/24", "fd00::1"});
    fabric::Host& b = net.AddHost({"10.0.0.2/24", "fd00::2"});
    jxq::NetworkServiceCore& ca = net.AddCore(a);
    jxq::NetworkServiceCore& cb = net.AddCore(b);
    fabric::RawSocket raw{*b.Seam().transport};
    fabric::RawSocket raw6{*b.Seam().transport};
    fabric::PacketRecorder at_b;

    void SetUp() override
    {
        ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_HOB));
        ASSERT_TRUE(cb.Start("b", CORE_PORT, {}, 0));
        at_b.BindTo(cb, 'd');
        ASSERT_TRUE(raw.Open(AF_INET, RAW_PORT));
        ASSERT_TRUE(raw6.Open(AF_INET6, RAW_PORT));
    }
    // Sends a fresh copy of the text from A (the core masks in place).
    bool SendFromA(const std::string& text, const jxq::NetworkAddress& to, uint32_t flags)
    {
        std::string buffer = std::string(6, '\0') + text;
        return ca._Send(buffer.data() + 6, uint32_t(text.size()), to, flags);
    }
    std::vector<std::string> RawReceived(fabric::RawSocket& s)
    {
        net.Deliver(10);
        std::vector<std::string> out;
        for(const auto& d : s.Received())
            out.push_back(d.bytes);
        return out;
    }
};

TEST_F(Send, LengthKeyedWhileTheExternalEndpointIsUnknown)
{
    ASSERT_TRUE(SendFromA("dabcd", Endpoint("10.0.0.2", RAW_PORT), jxq::PSF_MASKED));
    auto got = RawReceived(raw);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 7u);
    EXPECT_EQ(got[0].substr(0, 2), "\x30\x2C");
    EXPECT_EQ(Unmasked(got[0]), "dabcd");

    ASSERT_TRUE(SendFromA("dabcd", Endpoint("10.0.0.2", CORE_PORT), jxq::PSF_MASKED));
    net.Deliver(10);
    ASSERT_EQ(at_b.Packets().size(), 1u);
    EXPECT_EQ(at_b.Packets()[0].bytes, "dabcd");
    EXPECT_EQ(at_b.Packets()[0].flags, uint32_t(jxq::PRF_MASKED));
}

TEST_F(Send, AddressKeyedWithTheExternalEndpoint)
{
    jxq::NetworkAddress own = Endpoint("10.0.0.1", CORE_PORT);
    ca._SetUPnPExternalAddress(own.v4);
    ASSERT_TRUE(SendFromA("dabcd", Endpoint("10.0.0.2", RAW_PORT), jxq::PSF_MASKED));
    auto got = RawReceived(raw);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 11u);
    EXPECT_EQ(got[0].substr(0, 2), "\x12\x44");
    EXPECT_EQ(KeyIn(got[0]), own.GetAddressSignature());
    EXPECT_EQ(Unmasked(got[0]), "dabcd");

    // Seen coming from that very endpoint: masked by the sender.
    ASSERT_TRUE(SendFromA("dabcd", Endpoint("10.0.0.2", CORE_PORT), jxq::PSF_MASKED));
    // A stale idea of its own endpoint: masked, but not by the sender's address.
    ca._SetUPnPExternalAddress(Endpoint("10.0.0.1", CORE_PORT + 99).v4);
    ASSERT_TRUE(SendFromA("dabcd", Endpoint("10.0.0.2", CORE_PORT), jxq::PSF_MASKED));
    net.Deliver(10);
    auto packets = at_b.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].flags, uint32_t(jxq::PRF_MASKED | jxq::PRF_MASKED_BY_SENDER));
    EXPECT_EQ(packets[1].flags, uint32_t(jxq::PRF_MASKED));
    EXPECT_EQ(packets[1].bytes, "dabcd");
}

TEST_F(Send, IPv6EndpointQualifiesWithAnAddressAndAPort)
{
    struct Case
    {
        jxq::NetworkAddress own;
        uint8_t first;
    } cases[] = {
        {Endpoint("fd00::1", CORE_PORT + 1), 0x12},
        {Endpoint("fd00::1", 0), 0x30},
        {Endpoint("::", CORE_PORT + 1), 0x30},
    };
    for(const Case& c : cases)
    {
        ca._SetUPnPExternalAddressV6(c.own.v6);
        ASSERT_TRUE(SendFromA("dv6", Endpoint("fd00::2", RAW_PORT), jxq::PSF_MASKED));
    }
    auto got = RawReceived(raw6);
    ASSERT_EQ(got.size(), 3u);
    for(size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ(uint8_t(got[i][0]), cases[i].first) << i;
        EXPECT_EQ(Unmasked(got[i]), "dv6") << i;
    }
    EXPECT_EQ(KeyIn(got[0]), cases[0].own.GetAddressSignature());
}

TEST_F(Send, PlainThenMasked)
{
    ASSERT_TRUE(SendFromA("dtwo", Endpoint("10.0.0.2", RAW_PORT), jxq::PSF_PLAIN_AND_MASKED));
    auto got = RawReceived(raw);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "dtwo");
    EXPECT_EQ(Unmasked(got[1]), "dtwo");
}

TEST_F(Send, WithoutMaskedSendingEverythingGoesPlain)
{
    for(uint32_t flags : {uint32_t(jxq::PSF_MASKED), uint32_t(jxq::PSF_PLAIN_AND_MASKED), 0x600u})
    {
        std::string buffer = "dplain";
        ASSERT_TRUE(cb._Send(buffer.data(), 6, Endpoint("10.0.0.2", RAW_PORT), flags));
    }
    EXPECT_EQ(RawReceived(raw), (std::vector<std::string>{"dplain", "dplain", "dplain"}));
}

TEST_F(Send, Refusals)
{
    char data[8] = "dx";
    jxq::NetworkAddress odd = Endpoint("10.0.0.2", RAW_PORT);
    odd.Type = 7;
    EXPECT_FALSE(ca._Send(data, 2, jxq::NetworkAddress(), 0));
    EXPECT_FALSE(ca._Send(data, 2, odd, 0));
    EXPECT_FALSE(ca._Send(data, 0, Endpoint("10.0.0.2", RAW_PORT), 0));
    EXPECT_EQ(net.Counters(a, b).sent, 0u);
}

// One datagram to a list of both families: every destination but the skipped one and those of no
// family, each once, counted as they went.
TEST_F(Send, ToEachOfAList)
{
    jxq::NetworkAddress odd = Endpoint("10.0.0.2", RAW_PORT);
    odd.Type = 7;
    const jxq::NetworkAddress skip = Endpoint("10.0.0.2", CORE_PORT);
    const jxq::NetworkAddress to[] = {Endpoint("10.0.0.2", RAW_PORT),
                                      Endpoint("fd00::2", RAW_PORT),
                                      jxq::NetworkAddress(),
                                      skip,
                                      odd,
                                      Endpoint("10.0.0.2", RAW_PORT),
                                      Endpoint("fd00::2", RAW_PORT),
                                      Endpoint("fd00::2", RAW_PORT)};
    char data[] = "deach";
    EXPECT_EQ(ca._SendToEach(data, 5, to, 8, &skip), 5u);
    EXPECT_EQ(RawReceived(raw), (std::vector<std::string>{"deach", "deach"}));
    EXPECT_EQ(RawReceived(raw6), (std::vector<std::string>{"deach", "deach", "deach"}));
    EXPECT_EQ(at_b.Packets().size(), 0u); // the skipped core
    EXPECT_EQ(ca._SendToEach(data, 0, to, 8, nullptr), 0u);
    EXPECT_EQ(std::string(data), "deach"); // a plain send leaves the bytes
}

// A masked send on a socket that is not open fails, and says so.
TEST_F(Send, FailuresAreReported)
{
    a.ipv6 = false;
    ca.Stop();
    ASSERT_TRUE(ca.Start("a", CORE_PORT, {}, jxq::NETSVC_HOB));
    ASSERT_FALSE(ca.IsIPv6Open());
    for(uint32_t flags : {0u, uint32_t(jxq::PSF_MASKED), uint32_t(jxq::PSF_PLAIN_AND_MASKED)})
        EXPECT_FALSE(SendFromA("dv6", Endpoint("fd00::2", RAW_PORT), flags)) << flags;
    EXPECT_TRUE(SendFromA("dv4", Endpoint("10.0.0.2", RAW_PORT), jxq::PSF_MASKED));
}

TEST_F(Send, RelayedSendingNeedsItsRoom)
{
    const jxq::NetworkAddress relay = Endpoint("10.0.0.2", RAW_PORT), to4 = Endpoint("10.0.0.9", 9),
                              to6 = Endpoint("fd00::9", 9);
    jxq::PacketBuf<16, 0> no_front;
    no_front.Append("dz", 2);
    EXPECT_FALSE(ca.Send(no_front, to4, relay, 0));
    jxq::PacketBuf<8, 1> short_back;
    short_back.Append("dz", 2);
    EXPECT_FALSE(ca.Send(short_back, to6, relay, 0)); // 18 bytes needed behind
    EXPECT_TRUE(ca.Send(short_back, to4, relay, 0));  // 6 fit
    EXPECT_EQ(short_back.GetLength(), 9u);
    jxq::PacketBuf<64, 6> masked;
    masked.Append("dz", 2);
    EXPECT_FALSE(ca.Send(masked, to4, relay, jxq::PSF_MASKED)); // the masked form needs 6 more in front
    EXPECT_FALSE(ca.Send(masked, jxq::NetworkAddress(), relay, 0));
    EXPECT_EQ(masked.GetLength(), 2u);
    ASSERT_TRUE(ca.Send(masked, to6, relay, 0));
    EXPECT_EQ(masked.GetLength(), 21u); // '}', the packet, 18 bytes of destination
    EXPECT_EQ(masked.Data()[0], '}');

    auto got = RawReceived(raw);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], ">dz" + std::string(reinterpret_cast<const char*>(to4.Bytes), 6));
    EXPECT_EQ(got[1], "}dz" + std::string(reinterpret_cast<const char*>(to6.Bytes), 18));
}

// Held sends: what a batch holds leaves at its close, or before a send it does not hold, so each
// destination sees the order the sends were made in (the masked ones as they are sent).
TEST_F(Send, HeldDatagramsLeaveInTheOrderTheyWereMade)
{
    const jxq::NetworkAddress to4 = Endpoint("10.0.0.2", RAW_PORT), to6 = Endpoint("fd00::2", RAW_PORT);
    std::vector<std::string> expected4, expected6;
    {
        jxq::HeldSends batch(ca);
        ASSERT_TRUE(batch.IsHolding());
        EXPECT_FALSE(jxq::HeldSends(ca).IsHolding()) << "one batch per thread";
        for(uint32_t i = 0; i < 150; i++)
        {
            std::string text = "d" + std::to_string(i);
            bool held = i % 13 != 0, v6 = i % 29 == 5, masked = i % 31 == 7;
            jxq::HeldSends::HoldNext(held);
            ASSERT_TRUE(SendFromA(text, v6 ? to6 : to4, masked ? uint32_t(jxq::PSF_MASKED) : 0u)) << i;
            (v6 ? expected6 : expected4).push_back(text);
        }
        jxq::HeldSends::HoldNext(true);
        ASSERT_TRUE(SendFromA("d-last", to4, 0));
        expected4.push_back("d-last");
        EXPECT_LT(RawReceived(raw).size(), expected4.size()) << "the last ones are still held";
        EXPECT_EQ(batch.Close(), 0u);
    }
    auto got4 = RawReceived(raw);
    for(std::string& d : got4)
        if(d[0] != 'd')
            d = Unmasked(d);
    EXPECT_EQ(got4, expected4);
    auto got6 = RawReceived(raw6);
    for(std::string& d : got6)
        if(d[0] != 'd')
            d = Unmasked(d);
    EXPECT_EQ(got6, expected6);
}

// A failing send of held datagrams: it and the ones held after it never went, Close says how many;
// from then on the core refuses this thread's sends until the batch closes.
TEST_F(Send, AFailedHeldDatagramTakesTheRestAndRefusesSendsUntilClose)
{
    const jxq::NetworkAddress to = Endpoint("10.0.0.2", RAW_PORT);
    constexpr uint32_t COUNT = 70; // a flush when the 65th comes, one at the close
    std::vector<std::string> before;
    for(uint32_t fail_at : {0u, 10u, 63u, 64u, 69u})
    {
        uint32_t sends = 0;
        net.send_error = [&](const fabric::Host& from)
        { return &from == &a && sends++ == fail_at ? ENOBUFS : 0; };
        jxq::HeldSends batch(ca);
        uint32_t answered = 0;
        for(uint32_t i = 0; i < COUNT; i++)
        {
            jxq::HeldSends::HoldNext(true);
            answered += SendFromA("d" + std::to_string(i), to, 0);
        }
        // Taken: all up to the failing flush; refused: all after it.
        EXPECT_EQ(answered, fail_at < 64 ? 64u : COUNT) << fail_at;
        EXPECT_EQ(batch.Close(), answered - fail_at) << fail_at;
        if(fail_at < 64)
        {
            EXPECT_EQ(sends, fail_at + 1) << "nothing tried after the failure";
        }
        std::vector<std::string> expected = before;
        for(uint32_t i = 0; i < fail_at; i++)
            expected.push_back("d" + std::to_string(i));
        EXPECT_EQ(before = RawReceived(raw), expected) << fail_at;
        net.send_error = nullptr;
    }
    // Refused while failed, whatever the send; a closed batch refuses nothing.
    net.send_error = [&](const fabric::Host& from) { return &from == &a ? ENOBUFS : 0; };
    {
        jxq::HeldSends batch(ca);
        jxq::HeldSends::HoldNext(true);
        ASSERT_TRUE(SendFromA("dheld", to, 0));
        EXPECT_FALSE(SendFromA("dplain", to, 0)) << "the held one goes first, and fails";
        net.send_error = nullptr;
        EXPECT_FALSE(SendFromA("dplain", to, 0));
        EXPECT_FALSE(SendFromA("dmasked", to, jxq::PSF_MASKED));
        jxq::HeldSends::HoldNext(true);
        EXPECT_FALSE(SendFromA("dheld", to, 0));
        const jxq::NetworkAddress list[] = {to};
        EXPECT_EQ(ca._SendToEach("deach", 5, list, 1, nullptr), 0u);
        std::string other = "dother core";
        EXPECT_TRUE(cb._Send(other.data(), uint32_t(other.size()), to, 0)) << "only this core's batch";
        EXPECT_EQ(batch.Close(), 1u);
    }
    EXPECT_TRUE(SendFromA("dafter", to, 0));
    before.push_back("dother core");
    before.push_back("dafter");
    EXPECT_EQ(RawReceived(raw), before);
}
// Tunnel packets built in the clear and sealed on their way (the bulk's path) leave with the bytes
// of packets sealed one by one: held or not, masked or not, across a flush of a full batch, with
// two tunnels' keys in one batch. A seal that cannot be applied keeps its datagram, and the held
// ones after it, from leaving.
class SealedSends : public Send
{
protected:
    std::mt19937 random{57};
    sec::DataBlock<32, true> keys[2];
    sec::DataBlock<32, false> uid;
    std::vector<uint8_t> data = std::vector<uint8_t>(1289);

    void SetUp() override
    {
        Send::SetUp();
        for(auto* block : {keys[0].Bytes, keys[1].Bytes, uid.Bytes})
            for(uint32_t i = 0; i < 32; i++)
                block[i] = uint8_t(random());
    }
    // Packet i: its tunnel data and seed are its own, its key alternates in runs of 25.
    jxq::MLT_OutgoingPacketSynthesizer Packet(uint32_t i)
    {
        for(uint8_t& b : data)
            b = uint8_t(random());
        jxq::MLT_OutgoingPacketSynthesizer s;
        s.SetHeader(1, 2, 3, 4, 5, 6);
        s.SetQosData(i, 0, 0);
        s.SetTunnelData(data.data(), uint16_t(17 + i * 9 % 1272));
        return s;
    }
    const sec::DataBlock<32, true>& KeyOf(uint32_t i) const { return keys[i / 25 % 2]; }
};

// In a batch and outside any: a send that no batch holds still applies its seal.
TEST_F(SealedSends, LeaveAsIfSealedOneByOne)
{
    const jxq::NetworkAddress to = Endpoint("10.0.0.2", RAW_PORT);
    std::vector<std::string> expected; // the raw socket keeps what both rounds sent
    for(bool batched : {true, false})
    {
        {
            std::optional<jxq::HeldSends> batch;
            if(batched)
                batch.emplace(ca);
            for(uint32_t i = 0; i < 150; i++)
            {
                jxq::MLT_OutgoingPacketSynthesizer s = Packet(i);
                jxq::PacketBuf<2016, 32> one, clear;
                ASSERT_TRUE(s.SynthesizePacket(one, KeyOf(i), uid, i * 7919));
                expected.emplace_back(reinterpret_cast<const char*>(one.Data()), one.GetLength());
                jxq::HeldSeal seal;
                ASSERT_TRUE(s.SynthesizeUnsealed(clear, KeyOf(i), uid, i * 7919, seal));
                bool masked = i % 31 == 7;
                jxq::HeldSends::HoldNext(batched && i % 13 != 0);
                jxq::HeldSends::SealNext(&seal);
                ASSERT_TRUE(
                    ca._Send(clear.Data(), clear.GetLength(), to, masked ? uint32_t(jxq::PSF_MASKED) : 0u))
                    << i;
                jxq::HeldSends::SealNext(nullptr);
            }
            if(batched)
            {
                EXPECT_EQ(batch->Close(), 0u);
            }
        }
        auto got = RawReceived(raw);
        for(std::string& d : got)
            if(uint8_t(d[0]) != uint8_t(expected[0][0]))
                d = Unmasked(d);
        ASSERT_EQ(got.size(), expected.size()) << "batched " << batched;
        for(size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i], expected[i]) << "packet " << i << ", batched " << batched;
    }
}

TEST_F(SealedSends, ASealThatCannotBeAppliedKeepsItsDatagram)
{
    const jxq::NetworkAddress to = Endpoint("10.0.0.2", RAW_PORT);
    auto send = [&](uint32_t i, bool hold, bool broken)
    {
        jxq::PacketBuf<2016, 32> clear;
        jxq::HeldSeal seal;
        EXPECT_TRUE(Packet(i).SynthesizeUnsealed(clear, KeyOf(i), uid, i, seal));
        if(broken)
            seal.cipher_len -= 8;
        jxq::HeldSends::HoldNext(hold);
        jxq::HeldSends::SealNext(&seal);
        bool sent = ca._Send(clear.Data(), clear.GetLength(), to, 0);
        jxq::HeldSends::SealNext(nullptr);
        return sent;
    };
    EXPECT_FALSE(send(0, false, true)) << "not held: refused at once";
    {
        jxq::HeldSends batch(ca);
        for(uint32_t i = 1; i <= 10; i++)
            EXPECT_TRUE(send(i, true, i == 4)) << i;
        EXPECT_EQ(batch.Close(), 7u) << "the broken one and the six held after it";
    }
    EXPECT_EQ(RawReceived(raw).size(), 3u);
    EXPECT_TRUE(send(11, false, false));
    EXPECT_EQ(RawReceived(raw).size(), 4u);
}
} // namespace
