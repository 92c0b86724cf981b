// The contact-side C calls as the pages make them: before the start and behind a sign-out's fence
// every call gives its not-started answer; on a started node with a signed-in user (in a child
// process of its own, "node" on its command line) the calls pass the operations' answers, with
// the communities and file service as fakes; concurrent calls meet a sign-out without a race.
#include "qmx_vyra/src/nodes/lib_api_contacts.h"
#include "qmx_vyra/src/nodes/lib_api_downloads.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/video_streaming/evss_server.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/pelmixo.h"
#include "qmx_vyra/src/nodes/fenced_logout.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"
#include "tests/qmx_vyra/src/apps/chats/message_blocks.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"
#include "tests/qmx_vyra/src/nodes/child_check.h"
#include "tests/qmx_vyra/support/book_records.h"
#include "tests/qmx_vyra/support/fake_replicated_store.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
using testing_support::TempFolder;

using c_texts::Cstr;
using c_texts::Take;

// Stands in for the communities module with fixed answers. Handles and data keys are ignored, so
// what one community call stores the next one reads back, whatever its key. The answers differ
// from the not-started ones where it matters, so a call that slips past the fence shows up in
// CheckRefused.
class FakeCommunities final : public osn::NodeCommunities
{
public:
    // The one slot for community data. The test also writes it directly, to hand the number call a
    // value of the wrong size.
    std::string stored;
    // The flags of the latest create call, kept so that the test can see how the booleans of the C
    // call were turned into bits.
    uint16_t created_flags = 0;

    // -1000 is told apart from the -1 of a refused call, so CheckRefused would notice if the fence
    // let this one through.
    osn_contact AddCommunityByLink(const rt::String_Ref&) override { return -1000; }
    osn_contact CreateCommunity(const rt::String_Ref&, uint16_t flags) override
    {
        // The flags are recorded before the fixed handle 40 goes back; the later community calls
        // in the test use that same 40.
        created_flags = flags;
        return 40;
    }
    bool CreateCommunityEntryLink(osn_contact, rt::String& out) override
    {
        out = "[[quor.community:x]]";
        return true;
    }
    bool LeaveCommunity(osn_contact, bool) override { return true; }
    bool SetCommunityData(osn_contact, uint16_t, const void* data, uint32_t length) override
    {
        // The copy goes by length, not up to a terminator, so zero bytes inside a value are kept.
        stored.assign(static_cast<const char*>(data), length);
        return true;
    }
    bool GetCommunityData(osn_contact, uint16_t, std::string& out, const osn_async_data_fetch*) override
    {
        out = stored;
        return true;
    }
    // Echoes the flag it is asked for, so a nonzero flag gives a nonzero answer where a refused
    // call gives 0.
    uint16_t GetCommunityFlag(osn_contact, uint16_t flag) override { return flag; }
    uint16_t SetCommunityFlag(osn_contact, uint16_t flag, bool) override { return flag; }
    bool FollowCommunity(osn_contact, bool) override { return true; }
    bool NukeFeedHistory(osn_contact) override { return true; }
};

// Stands in for the file service. It logs source probes and download controls in one list, so the
// test can check their order as well as their number.
class FakeFiles final : public osn::NodeFileService
{
public:
    // Entries in call order; the test compares the whole list, so an extra or misplaced call fails
    // it too.
    std::vector<std::string> asked;

    void RemoveTunnels(osn_contact) override {}
    void RemoveFileSources(osn_contact) override {}
    // Reports that no sources were found. The expected log still has "resume" after "sources", so
    // a failed probe must not stop the resume.
    bool GetDownloadSources(const uint8_t*, std::vector<osn_contact>&) override
    {
        asked.push_back("sources");
        return false;
    }
    // 7 is neither the 0 of a refusal nor a plain 1, which shows that the C call hands the
    // service's number on unchanged.
    int32_t RemoveFileSource(const uint8_t*, osn_contact) override { return 7; }
    int32_t ControlDownload(const uint8_t*, bool pause) override
    {
        asked.push_back(pause ? "pause" : "resume");
        return 1;
    }
};

// Every call gives its not-started answer.
void CheckRefused()
{
    // 99 and 5 are marker values: a refused call must leave its output arguments as they were, not
    // clear them.
    uint32_t count = 99;
    osn_contact out = 5;
    const osn_address address = {};
    const osn_greeting greeting = {};
    const std::string text = "[[quor.community:x]]";
    const osn_cstr t = Cstr(text);
    const osn_cdata bytes = {1, reinterpret_cast<const uint8_t*>("x")};
    osn_greeting record = {};
    // Handle 15 has a built-in record on a started node, so even the contact that needs no book
    // entry has to be refused here.
    CHILD_CHECK(osn_contact_get(15, &count) == nullptr && count == 99);
    CHILD_CHECK(osn_contact_by_address(&address, &out) == nullptr && out == 5);
    CHILD_CHECK(osn_contact_populate(2).items == nullptr);
    CHILD_CHECK(osn_contact_open_address(20).length == 0);
    CHILD_CHECK(osn_contact_profile(15, nullptr).length == 0);
    CHILD_CHECK(osn_contact_avatar(15, nullptr).length == 0);
    CHILD_CHECK(!osn_contact_set_display_name(20, &t));
    // Key 2 is one that a started node accepts with 1, so the 0 comes from the refusal and not
    // from the key.
    CHILD_CHECK(osn_contact_set_data(20, 2, &bytes) == 0);
    CHILD_CHECK(osn_contact_get_data(20, 2).length == 0);
    CHILD_CHECK(osn_contact_get_flag(20, 0xFFFF) == 0);
    CHILD_CHECK(!osn_contact_set_flag(20, 0x100, true));
    CHILD_CHECK(!osn_contact_remove(20, true));
    // The four add calls that start here report a refusal as -1, since their normal result is a
    // contact handle.
    CHILD_CHECK(osn_contact_add_bylink(&t, nullptr) == -1);
    CHILD_CHECK(osn_contact_add_bygreeting(&greeting) == -1);
    CHILD_CHECK(osn_contact_add_by_openaddress(&t, &t) == -1);
    CHILD_CHECK(osn_contact_add_incommunity(20, &greeting, &t) == -1);
    // Adding in a group answers 0 when refused, unlike the four add calls above; callers cannot
    // test both kinds the same way.
    CHILD_CHECK(osn_contact_add_ingroup(20, 21, nullptr) == 0);
    CHILD_CHECK(!osn_greeting_bylink(&t, &record, nullptr));
    CHILD_CHECK(osn_greeting_profile(&greeting, nullptr).length == 0);
    CHILD_CHECK(osn_greeting_avatar(&greeting, nullptr).length == 0);
    CHILD_CHECK(osn_greeting_wallpaper(&greeting, nullptr).length == 0);
    CHILD_CHECK(osn_community_list_by_contact(20, nullptr).length == 0);
    CHILD_CHECK(osn_community_list_by_greeting(&greeting, nullptr).length == 0);
    CHILD_CHECK(osn_community_create(&t, true, true, true, true, true) == -1);
    CHILD_CHECK(osn_community_create_link(40).length == 0);
    CHILD_CHECK(osn_community_add_bylink(&t) == -1);
    // On a started node loading handle 15 succeeds, so this false also shows that the refusal
    // comes before the handle is looked at.
    CHILD_CHECK(!osn_community_load(15, true));
    CHILD_CHECK(osn_community_state(40) == 0);
    CHILD_CHECK(!osn_community_leave(40, false));
    CHILD_CHECK(osn_community_acl_refresh(&t).length == 0);
    CHILD_CHECK(osn_community_set_data(40, 1, &bytes) == 0);
    CHILD_CHECK(osn_community_get_data(40, 1, nullptr).length == 0);
    CHILD_CHECK(osn_community_set_number(40, 1, 5) == 0);
    CHILD_CHECK(osn_community_get_number(40, 1) == 0);
    CHILD_CHECK(osn_community_get_flag(40, 2) == 0);
    CHILD_CHECK(osn_community_set_flag(40, 2, true) == 0);
    CHILD_CHECK(osn_community_get_speaker(40).length == 0);
    CHILD_CHECK(!osn_address_is_hidden_deprecated(&address));
    CHILD_CHECK(!osn_community_is_hidden_deprecated(&address));
    CHILD_CHECK(osn_address_unhide_deprecated(&address) == 0);
    osn_address resolved = {};
    CHILD_CHECK(!osn_address_resolve_deprecated(&t, &resolved));
    CHILD_CHECK(osn_blocklist_control(&t).length == 0);
    const osn_contact members[] = {20};
    osn_contact listed[4];
    CHILD_CHECK(osn_group_create_tinygroup(members, 1) == -1);
    CHILD_CHECK(osn_group_set_profile(30, &t) == 0);
    CHILD_CHECK(osn_group_participants(30, listed, 4) == 0);
    CHILD_CHECK(osn_group_member_add(30, members, 1) == 0);
    CHILD_CHECK(osn_group_member_remove(30, members, 1) == 0);
    CHILD_CHECK(osn_group_leave(30, false) == 0);
    CHILD_CHECK(osn_webrtc_offer(20, t, 1) == 0);
    CHILD_CHECK(osn_webrtc_answer(20, t) == 0);
    CHILD_CHECK(osn_webrtc_reject(20) == 0 && osn_webrtc_start(20) == 0);
    CHILD_CHECK(osn_webrtc_close(20) == 0 && osn_webrtc_clean(20) == 0);
    CHILD_CHECK(osn_webrtc_get_state(20) == 0);
    CHILD_CHECK(osn_webrtc_get_spd(20, 0).length == 0);
    const uint8_t hash[32] = {};
    CHILD_CHECK(osn_download_remove_source(hash, 20) == 0);
    CHILD_CHECK(osn_download_control(hash, false) == 0);
    const osn_hash file = {};
    osn_file_metadata metadata = {};
    osn_file_download_status status = {};
    const jxq::DhtAddress device = {};
    // The path names something that exists, so the 0 is not the answer for an absent file.
    CHILD_CHECK(osn_download_add_source("/dev/null", nullptr, nullptr, &metadata, 20) == 0);
    CHILD_CHECK(osn_download_add_source_allowed_peer(&file, 20, &metadata) == 0);
    CHILD_CHECK(osn_download_filehash("/dev/null", &metadata.hash, nullptr) == 0);
    // This call and the next give no result to check; the test only needs them to return without a
    // started node.
    osn_download_add(&metadata, "x", 20, &device, nullptr);
    osn_download_remove(&file);
    CHILD_CHECK(osn_download_fullpath(&file, 0).length == 0);
    CHILD_CHECK(osn_download_get(&file, &status) == 0);
    CHILD_CHECK(osn_download_populate(0xFF).items == nullptr && osn_download_sources().items == nullptr);
    CHILD_CHECK(osn_evss_get_port() == 0);
    // The length starts at 5 with no data behind it. The call must set it to 0 itself, or a caller
    // would read five bytes through a null pointer.
    osn_cdata content = {5, nullptr};
    CHILD_CHECK(osn_pelmixo_rebuild_content(&content, "{}", 2).length == 0 && content.length == 0);
    // A count above zero would mean that a refused call was counted in and never counted out.
    // Values below zero are accepted, as this function also runs while the fence is raised.
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() <= 0);
}

// Starts the node on folders inside the temp folder and signs in a new user. The user is created
// only if osn_init succeeded. It changes the options and environment of the whole process, so it
// belongs in a child process.
bool StartWithUser(const TempFolder& t)
{
    UseProcessOptions("-node");
    // The config folder is redirected before osn_init, so that the run does not touch the settings
    // of whoever runs the tests. The 1 replaces a value that is already set.
    setenv("XDG_CONFIG_HOME", (t / "config").c_str(), 1);
    const std::string data = t / "data";
    const osn_cstr dir = Cstr(data);
    // ConcurrentCallsMeetASignOut signs in again with this same passcode, so the two must stay
    // equal.
    const osn_cstr passcode = {4, "main"};
    return osn_init(&dir, nullptr, nullptr, nullptr, false) && osn_user_create(&passcode, 0);
}

// Checks the refusals in four states: before the start, behind the fence, after the sign-out and
// after osn_term. Between the first two it walks through the calls on a running node with one
// person in the book.
void TheCallsPassTheOperationsAnswers(const TempFolder& t)
{
    CheckRefused();
    // Made before the node starts and kept until the function ends, as the node reads profiles
    // from this store. Its script lets the test plant records.
    vyra_testing::FakeReplicatedStoreMaker store;
    CHILD_CHECK(StartWithUser(t));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    FakeCommunities communities;
    FakeFiles files;
    osn::ContactOperations& ops = node.GetUserModules().GetContactOperations();
    // The operations get plain pointers to locals of this function, which is why they are reset
    // before the function ends.
    ops.SetCommunities(&communities), ops.SetFileService(&files);
    osn::Contacts& book = node.GetContacts();
    // 60 selects the test identity; TestUser(60) below gives the address of the same person.
    const osn_contact person = book._InsertContact(vyra_testing::MakePerson(node, 60, 0x0003))->Handle;

    // The partner chat's built-in record; its count is not written.
    uint32_t count = 99;
    CHILD_CHECK(osn_contact_get(15, &count) == &osn::Pelmixo::Get() && count == 99);
    CHILD_CHECK(osn_contact_get(person, &count) != nullptr && count == 1);
    // Key 1 is the book's own; other keys reach the book.
    const osn_cdata value = {3, reinterpret_cast<const uint8_t*>("abc")};
    std::string kept;
    // The second half looks in the book itself: a refused key must leave no value behind, not
    // merely answer 0.
    CHILD_CHECK(osn_contact_set_data(person, 1, &value) == 0 && !book.GetContactData(person, 1, kept));
    CHILD_CHECK(osn_contact_set_data(person, 2, &value) == 1);
    const osn_cdata read = osn_contact_get_data(person, 2);
    CHILD_CHECK(read.length == 3);
    // The bytes belong to the caller and go back through osn_free. The cast is needed because the
    // struct exposes them as const.
    osn_free(const_cast<uint8_t*>(read.data));
    // Handles 15 and below are never removed; a display name over 256 bytes is refused at once.
    for(osn_contact h : {0, 1, 2, 15})
        CHILD_CHECK(!osn_contact_remove(h, true));
    // 257 is the first length over the limit, so this pins the exact bound.
    const std::string long_name(257, 'n');
    const osn_cstr name = Cstr(long_name);
    CHILD_CHECK(!osn_contact_set_display_name(person, &name));

    // Open addresses: the contact's own text, and adding by it names the same person.
    const std::string open = Take(osn_contact_open_address(person));
    // Base32 carries 5 bits in a character, so 104 characters are 520 bits, or 65 bytes.
    CHILD_CHECK(open.size() == 104);
    osn_greeting record = {};
    const osn_cstr open_text = Cstr(open);
    // Byte 32, right after the 32-byte address, is the record's length byte. It says 66, one more
    // than the 65 bytes that the text carries.
    CHILD_CHECK(osn_greeting_bylink(&open_text, &record, nullptr) && record.bytes[32] == 66);
    // Getting the existing handle back shows that a known address does not make a second contact.
    CHILD_CHECK(osn_contact_add_by_openaddress(&open_text, nullptr) == person);
    // The text has the right length of 104, so it is the characters, which Base32 does not have,
    // that get it refused.
    const std::string not_base32(104, '*');
    const osn_cstr junk = Cstr(not_base32);
    CHILD_CHECK(!osn_greeting_bylink(&junk, &record, nullptr));
    CHILD_CHECK(osn_contact_add_by_openaddress(&junk, nullptr) == -1);
    CHILD_CHECK(osn_link_get_type(&junk) == osne_qrlink_unknown);
    osn_contact found = 0;
    osn_address address;
    std::memcpy(address.bytes, vyra_testing::TestUser(60).Address().Bytes, 32);
    CHILD_CHECK(osn_contact_by_address(&address, &found) != nullptr && found == person);

    // Profiles and avatars: the partner chat's own, handed to the fetch too; nothing for a handle
    // that names no contact; a person's stored profile, else the identicon for the avatar.
    struct Fetched
    {
        int calls = 0;
        uint32_t length = 0;
        static void Record(void* self, osn_cdata* data)
        {
            auto* f = static_cast<Fetched*>(self);
            // Null data counts as length 0. Writing the length on each call clears the previous
            // one, so a later empty answer cannot pass on an old value.
            f->calls++, f->length = data ? data->length : 0;
        }
    } fetched;
    // The fetch holds the callback and then the pointer passed to it as its first argument, which
    // is how Record finds its counters.
    const osn_async_data_fetch fetch = {&Fetched::Record, &fetched, 100};
    const std::string partner = Take(osn_contact_profile(15, &fetch));
    // The callback count is checked right after the call with no waiting, so the fetch must have
    // been served before the call returned.
    CHILD_CHECK(!partner.empty() && fetched.calls == 1 && fetched.length == partner.size());
    // A handle without a contact still gets its callback, with length 0. A page waiting for the
    // fetch would otherwise never hear back.
    CHILD_CHECK(osn_contact_profile(12345, &fetch).length == 0 && fetched.calls == 2 && fetched.length == 0);
    const osn_cdata none_avatar = osn_contact_avatar(12345, &fetch);
    CHILD_CHECK(none_avatar.length == 0 && fetched.calls == 3);
    // No avatar has been stored for this person, so the bytes must come from the generated
    // picture.
    const osn_cdata identicon = osn_contact_avatar(person, nullptr);
    CHILD_CHECK(identicon.length > 0);
    osn_free(const_cast<uint8_t*>(identicon.data));
    {
        // The profile is stored under the contact's data key, not its address, so the key is
        // copied from the book's own record.
        const auto* record = static_cast<const osn::Contact*>(book.GetContact(person));
        jxq::PublicKey key;
        std::memcpy(key.Bytes, record->DataKey, 32);
        // The script is shared with the store, so it is changed under its lock. The enclosing
        // block ends the hold before the profile call below reads the store.
        std::lock_guard<std::mutex> hold(store.script.lock);
        store.script.records[vyra_testing::FakeReplicatedStore::Script::Of(1, key)] =
            R"({"name":"kept name"})";
    }
    CHILD_CHECK(Take(osn_contact_profile(person, nullptr)) == R"({"name":"kept name"})");
    // Reading the profile has a side effect: the name found in it is also written to the contact
    // in the book.
    CHILD_CHECK(static_cast<const osn::Contact*>(book.GetContact(person))->GetName() ==
                rt::String_Ref("kept name"));

    // A greeting's profile: the stored one without "peer", else the greeting's own fields.
    osn_greeting named = {};
    // The attachment is a view of the same bytes, so what is written through g is what the
    // greeting calls get in named.
    jxq::MrcAttachmentGreeting& g = osn::AsAttachment(named);
    std::memset(g.DataKey, 9, 32);
    // The size counts the fixed part and the name: 69 bytes plus the 3 of "ann" make 72. The
    // node's own greeting block follows the same sum further down.
    g.Size = 72, g.Gender = 1, g.Geolocation = 40;
    std::memcpy(g.Name, "ann", 3);
    CHILD_CHECK(Take(osn_greeting_profile(&named, nullptr)) == R"({"name":"ann","gender":1,"location":40})");
    jxq::PublicKey data_key;
    // The same 32 bytes of 9 as the greeting's data key, so this record is the one its profile is
    // looked up by.
    std::memset(data_key.Bytes, 9, 32);
    {
        std::lock_guard<std::mutex> hold(store.script.lock);
        store.script.records[vyra_testing::FakeReplicatedStore::Script::Of(1, data_key)] =
            R"({"name":"anna","peer":"x"})";
    }
    // Neither gender nor location appears: a stored profile replaces the greeting's fields and is
    // not merged with them.
    CHILD_CHECK(Take(osn_greeting_profile(&named, nullptr)) == R"({"name":"anna"})");

    // The block list through the node's resolution and preferences.
    const std::string list = R"({"op":"list"})", block = R"({"op":"block"})";
    const osn_cstr l = Cstr(list), b = Cstr(block);
    CHILD_CHECK(nlohmann::json::parse(Take(osn_blocklist_control(&l))).contains("data"));
    // A block command that names no address is answered with an error object, not with an empty
    // text.
    CHILD_CHECK(nlohmann::json::parse(Take(osn_blocklist_control(&b)))["error"]["code"] == 4098);
    const std::string by_open = nlohmann::json{{"op", "block"}, {"open_address", open}}.dump();
    const osn_cstr o = Cstr(by_open);
    CHILD_CHECK(Take(osn_blocklist_control(&o)) == R"({"data":{"success":true}})");
    // The person was blocked by open address and is found here by the 32-byte address, so both
    // forms lead to the same entry.
    CHILD_CHECK(osn_address_is_hidden_deprecated(&address));

    // Communities through the module: flags, numbers of 8 bytes and shorter values.
    const std::string club = "club";
    const osn_cstr club_name = Cstr(club);
    CHILD_CHECK(osn_community_create(&club_name, true, false, true, true, false) == 40);
    // Three of the five booleans are true, yet exactly two flags may arrive. Comparing for
    // equality also catches a bit that should not be set.
    CHILD_CHECK(communities.created_flags == (osn::COMMUNITY_FLAG_PUBLIC | osn::COMMUNITY_FLAG_FEED));
    CHILD_CHECK(osn_community_set_number(40, 7, 0x0102030405060708ull) == 1);
    // Numbers are stored with the lowest byte first: 0x0102030405060708 becomes 08 07 06 05 04 03
    // 02 01. Changing the order would misread values already stored.
    CHILD_CHECK(communities.stored == std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    CHILD_CHECK(osn_community_get_number(40, 7) == 0x0102030405060708ull);
    communities.stored = "abcd";
    // Four bytes are not a whole number of 8, so the answer is 0 and not a number built from part
    // of the value. A caller cannot tell this from a stored 0.
    CHILD_CHECK(osn_community_get_number(40, 7) == 0);
    CHILD_CHECK(Take(osn_community_create_link(40)) == "[[quor.community:x]]");
    CHILD_CHECK(osn_community_load(15, false));
    // The handle exists but belongs to a person, so being in the book is not enough to be loaded
    // as a community.
    CHILD_CHECK(!osn_community_load(person, true));

    // Resuming a download probes its sources first; pausing does not.
    const uint8_t hash[32] = {1};
    // The second argument means pause, so false resumes. The && runs the resume first, which fixes
    // the order of the log below.
    CHILD_CHECK(osn_download_control(hash, false) == 1 && osn_download_control(hash, true) == 1);
    CHILD_CHECK((files.asked == std::vector<std::string>{"sources", "resume", "pause"}));
    CHILD_CHECK(osn_download_remove_source(hash, person) == 7);

    // The partner's content carries the user's greeting block: address, length, data key, name.
    const std::string bridge =
        R"({"version":1,"type":1,"ttl":1,"timestamp":5,"senderID":"s","payload":"aGk="})";
    osn_cdata rebuilt;
    (void)osn_pelmixo_rebuild_content(&rebuilt, bridge.data(), uint32_t(bridge.size()));
    const nlohmann::json content =
        nlohmann::json::parse(std::string(reinterpret_cast<const char*>(rebuilt.data), rebuilt.length));
    // Freed only after the parse, which has copied what it needs into the JSON value.
    osn_free(const_cast<uint8_t*>(rebuilt.data));
    rt::String greeting_block;
    const std::string greeting64 = content["greeting"].get<std::string>();
    CHILD_CHECK(os::Base64Decode(rt::String_Ref(greeting64), greeting_block));
    CHILD_CHECK(greeting_block.GetLength() == 69 + node.GetUserName().GetLength());
    // The length byte counts the whole block, itself included. The cast to an unsigned byte keeps
    // lengths over 127 from being read as negative.
    CHILD_CHECK(uint8_t(greeting_block[32]) == greeting_block.GetLength());
    CHILD_CHECK(std::memcmp(greeting_block.Begin(), node.GetMyAddress().Bytes, 32) == 0);
    const jxq::EmbeddedVideoStreamingServer* video = osn::g_pNetCore.load()->GetVideoServer();
    CHILD_CHECK(video && video->GetPort() != 0 && osn_evss_get_port() == video->GetPort());

    // Behind a sign-out's fence every call is refused.
    CHILD_CHECK(osn::RaiseUserCallFence());
    CheckRefused();
    osn::LowerUserCallFence();
    // A call that succeeds after the fence is lowered shows that the fence left the node and its
    // book usable.
    CHILD_CHECK(osn_contact_remove(person, true));
    // With nobody signed in, too.
    CHILD_CHECK(osn_user_logout());
    CheckRefused();

    // The fakes live on this stack, so the operations let go of them before osn_term takes the
    // node down.
    ops.SetCommunities(nullptr), ops.SetFileService(nullptr);
    osn_term();
    CheckRefused();
}

// Counts the messages on one page of a chat's history, starting from the latest possible time. A
// null page counts as 0. The messages are separate allocations, so they are freed one by one
// before the page itself.
uint32_t HistoryCount(osn_contact chat)
{
    osn_messages* page = osn_chat_get_history(chat, INT64_MAX, 0, 10, false);
    const uint32_t count = page ? page->count : 0;
    for(uint32_t i = 0; i < count; i++)
        osn_free(page->messages[i]);
    osn_free(page);
    return count;
}

// Copies by length, so the text needs no terminator. A null text is read as empty and must come
// with length 0. Nothing is freed here; the text stays with whoever owns it.
std::string Text(const osn_cstr& s) { return std::string(s.text ? s.text : "", s.length); }

// The downloads on the user's real peer tunnels: a file offered to two people and listed with its
// record's texts, a download recorded and listed by state, and the chat's delete and short address.
void TheDownloadCallsReachThePeerTunnels(const TempFolder& t)
{
    vyra_testing::FakeReplicatedStoreMaker store;
    CHILD_CHECK(StartWithUser(t));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    osn::Contacts& book = node.GetContacts();
    const osn_contact ann = book._InsertContact(vyra_testing::MakePerson(node, 64, 0x0003))->Handle;
    const osn_contact bob = book._InsertContact(vyra_testing::MakePerson(node, 65, 0x0003))->Handle;
    // The content is 28 bytes long, which is the size the metadata and the sources list are
    // checked for below.
    const std::string path = t.Put("offered.bin", "the bytes of an offered file");

    osn_hash hash = {};
    CHILD_CHECK(osn_download_filehash(path.c_str(), &hash, nullptr) == 1);
    // The failed call is given the same hash variable, and the comparisons below still rely on the
    // value from the line above. A failure must therefore leave the output alone.
    CHILD_CHECK(osn_download_filehash((t / "absent").c_str(), &hash, nullptr) == 0);
    // Without a hash the call computes the same one; a handle that names nobody is refused.
    const std::string hint = R"({"name":"offered.bin"})";
    const osn_cstr h = Cstr(hint);
    osn_file_metadata metadata = {};
    CHILD_CHECK(osn_download_add_source(path.c_str(), nullptr, &h, &metadata, 12345) == 0);
    CHILD_CHECK(osn_download_add_source(path.c_str(), nullptr, &h, &metadata, ann) == 1);
    CHILD_CHECK(std::memcmp(metadata.hash.bytes, hash.bytes, 32) == 0 && metadata.size == 28);
    osn_file_metadata again = {};
    // Offering the file to a second person needs only its hash; the path, hint and size come from
    // what the first offer recorded.
    CHILD_CHECK(osn_download_add_source_allowed_peer(&hash, bob, &again) == 1);
    // The structs are compared as raw bytes. Both start out as {}, so bytes that the calls do not
    // set are equal as well.
    CHILD_CHECK(std::memcmp(&again, &metadata, sizeof(metadata)) == 0);

    osn_download_list served = osn_download_sources();
    // One file offered to two people is one item; the number of people is in its entries, 2 here.
    CHILD_CHECK(served.count == 1);
    // This copies the struct but not its texts, and only the list is freed, so the texts are read
    // before that.
    const osn_download first = served.items[0];
    CHILD_CHECK(Text(first.name) == "offered.bin" && Text(first.hint) == hint);
    CHILD_CHECK(first.state == osn::DOWNLOAD_COMPLETED && first.entries == 2 && first.size == 28);
    osn_free(served.items);
    CHILD_CHECK(Take(osn_download_fullpath(&hash, 1)) == path);
    CHILD_CHECK(Take(osn_download_fullpath(&hash, 0)) == path);
    CHILD_CHECK(osn_download_fullpath(&hash, 2).length == 0); // no download of it
    // Withdrawn from one person, the file stays offered to the other.
    CHILD_CHECK(osn_download_remove_source(hash.bytes, ann) == 1);
    served = osn_download_sources();
    CHILD_CHECK(served.count == 1 && served.items[0].entries == 1);
    osn_free(served.items);

    // A download is recorded paused, listed by its state, reported and removed.
    osn_file_metadata offered = {};
    // A made-up hash that matches no file on disk, so nothing can be found for this download
    // locally.
    std::memset(offered.hash.bytes, 0x77, 32);
    offered.size = 4096, offered.modified = 5;
    jxq::DhtAddress device;
    // A fixed seed gives the same device address on each run.
    device.RandomFromSeed(9);
    const std::string content_hint = "a film";
    const osn_cstr c = Cstr(content_hint);
    osn_download_add(&offered, "film.bin", ann, &device, &c);
    osn_download_list downloads = osn_download_populate(osn::DOWNLOAD_PAUSED);
    CHILD_CHECK(downloads.count == 1);
    const osn_download listed = downloads.items[0];
    CHILD_CHECK(Text(listed.name) == "film.bin" && Text(listed.hint) == content_hint && listed.entries == 0);
    CHILD_CHECK(std::memcmp(listed.hash.bytes, offered.hash.bytes, 32) == 0 && listed.size == 4096);
    osn_free(downloads.items);
    // The file still offered to bob was reported as DOWNLOAD_COMPLETED among the sources, yet it
    // is not counted here: this call lists downloads and not offered files.
    CHILD_CHECK(osn_download_populate(osn::DOWNLOAD_COMPLETED).count == 0);
    osn_file_download_status status = {};
    CHILD_CHECK(osn_download_get(&offered.hash, &status) == 1);
    // The total is known at once from the offered metadata, while nothing is available because no
    // byte has arrived.
    CHILD_CHECK(status.total == 4096 && status.available == 0 && status.state == osn::DOWNLOAD_PAUSED);
    CHILD_CHECK(osn_download_fullpath(&offered.hash, 2).length == 0); // nothing fetched yet
    osn_download_remove(&offered.hash);
    // 0xFF takes in more than the paused state, so this shows that the record is gone and not
    // merely in another state.
    CHILD_CHECK(osn_download_populate(0xFF).count == 0);
    CHILD_CHECK(osn_download_get(&offered.hash, &status) == 0);

    // A chat's short address is a person's or group's own; its delete empties the history.
    osn::ContactOperations& ops = node.GetUserModules().GetContactOperations();
    const uint8_t* short_address = ops.ChatGetShortAddress(ann);
    CHILD_CHECK(short_address &&
                std::memcmp(short_address, vyra_testing::TestUser(64).Address().Bytes, 32) == 0);
    CHILD_CHECK(ops.ChatGetShortAddress(12345) == nullptr);
    CHILD_CHECK(ops.ChatGetShortAddress(osn::CONTACT_SYSTEM_COMMUNITY) == nullptr);
    const osn_contact club = book._InsertContact(vyra_testing::MakeCommunity(node, 66, false, false))->Handle;
    CHILD_CHECK(ops.ChatGetShortAddress(club) == nullptr);
    chats_testing::MessageSpec spec;
    spec.sender = ann, spec.timestamp = node.GetNetworkTime(), spec.crc = 3;
    // The message is handed straight to the chats module, which puts it in the history without any
    // network peer.
    CHILD_CHECK(node.GetUserModules().GetChatModules().chats.OnMessage(ann, chats_testing::Build(spec)));
    CHILD_CHECK(HistoryCount(ann) == 1);
    CHILD_CHECK(ops.ChatDelete(ann) && HistoryCount(ann) == 0);

    CHILD_CHECK(osn::RaiseUserCallFence());
    // This time the real file service is behind the calls, so the download refusals are checked
    // without the fake.
    CheckRefused();
    osn::LowerUserCallFence();
    osn_term();
}

// The chat, push, media, follow and sticker calls.
void TheMessageSideCalls(const TempFolder& t)
{
    // An empty text is enough for the refusals before the start. The calls here are ones that
    // CheckRefused does not cover.
    const osn_cstr none = {0, nullptr};
    osn_push_result result;
    const osn_hash hash = {};
    CHILD_CHECK(!osn_message_recv_pushdata(&result, &none));
    CHILD_CHECK(osn_chat_populate(2) == nullptr);
    CHILD_CHECK(osn_media_offloaded_status(&hash, true) == -1);
    CHILD_CHECK(osn_sticker_image_load(&none).length == 0);

    vyra_testing::FakeReplicatedStoreMaker store;
    CHILD_CHECK(StartWithUser(t));
    osn::QuorvelFullNode& node = *osn::StartedNode();
    osn::Contacts& book = node.GetContacts();
    osn::ChatsApp& chats = node.GetUserModules().GetChatModules().chats;
    const osn_contact kept = book._InsertContact(vyra_testing::MakePerson(node, 61, 0x0003))->Handle;
    const osn_contact archived = book._InsertContact(vyra_testing::MakePerson(node, 62, 0x0003))->Handle;
    osn::ContactCommunity* club_record = vyra_testing::MakeCommunity(node, 63, false, false);
    // The followed bit is added to the bits already there and is set before the record enters the
    // book. The follow state checked below depends on it.
    club_record->SetRelationship(club_record->GetRelationship() |
                                 osn::COMMUNITY_FOLLOWED); // as following sets it
    const osn_contact club = book._InsertContact(club_record)->Handle;
    const int64_t now = node.GetNetworkTime();
    for(osn_contact chat : {kept, archived, club})
    {
        chats_testing::MessageSpec spec;
        // In a community chat the sender is a member and not the community, so kept stands in for
        // one. The three messages share time and crc, so only the chat tells them apart.
        spec.sender = chat == club ? kept : chat, spec.timestamp = now, spec.crc = 77;
        CHILD_CHECK(chats.OnMessage(chat, chats_testing::Build(spec)));
    }
    // The chat has a message by now, so when it is missing from the list, archiving is the reason
    // and not an empty history.
    CHILD_CHECK(osn_chat_archive_history(archived));

    // The populated chats leave out the archived chat and what is no user, group or community.
    osn_chats* listed = osn_chat_populate(osn::CONTACT_FILTER_ALL);
    CHILD_CHECK(listed != nullptr);
    std::vector<osn_contact> handles;
    for(uint32_t i = 0; i < listed->count; i++)
    {
        const osn_contact chat = listed->chats[i].chat; // a packed member, read by value
        handles.push_back(chat);
        // Each last message is its own allocation and has to be freed before the list that points
        // to it.
        osn_free(listed->chats[i].last_message);
    }
    osn_free(listed);
    CHILD_CHECK(std::find(handles.begin(), handles.end(), kept) != handles.end());
    CHILD_CHECK(std::find(handles.begin(), handles.end(), club) != handles.end());
    CHILD_CHECK(std::find(handles.begin(), handles.end(), archived) == handles.end());
    for(osn_contact h : handles)
        CHILD_CHECK(h >= osn::CONTACT_SYSTEM_COMMUNITY);

    // Searches by address: a community's sender is anyone; elsewhere the address must be a contact.
    osn_hash sender;
    // The search takes an osn_hash for the sender, so the 32 address bytes are copied into one.
    std::memcpy(&sender, vyra_testing::TestUser(61).Address().Bytes, 32);
    osn_hash stranger;
    // User 99 is in nobody's book here, which makes this address the unknown one.
    std::memcpy(&stranger, vyra_testing::TestUser(99).Address().Bytes, 32);
    // Four cases: a contact in its own chat is found; a stranger there is not; the same stranger
    // in the community still finds the message, though kept sent it; and a chat that does not
    // exist finds nothing.
    for(auto [chat, who, found] : {std::tuple{kept, &sender, true}, std::tuple{kept, &stranger, false},
                                   std::tuple{club, &stranger, true}, std::tuple{12345, &sender, false}})
    {
        osn_message* m = osn_chat_search_history_by_address(chat, now, who, 77);
        CHILD_CHECK((m != nullptr) == found);
        osn_free(m);
    }
    // Removing from a community chat ignores the sender given.
    CHILD_CHECK(!osn_chat_remove_history(12345, now, kept, 77));
    // 4242 is not the sender of the message, which came from kept, and the removal still succeeds.
    CHILD_CHECK(osn_chat_remove_history(club, now, 4242, 77));
    CHILD_CHECK(HistoryCount(club) == 0);
    // The message in the kept chat has the same time and crc, so its survival shows that a removal
    // stays within the chat named.
    CHILD_CHECK(HistoryCount(kept) == 1);

    // Follow state is a community's; a push text that is no relay message is refused.
    CHILD_CHECK(osn_feed_get_follow_state(club));
    CHILD_CHECK(!osn_feed_get_follow_state(kept));
    // The first text holds characters that Base64 does not have. The second is valid, but its four
    // characters give only three bytes, so it fails at the later step.
    const std::string not_base64 = "***", short_message = "AAAA";
    const osn_cstr a = Cstr(not_base64), b = Cstr(short_message);
    CHILD_CHECK(!osn_message_recv_pushdata(&result, &a));
    // The result was never initialised, so a time of 0 shows that the refused call cleared it.
    CHILD_CHECK(!osn_message_recv_pushdata(&result, &b) && result.time == 0);
    // The relay's media: an unknown body is not available; nothing to export.
    CHILD_CHECK(osn_media_offloaded_status(&hash, true) < 0);
    osn_cstr written = {0, nullptr};
    const std::string path = t / "out.bin";
    const osn_cstr p = Cstr(path);
    CHILD_CHECK(!osn_media_offloaded_export(&hash, &p, &written) && written.length == 0);
    // Sticker images by plain names only.
    for(const char* id : {"../secret", "a/b", "..", "."})
    {
        const osn_cstr bad = {uint32_t(std::strlen(id)), id};
        CHILD_CHECK(osn_sticker_image_load(&bad).length == 0);
    }
    osn_term();
}

// Calls from several threads while the user signs out and in again: each call either runs on
// the signed-in user or is refused, and nothing races (the TSan build checks it).
void ConcurrentCallsMeetASignOut(const TempFolder& t)
{
    vyra_testing::FakeReplicatedStoreMaker store;
    CHILD_CHECK(StartWithUser(t));
    // Tells the callers to finish. It is atomic because this thread writes it while the four
    // others read it.
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for(int i = 0; i < 4; i++)
        callers.emplace_back(
            [&]
            {
                const std::string command = R"({"op":"list"})";
                const osn_cstr c = Cstr(command);
                while(!stop.load())
                {
                    // The results are dropped because both an answer and a refusal are correct
                    // here. The contact pointer is not followed, since a sign-out may come right
                    // after the call.
                    uint32_t count = 0;
                    (void)osn_contact_get(17, &count);
                    // A refused call gives null items, so osn_free is called with null as well as
                    // with real lists.
                    osn_free(osn_contact_populate(2).items);
                    osn_free(const_cast<char*>(osn_blocklist_control(&c).text));
                    osn_free(const_cast<char*>(osn_contact_open_address(17).text));
                }
            });
    const osn_cstr passcode = {4, "main"};
    for(int round = 0; round < 3; round++)
    {
        // The sign-out may be turned down while callers are busy, so it is tried again until it
        // goes through, giving up the processor between tries.
        while(!osn_user_logout())
            std::this_thread::yield();
        CHILD_CHECK(osn_user_login(0, &passcode));
    }
    // Stop is set before the joins, or the callers would never leave their loops. The joins come
    // before osn_term, so no call is running while the node goes down.
    stop = true;
    for(std::thread& caller : callers)
        caller.join();
    osn_term();
    // With no caller left the count must be exactly 0. Here a value below zero would also fail, as
    // it would show a fence left raised or an exit counted twice.
    CHILD_CHECK(osn::g_UserDependentApiReentry.load() == 0);
}

// Each test gets its own fixture object and with it a folder of its own, so users and files from
// one test do not reach the next.
class ContactCalls : public ::testing::Test
{
protected:
    TempFolder temp;
};

TEST_F(ContactCalls, TheCallsPassTheOperationsAnswersAndAreRefusedWhenNotStarted)
{
    // The node, its options and the environment belong to the process, so each body runs in a
    // child and leaves the test program unchanged. Capturing this gives the body the fixture's
    // folder.
    RunInChild([this] { TheCallsPassTheOperationsAnswers(temp); });
}

TEST_F(ContactCalls, TheMessageSideCalls)
{
    RunInChild([this] { TheMessageSideCalls(temp); });
}

TEST_F(ContactCalls, TheDownloadCallsReachThePeerTunnels)
{
    RunInChild([this] { TheDownloadCallsReachThePeerTunnels(temp); });
}

TEST_F(ContactCalls, ConcurrentCallsMeetASignOut)
{
    RunInChild([this] { ConcurrentCallsMeetASignOut(temp); });
}
} // namespace
