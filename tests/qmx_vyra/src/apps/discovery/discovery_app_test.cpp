// Discovery: announcements recorded newest first and re-sent at most every 12 hours, the weighted
// listing of public pictured communities with its gates, and the remote settings of the
// system-alert account (order lists, with the legacy exclusion list as fallback).
#include "qmx_vyra/src/apps/discovery/discovery_app.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

using namespace chats_testing;
using osn::DiscoveryApp;

namespace
{
std::string Text(const rt::String_Ref& text) { return std::string(text.Begin(), text.GetLength()); }

std::string Base32(const osn::ContactAddress& address)
{
    // A 32-byte address is 256 bits; at five bits a character that takes 52 characters (51.2
    // rounded up). The string is sized beforehand because the encoder writes straight into its
    // buffer.
    std::string text(52, '\0');
    os::Base32CrockfordEncodeLowercase(text.data(), address.Bytes, 32);
    return text;
}

// A fake node with the discovery app on it. The node is declared before the app because members
// are built in order and the app takes references to the node and its social part. The send hook
// captures this, so a World has to stay where it was built.
struct World
{
    FakeAppNode node;
    DiscoveryApp app{node, node.social};
    int announcements = 0;
    std::string announced;

    World()
    {
        // Stands in for the network: each send must be one announcement to the system community,
        // or the expectations fail. The link and the count are kept so that a test can tell a
        // suppressed announcement from a sent one.
        node.on_send = [this](const osn_contact* to, uint32_t count, osn_scenario scenario, uint16_t action,
                              uint32_t argument, const osn_variant& variant, const void*)
        {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(to[0], osn::CONTACT_SYSTEM_COMMUNITY);
            EXPECT_EQ(scenario, 2);
            EXPECT_EQ(action, 4096);
            EXPECT_EQ(argument, uint32_t(-1));
            EXPECT_EQ(variant.type, osne_variant_link);
            EXPECT_EQ(std::string(variant.link.text.text, variant.link.text.length), "DISCOVERY");
            announced.assign(variant.link.link.text, variant.link.link.length);
            announcements++;
        };
    }
    // Publishes a record under the system-alert key and address, where the app looks for its
    // remote settings. The tests use slot 101 for recommendations, 102 for the legacy exclusion
    // list and 103 for the packed order lists.
    void Setting(uint32_t slot, const std::string& value)
    {
        node.social.records->Publish(slot, osn::contact_settings::SystemAlertDataKey(),
                                     osn::contact_settings::SystemAlertAddress().Bytes, value, 1);
    }
    void Order(const std::string& json)
    {
        std::string packed;
        // The order lists travel compressed behind their length, unlike the plain text of slots
        // 101 and 102. A failed assertion here returns from this helper alone, and the calling
        // test goes on without the setting.
        ASSERT_TRUE(osn::lzma::encode_with_length(json.data(), json.size(), packed));
        Setting(103, packed);
    }
    // A community heard of: its link, its profile with the flags and, when pictured, its picture.
    std::string Community(uint8_t seed, uint16_t flags, bool pictured = true)
    {
        osn::QRLinks::Community record = {};
        const osn::ContactAddress address = FakeAppNode::AddressOf(seed);
        std::memcpy(record.Address, address.Bytes, 32);
        // The link and the published records must agree on address and data key, so both come from
        // the seed. Different seeds thus give separate communities, while the secret is the same
        // for all of them.
        std::memset(record.DataKey, seed, 32);
        std::memset(record.Secret, 0x5E, 32);
        record.Flags = flags;
        rt::String link;
        osn::QRLinks::Compose(osne_qrlink_community_entry, &record, sizeof(record), link);
        jxq::PublicKey key;
        std::memcpy(key.Bytes, record.DataKey, 32);
        // The flags go into the profile as a decimal number: 0x12 gives {"community_flag":18}.
        node.social.records->Publish(1, key, address.Bytes,
                                     "{\"community_flag\":" + std::to_string(flags) + "}", 1);
        // Bit 0x10 decides the picture's slot: flags 0x12 put it in slot 3, while 0x02 and 0x22
        // put it in slot 2.
        if(pictured)
            node.social.records->Publish(flags & 0x10 ? 3 : 2, key, address.Bytes, "picture", 1);
        return std::string(link.Begin(), link.GetLength());
    }
    MessageBlock Announcement(const std::string& link_text, int64_t time)
    {
        MessageSpec spec;
        spec.app = 2, spec.action = 4096, spec.timestamp = time, spec.kind = osne_mime_text_and_link;
        const std::string text = "DISCOVERY";
        // The payload is two 32-bit lengths, then the text and the link with nothing between them.
        // "DISCOVERY" makes the first length 9, so the link starts at byte 8 + 9 = 17.
        const uint32_t lengths[2] = {uint32_t(text.size()), uint32_t(link_text.size())};
        spec.payload.assign(reinterpret_cast<const char*>(lengths), 8);
        spec.payload += text + link_text;
        spec.greeting = GreetingFrom(9);
        return Build(spec);
    }
    void Hear(const std::string& link_text, int64_t time = 1000)
    {
        // The answer is false whether or not the announcement gets recorded, so tests judge the
        // effect through Listed or through the next AnnounceCommunity.
        EXPECT_FALSE(app.OnMessage(osn::CONTACT_SYSTEM_COMMUNITY, Announcement(link_text, time)));
    }
    std::vector<std::string> Listed(bool skip_feeds = false, bool unsafe = false)
    {
        const std::string text = app.Populate(skip_feeds, unsafe);
        if(text.empty())
            return {};
        // Parsing without exceptions turns malformed JSON into a value that is not an array, so
        // the check below fails and prints the text instead of the test being thrown out of.
        const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
        EXPECT_TRUE(list.is_array()) << text;
        std::vector<std::string> out;
        for(const auto& link : list)
            out.push_back(link.get<std::string>());
        // Populate answers in random order; sorting lets tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}
} // namespace

TEST(Discovery, OnlyTheLinkOfAnAnnouncementIsKeptAndListedAsValidJson)
{
    // Text around the link with quotes, backslashes and array brackets. If any of it were copied
    // into the listing, the JSON would break or gain an element, as with "],"evil":[.
    struct Case
    {
        const char* before;
        const char* after;
    } cases[] = {{"", ""}, {"say \"hi\" \\ ", " \"],\"evil\":["}, {"\\\"", "]] \\"}};
    for(const Case& c : cases)
    {
        World w;
        const std::string link = w.Community(40, 0x02);
        w.Hear(c.before + link + c.after);
        EXPECT_EQ(w.Listed(), std::vector<std::string>{link}) << c.before;
    }
    // The extracted piece runs from the opening brackets through the closing ones, both included,
    // and a quote inside it is kept. Text with no link, or with a link that is not closed, gives
    // an empty result.
    EXPECT_EQ(Text(osn::_details::ExtractCommunityLink("no link")), "");
    EXPECT_EQ(Text(osn::_details::ExtractCommunityLink("a [[quor.cmmt.feed:x\"y]] b")),
              "[[quor.cmmt.feed:x\"y]]");
    EXPECT_EQ(Text(osn::_details::ExtractCommunityLink("[[quor.community:unended")), "");
}

TEST(Discovery, AnOlderAnnouncementChangesNothingAndANewerOneReplacesTheLink)
{
    World w;
    const std::string first = w.Community(40, 0x02);
    w.Hear(first, 2000);
    // The same community under another secret, older then newer.
    std::string relinked = first;
    osn::QRLinks::Community record;
    ASSERT_TRUE(osn::QRLinks::ParseCommunity(rt::String_Ref(first), record));
    // Changing the secret alone gives a different link to the same address, so the listing shows
    // which announcement was kept.
    std::memset(record.Secret, 0x11, 32);
    rt::String other;
    osn::QRLinks::Compose(osne_qrlink_community_entry, &record, sizeof(record), other);
    relinked.assign(other.Begin(), other.GetLength());
    w.Hear(relinked, 1000);
    EXPECT_EQ(w.Listed(), std::vector<std::string>{first});
    w.Hear(relinked, 3000);
    EXPECT_EQ(w.Listed(), std::vector<std::string>{relinked});
    // Not an announcement, or no community link: ignored.
    w.Hear("[[quor.greeting:AAAA]]", 4000);
    MessageBlock text = w.Announcement(first, 5000);
    // The link is still in the payload and the time is the newest so far; the content kind alone
    // makes this message no announcement.
    text.Get().content.kind = osne_mime_text_utf8;
    EXPECT_FALSE(w.app.OnMessage(2, text));
    EXPECT_EQ(w.Listed(), std::vector<std::string>{relinked});
}

TEST(Discovery, ACommunityHeardOfWithinTwelveHoursIsNotAnnouncedAgain)
{
    World w;
    const osn_contact mine = w.node.book.CreateCommunity("club", 0x02);
    rt::String link;
    ASSERT_TRUE(w.node.book.CreateCommunityEntryLink(mine, link));
    w.app.AnnounceCommunity(mine);
    EXPECT_EQ(w.announcements, 1);
    EXPECT_EQ(w.announced, std::string(link.Begin(), link.GetLength()));

    const int64_t now = w.node.GetNetworkTime();
    // Eleven hours is 39,600,000 ms, inside the interval, so the next call must send nothing.
    w.Hear(w.announced, now - 11 * 3'600'000);
    w.app.AnnounceCommunity(mine);
    EXPECT_EQ(w.announcements, 1);
    // Term drops what was heard. Without it the next announcement, being an hour older than the
    // recorded one, would be ignored and the interval would still hold. The new age is exactly the
    // interval, which already permits sending.
    w.app.Term();
    w.Hear(w.announced, now - DiscoveryApp::ANNOUNCE_INTERVAL_MS);
    w.app.AnnounceCommunity(mine);
    EXPECT_EQ(w.announcements, 2);
    // Neither a built-in contact nor an unknown handle leads to an announcement.
    w.app.AnnounceCommunity(osn::CONTACT_DEV_TEAM);
    w.app.AnnounceCommunity(9999);
    EXPECT_EQ(w.announcements, 2);
}

TEST(Discovery, WeightsFollowTheOrderListOwnershipAndTheByteSumRule)
{
    World w;
    const auto* mine =
        static_cast<const osn::Contact*>(w.node.book.GetContact(w.node.book.CreateCommunity("mine", 0)));
    ASSERT_NE(mine, nullptr);
    const osn::ContactAddress owned = mine->GetAddress(), zero = FakeAppNode::AddressOf(50),
                              rare = FakeAppNode::AddressOf(51), low = FakeAppNode::AddressOf(52),
                              high = FakeAppNode::AddressOf(53), plain = FakeAppNode::AddressOf(54);
    osn::ContactAddress paired = plain;
    // Only the first four bytes differ from the plain address: 200 + 55 = 255 and 0 + 255 = 255.
    // That is enough to bring the weight from 256 down to 128.
    paired.Bytes[0] = 200, paired.Bytes[1] = 55, paired.Bytes[2] = 0, paired.Bytes[3] = 255;
    // A listed 256 comes out as 16, though an unlisted community weighs 256 by default. 0, 100 and
    // 1000 pass through unchanged, but the user's own community is raised from 100 to 256. The key
    // "short" is no 52-character address and must not disturb the other entries.
    w.Order("{\"community_order\":{\"" + Base32(zero) + "\":0,\"" + Base32(rare) + "\":256,\"" + Base32(low) +
            "\":100,\"" + Base32(owned) + "\":100,\"" + Base32(high) + "\":1000,\"short\":5}}");
    ASSERT_TRUE(w.app.Init());
    struct Case
    {
        osn::ContactAddress address;
        int64_t weight;
    } cases[] = {{zero, 0}, {rare, 16}, {low, 100}, {owned, 256}, {high, 1000}, {plain, 256}, {paired, 128}};
    for(const Case& c : cases)
        EXPECT_EQ(w.app._Weight(c.address), c.weight) << Base32(c.address);
}

TEST(Discovery, AtMostTwentyAreDrawnAndFewerAreAllListedInRandomOrder)
{
    World w;
    std::vector<std::string> links;
    // Seeds 40 to 64 make 25 communities, five more than one listing may hold.
    for(uint8_t seed = 40; seed < 65; seed++)
        links.push_back(w.Community(seed, 0x02));
    for(size_t i = 0; i < 5; i++)
        w.Hear(links[i]);
    EXPECT_EQ(w.Listed(), Sorted({links.begin(), links.begin() + 5}));
    // Five links have 120 orders. Were they equally likely, twenty listings would all agree with a
    // chance of 1 in 120 to the 19th, so a single order means there is no shuffling.
    std::set<std::string> orders;
    for(int i = 0; i < 20; i++)
        orders.insert(w.app.Populate(false, false));
    EXPECT_GT(orders.size(), 1u);

    for(size_t i = 5; i < links.size(); i++)
        w.Hear(links[i]);
    const std::vector<std::string> drawn = w.Listed();
    EXPECT_EQ(drawn.size(), 20u);
    // A set drops duplicates, so twenty left means that no community was drawn twice.
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), 20u);
}

TEST(Discovery, OnlyPublicPicturedCommunitiesPassTheirFeedAndUnsafeGates)
{
    World w;
    // Bit 0x02 marks a public community, 0x10 a feed, 0x20 an unsafe one and 0x01 a dissolved one.
    // The last has good flags but no picture.
    const std::string plain = w.Community(40, 0x02), feed = w.Community(41, 0x12),
                      unsafe = w.Community(42, 0x22), dissolved = w.Community(43, 0x03),
                      closed = w.Community(44, 0x00), bare = w.Community(45, 0x02, false);
    for(const std::string& link : {plain, feed, unsafe, dissolved, closed, bare})
        w.Hear(link);
    EXPECT_EQ(w.Listed(false, false), Sorted({plain, feed}));
    EXPECT_EQ(w.Listed(true, false), Sorted({plain}));
    EXPECT_EQ(w.Listed(false, true), Sorted({plain, feed, unsafe}));

    const osn::ContactAddress hidden = FakeAppNode::AddressOf(40);
    w.app.Hide(hidden);
    EXPECT_EQ(w.Listed(), Sorted({feed}));
    w.app.Unhide(hidden);
    EXPECT_EQ(w.Listed(), Sorted({plain, feed}));
    w.app.Term();
    // With nothing to list the answer is an empty string, not an empty JSON array.
    EXPECT_EQ(w.app.Populate(false, false), "");
}

TEST(Discovery, TheOrderListsGiveTheSettingsAndTheLegacyListStandsInWhenTheyFail)
{
    World w;
    const std::string a = w.Community(40, 0x02), b = w.Community(41, 0x02);
    w.Hear(a), w.Hear(b);
    // The legacy list excludes a, but is read only while the order lists fail.
    w.Setting(102, "junk\r\n" + Base32(FakeAppNode::AddressOf(40)) + "\r\n");
    // These lists lack community_order, so the legacy list still decides about communities while
    // the other three settings are already taken from here.
    w.Order(
        R"({"webrtc_order":[{"url":"turn:a"}],"platform_order":{"max":5,"name":"x"},"cloud_order":{"on":true}})");
    EXPECT_EQ(w.Listed(), Sorted({b}));
    EXPECT_EQ(w.app.ListWebrtcServer(), R"([{"url":"turn:a"}])");
    // Parameters come back as JSON text, so a string keeps its quotes and a number is bare digits.
    EXPECT_EQ(w.app.PlatformParam("name"), "\"x\"");
    EXPECT_EQ(w.app.PlatformParam("max"), "5");
    EXPECT_EQ(w.app.PlatformParam("missing"), "");
    EXPECT_EQ(w.app.CloudConfig(), R"({"on":true})");

    // An empty community_order counts as present: the legacy list no longer applies and the first
    // community returns. The empty server list likewise replaces the earlier one.
    w.Order(R"({"community_order":{},"webrtc_order":[]})");
    EXPECT_EQ(w.Listed(), Sorted({a, b}));
    EXPECT_EQ(w.app.ListWebrtcServer(), "[]");
    // The platform parameters are gone once their list is absent, in contrast to the cloud
    // settings below.
    EXPECT_EQ(w.app.PlatformParam("name"), "");
    EXPECT_EQ(w.app.CloudConfig(), R"({"on":true})"); // kept while absent

    EXPECT_EQ(w.app.Recommend(), "");
    w.Setting(101, "[\"recommended\"]");
    EXPECT_EQ(w.app.Recommend(), "[\"recommended\"]");
}
