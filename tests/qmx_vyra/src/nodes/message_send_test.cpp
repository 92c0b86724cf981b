// The node's sends by recipient and type: A's text reaches B through the C call and through
// send_text, communities get a message of their own in their swarm, the discovery contact is a
// recipient only of discovery messages, and a feed's new post goes only to a feed the user owns.
#include "qmx_vyra/src/nodes/lib_api_message.h"
#include "qmx_vyra/src/nodes/message_send.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace road_testing;
using MessageSendOnFabric = TwoUsersOnFabric;

osn_variant TextVariant(const osn::SmartContent& content)
{
    osn_variant variant = {};
    variant.type = osne_variant_content;
    variant.content = &content.Get();
    return variant;
}

TEST_F(MessageSendOnFabric, ATextFromAReachesBThroughTheSendCallAndSendText)
{
    SignInBoth();
    const osn::SmartContent text{rt::String_Ref("by variant")};
    const osn_variant variant = TextVariant(text);
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, variant), 1);
    net.Run(2000);
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, "by variant"}}));

    const std::string words = "by send_text";
    EXPECT_TRUE(osn::osn_msg::send_text(*a.node, &b_in_a, 1, 1, ACTION_CHAT, -1,
                                        osn_cstr{uint32_t(words.size()), words.data()}, 0, nullptr));
    net.Run(2000);
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, words}}));
    EXPECT_EQ(History(a_in_b), 2u);

    // A link travels as its kind-29 content.
    osn_variant link = {};
    link.type = osne_variant_link;
    link.link.text = osn_cstr{4, "look"};
    link.link.link = osn_cstr{10, "https://q/"};
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, link), 1);
    net.Run(2000);
    const std::vector<Seen> seen = pages.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].text.find("look"), std::string::npos);
    EXPECT_NE(seen[0].text.find("https://q/"), std::string::npos);
}

// Nothing sent is no success: send_text and the sum say so.
TEST_F(MessageSendOnFabric, NothingSentIsNotASuccess)
{
    SignInBoth();
    const std::string words = "to nobody";
    const osn_contact unknown = 0x7000;
    EXPECT_FALSE(osn::osn_msg::send_text(*a.node, &unknown, 1, 1, ACTION_CHAT, -1,
                                         osn_cstr{uint32_t(words.size()), words.data()}, 0, nullptr));
    const osn::SmartContent text{rt::String_Ref("x")};
    const osn_variant variant = TextVariant(text);
    EXPECT_LT(a.node->MessageSendVariant(&unknown, 1, 1, ACTION_CHAT, -1, variant), 1);
}

TEST_F(MessageSendOnFabric, TheCallChecksTheTypeAndTheDiscoveryContact)
{
    SignInBoth();
    const osn::SmartContent text{rt::String_Ref("x")};
    osn_variant variant = TextVariant(text);
    for(uint8_t type : {uint8_t(0), uint8_t(11), uint8_t(255)})
    {
        variant.type = type;
        EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, variant), -1) << int(type);
    }
    variant.type = osne_variant_content;
    // A content variant without its content misses a field.
    osn_variant empty_content = variant;
    empty_content.content = nullptr;
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, empty_content), -2);
    // So does a content of length 0, or of a kind that names no content.
    const osn::SmartContent nothing{rt::String_Ref("")};
    empty_content.content = &nothing.Get();
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, empty_content), -2);
    std::string odd(sizeof(osn_content) + 1, '\0');
    odd[0] = char(osne_mime_kinds), odd[1] = 1;
    empty_content.content = reinterpret_cast<const osn_content*>(odd.data());
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, empty_content), -2);

    // The discovery contact ends a chat's send at once, whatever was sent before it.
    const osn_contact with_discovery[] = {b_in_a, osn::CONTACT_SYSTEM_COMMUNITY};
    EXPECT_EQ(a.node->MessageSendVariant(with_discovery, 2, 1, ACTION_CHAT, -1, variant), 0);
    net.Run(2000);
    EXPECT_TRUE(pages.Take().empty());

    // Through the C call; a null variant is type 0.
    osn_contact to = b_in_a;
    const osn_contact_list list{1, &to};
    EXPECT_EQ(osn_message_send_variant(&list, 1, ACTION_CHAT, -1, &variant, nullptr), 0) << "no node started";
    EXPECT_EQ(osn_message_send_variant(&list, 1, ACTION_CHAT, -1, nullptr, nullptr), 0);
}

struct Announcements final : osn::NodeDiscovery
{
    std::vector<osn_contact> announced;
    void AnnounceCommunity(osn_contact community) override { announced.push_back(community); }
};

// A community gets a message of its own, which the relay takes (a list must start with a user);
// the persons of the list share the other.
TEST_F(MessageSendOnFabric, ACommunityGetsAMessageOfItsOwnAndThePersonsTheRest)
{
    SignInBoth();
    Announcements discovery;
    a.node->SetDiscovery(&discovery);
    const osn_contact community =
        osn_contact(a.node->GetContacts()
                        ._InsertContact(vyra_testing::MakeCommunity(*a.node, 0x60, false, false))
                        ->Handle);
    const osn::SmartContent text{rt::String_Ref("to all")};
    const osn_variant variant = TextVariant(text);
    const osn_contact to[] = {community, b_in_a};
    EXPECT_EQ(a.node->MessageSendVariant(to, 2, 1, ACTION_CHAT, -1, variant), 2);
    EXPECT_EQ(discovery.announced, std::vector<osn_contact>{community});
    net.Run(2000);
    EXPECT_EQ(pages.Take(), (std::vector<Seen>{{a_in_b, a_in_b, "to all"}}));

    // A like of a post in a feed is not announced.
    const osn_contact feed = osn_contact(
        a.node->GetContacts()._InsertContact(vyra_testing::MakeCommunity(*a.node, 0x63, true, true))->Handle);
    discovery.announced.clear();
    EXPECT_EQ(a.node->MessageSendVariant(&feed, 1, 3, 4100, -1, variant), 1);
    EXPECT_TRUE(discovery.announced.empty());
    a.node->SetDiscovery(nullptr);
}

TEST_F(MessageSendOnFabric, AFeedsNewPostGoesOnlyToAFeedTheUserOwns)
{
    SignInBoth();
    osn::Contacts& book = a.node->GetContacts();
    const osn_contact owned =
        osn_contact(book._InsertContact(vyra_testing::MakeCommunity(*a.node, 0x61, true, true))->Handle);
    const osn_contact followed =
        osn_contact(book._InsertContact(vyra_testing::MakeCommunity(*a.node, 0x62, false, true))->Handle);
    const osn::SmartContent text{rt::String_Ref("post")};
    osn_variant variant = TextVariant(text);
    EXPECT_EQ(a.node->MessageSendVariant(&followed, 1, 1, ACTION_CHAT, -1, variant), 0);
    EXPECT_EQ(a.node->MessageSendVariant(&owned, 1, 1, ACTION_CHAT, -1, variant), 1);
    // A comment quotes the post and may go to any feed.
    const osn_media_quote quote = {};
    variant.quote = &quote;
    EXPECT_EQ(a.node->MessageSendVariant(&followed, 1, 1, ACTION_CHAT, -1, variant), 1);
}
} // namespace

namespace
{
// A body in memory goes as a file content whose body and preview the relay's media store keeps.
TEST_F(MessageSendOnFabric, ABlobIsSentAsAFileContentReferringToItsStoredBodies)
{
    SignInBoth();
    const std::string body(5000, 'b'), preview(300, 'p'), description = R"({"name":"notes.bin"})";
    osn_variant variant = {};
    variant.type = osne_variant_blob;
    variant.blob.blob = {uint32_t(body.size()), reinterpret_cast<const uint8_t*>(body.data())};
    variant.blob.description = {uint32_t(description.size()), description.data()};
    variant.blob.preview_width = 64, variant.blob.preview_height = 48;
    variant.blob.preview = {uint32_t(preview.size()), reinterpret_cast<const uint8_t*>(preview.data())};
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, variant), 1);
    net.Run(2000);
    const std::vector<Seen> seen = pages.Take();
    ASSERT_EQ(seen.size(), 1u);
    std::string expected(1, '\x01');
    const uint64_t size = body.size();
    expected.append(reinterpret_cast<const char*>(&size), 8);
    expected += '\x00'; // the body's offload index
    const uint32_t length = uint32_t(description.size());
    expected.append(reinterpret_cast<const char*>(&length), 4);
    expected += description;
    expected += std::string("\x07\x40\x00\x30\x00\x01", 6); // webp, 64 x 48, offload index 1
    EXPECT_EQ(seen[0].text, expected);

    // Without its description, or its body, a blob misses a field.
    osn_variant missing = variant;
    missing.blob.description = {0, nullptr};
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, missing), -2);
    missing = variant;
    missing.blob.blob = {0, nullptr};
    EXPECT_EQ(a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, missing), -2);
    EXPECT_TRUE(osn::_details::should_silent(4096));
    EXPECT_FALSE(osn::_details::should_silent(4097));
}
} // namespace
