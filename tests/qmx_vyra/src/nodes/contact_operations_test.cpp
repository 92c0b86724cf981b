// The contact operations on a node of the datagram fabric with a signed-in user: each way of
// adding with its answers and the replays that follow a success, removal with and without
// archiving, display names, information records, listing in master mode and the probing of a
// download's sources. The relay, the communities and the file service are fakes that record what
// they are asked.
#include "qmx_vyra/src/nodes/contact_operations.h"

#include "Nubo/core/os/codec/base32.h"
#include "qmx_net/src/address_text.h"
#include "qmx_vyra/src/base/contact_group.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/node_device.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using vyra_testing::Device;
using Replayed = std::tuple<int64_t, int64_t, std::string>; // from, to, swarm ("" the main one)

class FakeRelay final : public osn::ContactRelay
{
public:
    void Replay(int64_t from, int64_t to, const jxq::DhtAddress* swarm) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        _replayed.emplace_back(from, to, swarm ? std::string(jxq::tos(*swarm).Begin()) : "");
        _changed.notify_all();
    }
    void StopReplay(const jxq::DhtAddress*) override {}
    bool SendSystemMessage(osn_contact to, const osn_content& content) override
    {
        sent.emplace_back(
            to, std::string(reinterpret_cast<const char*>(&content), sizeof(osn_content) + content.length));
        return true;
    }
    // The first n replays, once they are there.
    std::vector<Replayed> Await(size_t n)
    {
        std::unique_lock<std::mutex> hold(_lock);
        _changed.wait(hold, [&] { return _replayed.size() >= n; });
        return _replayed;
    }
    std::vector<std::pair<osn_contact, std::string>> sent;

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<Replayed> _replayed;
};

class FakeCommunities final : public osn::NodeCommunities
{
public:
    osn_contact joined = -1000;
    std::vector<osn_contact> feeds_nuked;

    osn_contact AddCommunityByLink(const rt::String_Ref&) override { return joined; }
    osn_contact CreateCommunity(const rt::String_Ref&, uint16_t) override { return -1; }
    bool CreateCommunityEntryLink(osn_contact, rt::String&) override { return false; }
    bool LeaveCommunity(osn_contact, bool) override { return false; }
    bool SetCommunityData(osn_contact, uint16_t, const void*, uint32_t) override { return false; }
    bool GetCommunityData(osn_contact, uint16_t, std::string&, const osn_async_data_fetch*) override
    {
        return false;
    }
    uint16_t GetCommunityFlag(osn_contact, uint16_t) override { return 0; }
    uint16_t SetCommunityFlag(osn_contact, uint16_t, bool) override { return 0; }
    bool FollowCommunity(osn_contact, bool) override { return false; }
    bool NukeFeedHistory(osn_contact community) override
    {
        feeds_nuked.push_back(community);
        return true;
    }
};

class FakeFiles final : public osn::NodeFileService
{
public:
    std::vector<osn_contact> tunnels_removed, sources_removed, download_sources;
    std::string download; // the one file with a download

    void RemoveTunnels(osn_contact contact) override { tunnels_removed.push_back(contact); }
    void RemoveFileSources(osn_contact contact) override { sources_removed.push_back(contact); }
    int32_t RemoveFileSource(const uint8_t*, osn_contact) override { return 1; }
    int32_t ControlDownload(const uint8_t*, bool pause) override
    {
        controls.push_back(pause);
        return 1;
    }
    std::vector<bool> controls;
    bool GetDownloadSources(const uint8_t file[osn::FILE_HASH_SIZE], std::vector<osn_contact>& out) override
    {
        if(download != std::string(reinterpret_cast<const char*>(file), osn::FILE_HASH_SIZE))
            return false;
        out = download_sources;
        return true;
    }
};

class ContactOperations : public ::testing::Test
{
protected:
    testing_support::TempFolder temp;
    vyra_testing::FakeReplicatedStoreMaker store;
    fabric::Fabric net{31};
    Device a{net, temp, "a", "10.0.0.1"}, b{net, temp, "b", "10.0.0.2"};
    osn::ContactOperations& ops = b.node->GetUserModules().GetContactOperations();
    osn::Contacts& book = b.node->GetContacts();
    osn::ChatsApp& chats = b.node->GetUserModules().GetChatModules().chats;
    FakeRelay relay;
    FakeCommunities communities;
    FakeFiles files;

    ContactOperations()
    {
        EXPECT_TRUE(a.Sessions().UserCreate(rt::String_Ref("a"), 0));
        EXPECT_TRUE(b.Sessions().UserCreate(rt::String_Ref("b"), 0));
        ops.SetRelay(&relay);
        ops.SetCommunities(&communities);
        ops.SetFileService(&files);
    }
    ~ContactOperations() override
    {
        ops.StopReplays();
        ops.SetRelay(nullptr), ops.SetCommunities(nullptr), ops.SetFileService(nullptr);
    }

    std::string LinkOfA(unsigned lifetime = 3600)
    {
        rt::String link;
        EXPECT_TRUE(a.node->GetContacts().CreateUserConnectLink(link, lifetime));
        return std::string(link.Begin(), link.GetLength());
    }
    osn::QRLinks::Greeting ParsedLinkOfA()
    {
        osn::QRLinks::Greeting record;
        EXPECT_TRUE(osn::QRLinks::ParseGreeting(rt::String_Ref(LinkOfA()), record));
        return record;
    }
    osn_contact Insert(osn::ContactBase* record) { return book._InsertContact(record)->Handle; }
    // A message of the chat, filed as the receive road files it.
    void File(osn_contact chat, int64_t time, const std::string& greeting = {})
    {
        chats_testing::MessageSpec spec;
        spec.sender = chat, spec.timestamp = time, spec.greeting = greeting;
        ASSERT_TRUE(chats.OnMessage(chat, chats_testing::Build(spec)));
    }
    uint32_t History(osn_contact chat)
    {
        osn_messages* page = chats.GetHistory(chat, LLONG_MAX, 0, 10, false);
        const uint32_t count = page ? page->count : 0;
        for(uint32_t i = 0; i < count; i++)
            osn_free(page->messages[i]);
        osn_free(page);
        return count;
    }
};

TEST_F(ContactOperations, EachWayOfAddingAnswersAndOnlySuccessesReplay)
{
    // A greeted the user twice before being added: both greetings' times are replayed, once each.
    const osn::QRLinks::Greeting link = ParsedLinkOfA();
    const std::string greeting(reinterpret_cast<const char*>(&link.Attachment), link.Attachment.Size);
    const int64_t t = b.node->GetNetworkTime();
    File(-2, t - 5000, greeting);
    File(-2, t - 3000, greeting);
    const osn_contact added = ops.AddByGreeting(link.Attachment);
    ASSERT_GE(added, osn::CONTACT_FIRST_DRAWN);
    const std::vector<Replayed> greetings = relay.Await(2);
    EXPECT_EQ(greetings, (std::vector<Replayed>{{t - 3000, t - 3000, ""}, {t - 5000, t - 5000, ""}}));

    // The link names the same person, who stays under the same handle; an expired link answers -999.
    EXPECT_EQ(ops.AddByLink(rt::String_Ref(LinkOfA()), rt::String_Ref("hi")), added);
    osn::QRLinks::Greeting expired = link;
    expired.Expiry = 1;
    rt::String old;
    osn::QRLinks::Compose(osne_qrlink_anonymous_greeting, &expired, expired.GetSize(), old);
    EXPECT_EQ(ops.AddByLink(old, rt::String_Ref()), -999);
    EXPECT_EQ(ops.AddByLink(rt::String_Ref("no link"), rt::String_Ref()), -1000);
    // The user's own greeting cannot be added and replays nothing.
    jxq::MrcAttachmentGreeting own = link.Attachment;
    std::memcpy(own.PublicKey, b.node->GetMyAddress().Bytes, 32);
    EXPECT_EQ(ops.AddByGreeting(own), -1000);

    // By open address.
    jxq::PublicKey key, data_key;
    std::memcpy(key.Bytes, link.Attachment.PublicKey, 32),
        std::memcpy(data_key.Bytes, link.Attachment.DataKey, 32);
    EXPECT_EQ(ops.AddByAddress(key, data_key, rt::String_Ref("hello")), added);

    // Through a community: -1 for a handle that is no community.
    const osn_contact community = Insert(vyra_testing::MakeCommunity(*b.node, 40, false, false));
    EXPECT_EQ(ops.AddByCommunity(added, link.Attachment, rt::String_Ref("x")), -1);
    EXPECT_EQ(ops.AddByCommunity(community, link.Attachment, rt::String_Ref("x")), added);

    // Joining by link: a failure replays nothing; a community replays the main swarm, then its own.
    EXPECT_EQ(ops.AddByCommunityLink(rt::String_Ref("[[quor.community:x]]")), -1000);
    communities.joined = community;
    EXPECT_EQ(ops.AddByCommunityLink(rt::String_Ref("[[quor.community:x]]")), community);
    const auto* record = static_cast<const osn::ContactCommunity*>(book.GetContact(community));
    const std::string swarm = jxq::tos(record->GetSwarmAddress()).Begin();
    const std::vector<Replayed> all = relay.Await(4);
    ASSERT_EQ(all.size(), 4u) << "no replay after a failure";
    EXPECT_EQ(all[2], Replayed(0, osn::ContactOperations::REPLAY_END, ""));
    EXPECT_EQ(all[3], Replayed(0, osn::ContactOperations::REPLAY_END, swarm));
    // Without a communities module nothing joins.
    ops.SetCommunities(nullptr);
    EXPECT_EQ(ops.AddByCommunityLink(rt::String_Ref("[[quor.community:x]]")), -1);
}

TEST_F(ContactOperations, RemovalWithAndWithoutArchiving)
{
    const int64_t t = b.node->GetNetworkTime();
    const osn_contact feed = Insert(vyra_testing::MakeCommunity(*b.node, 41, false, true));
    const osn_contact club = Insert(vyra_testing::MakeCommunity(*b.node, 42, false, false));
    const osn_contact person = Insert(vyra_testing::MakePerson(*b.node, 43, 0x0003));
    for(osn_contact chat : {feed, club, person})
        File(chat, t);

    // A feed community: its feed history goes, the chat store is left alone.
    ops.Remove(feed, false);
    EXPECT_EQ(communities.feeds_nuked, std::vector<osn_contact>{feed});
    EXPECT_EQ(History(feed), 1u);
    EXPECT_EQ(book.GetContact(feed), nullptr);
    // An ordinary community: its chat goes.
    ops.Remove(club, false);
    EXPECT_EQ(History(club), 0u);
    EXPECT_EQ(communities.feeds_nuked.size(), 1u);
    EXPECT_EQ(files.tunnels_removed, (std::vector<osn_contact>{feed, club}));
    EXPECT_EQ(files.sources_removed, (std::vector<osn_contact>{feed, club}));

    // Archiving a person in view 0 and 1 keeps tunnels, sources and the other view.
    book.AddView(person, 1);
    ops.Remove(person, true);
    EXPECT_FALSE(book.HasView(person, 0));
    EXPECT_TRUE(book.HasView(person, 1));
    EXPECT_GT(chats.GetChatArchiveTime(person), 0);
    EXPECT_EQ(files.tunnels_removed.size(), 2u);
    // Erasing takes the person out of every view.
    ops.Remove(person, false);
    EXPECT_EQ(book.GetContact(person), nullptr);
    EXPECT_EQ(files.tunnels_removed.back(), person);
}

TEST_F(ContactOperations, NamesRecordsListsAndOpenAddresses)
{
    const osn_contact person = Insert(vyra_testing::MakePerson(*b.node, 44, 0x0003));
    EXPECT_TRUE(ops.SetDisplayName(person, rt::String_Ref(std::string(256, 'n'))));
    EXPECT_EQ(book.GetContactDisplayName(person).GetLength(), 256u);
    EXPECT_FALSE(ops.SetDisplayName(person, rt::String_Ref(std::string(257, 'n'))));
    EXPECT_FALSE(ops.SetDisplayName(0, rt::String_Ref("me")));

    // The counts: a person or community 1, a tiny group its members, another group 0.
    const osn_contact community = Insert(vyra_testing::MakeCommunity(*b.node, 45, false, false));
    const osn_contact tiny = Insert(vyra_testing::MakeGroup(*b.node, 46, {44, 47, 48}));
    osn::ContactGroup* plain = vyra_testing::MakeGroup(*b.node, 49, {44});
    plain->GroupFlags = 0;
    const osn_contact other = Insert(plain);
    struct Case
    {
        osn_contact handle;
        bool found;
        uint32_t count;
    } cases[] = {
        {person, true, 1}, {community, true, 1}, {tiny, true, 3}, {other, true, 0}, {12345, false, 0}};
    for(const Case& c : cases)
    {
        uint32_t count = 99;
        EXPECT_EQ(ops.Info(c.handle, &count) != nullptr, c.found) << c.handle;
        EXPECT_EQ(count, c.count) << c.handle;
    }
    osn_contact found = -1;
    const osn_contact_info* info = ops.Info(vyra_testing::TestUser(44).Address(), &found);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(found, person);
    EXPECT_EQ(info, ops.Info(person, nullptr));
    EXPECT_EQ(ops.Info(vyra_testing::TestUser(99).Address(), &found), nullptr);

    // The open address: both keys in lower-case Crockford Base32.
    const osn_cstr open = ops.OpenAddress(person);
    ASSERT_EQ(open.length, 104u);
    const auto* record = static_cast<const osn::Contact*>(book.GetContact(person));
    char expected[52];
    os::Base32CrockfordEncodeLowercase(expected, record->DataKey, 32);
    EXPECT_EQ(std::string(open.text + 52, 52), std::string(expected, 52));
    osn_free(const_cast<char*>(open.text));
    EXPECT_EQ(ops.OpenAddress(12345).length, 0u);

    // A person only in view 1 is listed in master mode alone.
    const osn_contact hidden = Insert(vyra_testing::MakePerson(*b.node, 50, 0x0003));
    book.AddView(hidden, 1);
    book.Remove(hidden, 0);
    auto listed = [&](osn_contact h)
    {
        osn_contact_list list = ops.Populate(osn::CONTACT_USER);
        const bool in = std::find(list.items, list.items + list.count, h) != list.items + list.count;
        osn_free(list.items);
        return in;
    };
    EXPECT_TRUE(listed(person));
    EXPECT_FALSE(listed(hidden));
    b.Sessions().SocialViewMasterMode(true);
    EXPECT_TRUE(listed(hidden));
    b.Sessions().SocialViewMasterMode(false);
}

TEST_F(ContactOperations, ProbingSendsOneRequestPerRemoteSource)
{
    files.download.assign(32, '\x7a');
    files.download_sources = {31, 32};
    ops.ProbeDownloadSources(reinterpret_cast<const uint8_t*>(files.download.data()));
    std::string content("\x01\x20\x00\x00\x00", 5);
    content += files.download;
    EXPECT_EQ(relay.sent, (std::vector<std::pair<osn_contact, std::string>>{{31, content}, {32, content}}));
    // No download of the file, or no file service: nothing.
    const std::string other(32, '\x01');
    ops.ProbeDownloadSources(reinterpret_cast<const uint8_t*>(other.data()));
    ops.SetFileService(nullptr);
    ops.ProbeDownloadSources(reinterpret_cast<const uint8_t*>(files.download.data()));
    EXPECT_EQ(relay.sent.size(), 2u);
}
} // namespace
