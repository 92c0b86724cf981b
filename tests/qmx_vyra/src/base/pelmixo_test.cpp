// The partner chat's pseudo contact, profile, pictures and its two JSON conversions.
#include "qmx_vyra/src/base/pelmixo.h"

#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/crc.h"
#include "qmx_vyra/src/base/pelmixo_pictures.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using osn::Pelmixo;
using osn::PelmixoProfile;

std::string Text(const osn_cstr& s) { return std::string(s.text, s.length); }

// Takes over the buffer: the bytes are copied out and the original is released with osn_free. Call
// it once for each returned osn_cdata, because a second call on the same one would free it twice.
std::string Taken(osn_cdata data)
{
    std::string bytes(reinterpret_cast<const char*>(data.data), data.length);
    osn_free(const_cast<uint8_t*>(data.data));
    return bytes;
}

// Uses the library's own encoder, so expected texts and parser input share one Base64 form,
// padding included ("data" gives "ZGF0YQ==").
std::string Base64(const std::string& bytes)
{
    rt::String out;
    EXPECT_TRUE(os::Base64Encode(rt::String_Ref(bytes.data(), bytes.size()), out));
    return std::string(out.Begin(), out.GetLength());
}

// Builds the outer JSON that ParseMessage reads. The defaults give a complete message; with_id =
// false leaves out one required member so that the refusal can be tested.
std::string Bridge(const std::string& content, const std::string& sender = "Ann",
                   const std::string& peer = "p1", bool with_id = true)
{
    nlohmann::ordered_json j;
    j["content"] = content;
    j["timestamp"] = 1700000000000ull;
    j["sender"] = sender;
    j["senderPeerID"] = peer;
    if(with_id)
        j["id"] = "m1";
    return j.dump();
}

struct Parsed
{
    bool ok;
    uint32_t checksum = 0;
    uint64_t timestamp = 0;
    std::string content, greeting;
};

// Gathers ParseMessage's output arguments in one value. The strings are copied whatever the
// answer, so a test has to look at ok before it trusts the other fields.
Parsed Parse(const std::string& json)
{
    Parsed p;
    rt::String content, greeting;
    p.ok = Pelmixo::ParseMessage(rt::String_Ref(json.data(), json.size()), p.checksum, p.timestamp, content,
                                 greeting);
    p.content.assign(content.Begin(), content.GetLength());
    p.greeting.assign(greeting.Begin(), greeting.GetLength());
    return p;
}

TEST(PartnerContact, TheFixedRecordAndProfile)
{
    const osn_contact_info& r = Pelmixo::Get();
    // Compares addresses, not contents: two calls have to return the same record.
    EXPECT_EQ(&Pelmixo::Get(), &r);
    EXPECT_EQ(Text(r.address), "Quorvel-Pelmixo--Quorvel-Pelmixo");
    EXPECT_EQ(Text(r.name), "Quorvel x Pelmixo");
    EXPECT_EQ(Text(r.display_name), "Quorvel x Pelmixo");
    EXPECT_EQ(int(r.gender), -3);
    EXPECT_EQ(int(r.location), 0);
    EXPECT_EQ(int(r.relationship), 0x0180);
    EXPECT_EQ(int(r.social_flag), 0);
    EXPECT_EQ(
        Taken(PelmixoProfile::Profile()),
        R"({"name":"Quorvel x Pelmixo","gender":-3,"announcement":"","description":"","community_flag":2})");
}

TEST(PartnerContact, PicturesInTheirBlobOrder)
{
    const auto& blobs = osn::_details::Blobs::Pelmixo();
    // Blob 0 is the partner's picture and blob 1 the user's own. The own picture also serves as
    // the wallpaper, and index 2 is past the end and loads as empty, so swapping the blobs would
    // swap the faces in the chat.
    const std::string peer(blobs[0].begin(), blobs[0].end()), own(blobs[1].begin(), blobs[1].end());
    EXPECT_EQ(Taken(PelmixoProfile::PeerAvatar()), peer);
    EXPECT_EQ(Taken(PelmixoProfile::Avatar()), own);
    EXPECT_EQ(Taken(PelmixoProfile::Wallpaper()), own);
    rt::String loaded = PelmixoProfile::LoadImage(0);
    EXPECT_EQ(std::string(loaded.Begin(), loaded.GetLength()), peer);
    EXPECT_TRUE(PelmixoProfile::LoadImage(2).IsEmpty());
}

TEST(PartnerMessages, APlainMessageGetsAPlaceholderGreetingOfTheSendersName)
{
    const Parsed p = Parse(Bridge("hello there", "Ann"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.content, "hello there");
    EXPECT_EQ(p.timestamp, 1700000000000ull);
    // 72 is the fixed 69 bytes plus the 3 of "Ann". The layout checked below is 32 bytes of 0xFF,
    // the total length in byte 32, 32 more bytes of 0xFF, four zeros at 65 to 68, then the name
    // from 69.
    ASSERT_EQ(p.greeting.size(), 72u);
    EXPECT_EQ(uint8_t(p.greeting[32]), 72);
    EXPECT_EQ(p.greeting.substr(0, 32), std::string(32, char(0xFF)));
    EXPECT_EQ(p.greeting.substr(33, 32), std::string(32, char(0xFF)));
    EXPECT_EQ(p.greeting.substr(65, 4), std::string(4, '\0'));
    EXPECT_EQ(p.greeting.substr(69), "Ann");
    EXPECT_TRUE(Pelmixo::IsPlaceholderGreeting(reinterpret_cast<const uint8_t*>(p.greeting.data()),
                                               p.greeting.size()));
    // A long name is cut to 64 bytes.
    const Parsed longer = Parse(Bridge("x", std::string(100, 'n')));
    // With the name cut to 64 bytes the total is 133, which still fits the single length byte at
    // offset 32.
    EXPECT_EQ(longer.greeting.size(), 69u + 64u);
}

TEST(PartnerMessages, AnInnerMessageFromAnotherDeviceCarriesItsContentAndGreeting)
{
    // The shortest greeting with a true length byte: 69 bytes, no name. The filler is 7 and not
    // 0xFF, so it can't pass for a placeholder.
    std::string greeting(69, char(7));
    greeting[32] = 69;
    nlohmann::ordered_json inner;
    inner["timestamp"] = 42;
    inner["content"] = Base64("the payload");
    inner["greeting"] = Base64(greeting);
    inner["senderID"] = "x";
    // The inner object travels as text inside the outer "content". When it is accepted, its
    // timestamp 42 replaces the outer 1700000000000.
    const Parsed p = Parse(Bridge(inner.dump()));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.timestamp, 42u);
    EXPECT_EQ(p.content, "the payload");
    EXPECT_EQ(p.greeting, greeting);
    EXPECT_FALSE(Pelmixo::IsPlaceholderGreeting(reinterpret_cast<const uint8_t*>(p.greeting.data()),
                                                p.greeting.size()));

    // A greeting that does not hold its length byte's bytes makes it a plain message.
    for(const std::string& bad : {greeting.substr(0, 60), std::string(20, char(1)), greeting + "x"})
    {
        // In turn: 60 bytes where byte 32 says 69, 20 bytes that end before byte 32, and 70 bytes
        // where it says 69.
        inner["greeting"] = Base64(bad);
        const Parsed plain = Parse(Bridge(inner.dump()));
        ASSERT_TRUE(plain.ok);
        // The fallback shows the inner JSON text itself as the content, with the outer timestamp
        // and a placeholder made from "Ann" (69 + 3 = 72).
        EXPECT_EQ(plain.content, inner.dump());
        EXPECT_EQ(plain.greeting.size(), 72u);
        EXPECT_EQ(plain.timestamp, 1700000000000ull);
    }
}

TEST(PartnerMessages, OuterFieldsAreRequiredAndTheChecksumNamesThePeer)
{
    EXPECT_FALSE(Parse(Bridge("hi", "Ann", "p1", false)).ok); // no "id"
    EXPECT_FALSE(Parse("[1,2]").ok);
    // Types count as well as presence: here the content is a number, and in the next line the
    // timestamp is negative.
    EXPECT_FALSE(Parse(R"({"content":5,"timestamp":1,"sender":"a","senderPeerID":"b","id":"c"})").ok);
    EXPECT_FALSE(Parse(R"({"content":"x","timestamp":-1,"sender":"a","senderPeerID":"b","id":"c"})").ok);
    const Parsed one = Parse(Bridge("same", "Ann", "p1")), two = Parse(Bridge("same", "Ann", "p2"));
    EXPECT_NE(one.checksum, two.checksum);
    // The checksum is a CRC-32 started at 0 over the eight timestamp bytes in memory order,
    // followed by the peer ID. The content takes no part in it.
    std::string summed(8, '\0');
    const uint64_t time = 1700000000000ull;
    std::memcpy(summed.data(), &time, 8);
    summed += "p1";
    EXPECT_EQ(one.checksum, os::crc32(summed.data(), summed.size(), 0));
}

TEST(PartnerMessages, NewContentWrapsTheUsersGreetingOrRefuses)
{
    // These three bytes are the "AQID" in the expected JSON.
    const std::vector<uint8_t> greeting = {1, 2, 3};
    const std::string request =
        R"({"version":1,"type":2,"ttl":3,"timestamp":99,"senderID":"me","payload":")" + Base64("data") +
        R"("})";
    rt::String out = Pelmixo::NewContent(rt::String_Ref(request.data(), request.size()), greeting);
    // The text is compared whole, so member order counts. The payload is passed on still in
    // Base64, under the name "content", while version, type and ttl are dropped, although a
    // request without ttl is refused below.
    EXPECT_EQ(std::string(out.Begin(), out.GetLength()),
              R"({"content":")" + Base64("data") + R"(","senderID":"me","greeting":"AQID","timestamp":99})");
    const std::string refused[] = {
        R"({"version":1,"type":2,"timestamp":99,"senderID":"me","payload":"ZGF0YQ=="})",            // no ttl
        R"({"version":1,"type":2,"ttl":3,"timestamp":99,"senderID":"me","payload":"not base64!"})", // bad
                                                                                                    // payload
        R"({"version":1,"type":"2","ttl":3,"timestamp":99,"senderID":"me","payload":"ZGF0YQ=="})",  // a text
        "nonsense",
    };
    // A refusal is an empty string and not an error code, so a caller has to test for emptiness
    // before sending.
    for(const std::string& r : refused)
        EXPECT_TRUE(Pelmixo::NewContent(rt::String_Ref(r.data(), r.size()), greeting).IsEmpty()) << r;
}
} // namespace
