/*
 * Checks how a device learns whether it is barred from a community, and how a request is turned
 * into an address. A refresh resolves the request to the community, finds the creator through the
 * owner_greeting in the community's profile, and looks for the device's own address in the
 * creator's block list and in the community's banned list. The result is compared with the ACL
 * blob in the request, Base64 of a JSON object from community address to barred addresses, and a
 * new blob is returned if it has to change. The fake host supplies the contacts, profiles, lists
 * and links.
 */
#include "qmx_vyra/src/base/address_bytes.h"
#include "qmx_vyra/src/base/community_acl.h"
#include "tests/qmx_vyra/src/base/fake_community_acl_host.h"

#include "Nubo/core/os/codec/encoding.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using osn::ContactAddress;
using vyra_testing::FakeCommunityAclHost;

namespace
{
// An address with the same byte 32 times, so that different numbers give clearly different
// addresses.
ContactAddress Address(uint8_t n)
{
    ContactAddress a;
    std::memset(a.Bytes, n, 32);
    return a;
}

std::string B64(const std::string& bytes)
{
    rt::String out;
    EXPECT_TRUE(os::Base64Encode(rt::String_Ref(bytes), out));
    return std::string(out.Begin(), out.GetLength());
}

std::string B64(const ContactAddress& a)
{
    return B64(std::string(reinterpret_cast<const char*>(a.Bytes), 32));
}

std::string Unb64(const std::string& text)
{
    rt::String out;
    EXPECT_TRUE(os::Base64Decode(rt::String_Ref(text), out));
    return std::string(out.Begin(), out.GetLength());
}

// Sized to 64 beforehand, because the encoder writes two characters for each of the 32 bytes
// straight into the buffer.
std::string Hex(const ContactAddress& a)
{
    std::string text(64, '\0');
    os::Base16Encode(text.data(), a.Bytes, 32);
    return text;
}

std::string Base32(const ContactAddress& a)
{
    osn::AddressBytes bytes;
    std::memcpy(bytes.data(), a.Bytes, 32);
    return osn::AddressToBase32(bytes);
}

// A greeting attachment: address, its length byte, data key, then padding to length.
std::string Greeting(const ContactAddress& address, const ContactAddress& data_key, uint8_t length = 70)
{
    std::string g(reinterpret_cast<const char*>(address.Bytes), 32);
    // The length byte at offset 32 counts the whole attachment, itself included. The fixed part
    // takes 32 + 1 + 32 = 65 bytes, so the usual length of 70 leaves 5 bytes of padding.
    g += char(length);
    g.append(reinterpret_cast<const char*>(data_key.Bytes), 32);
    g.resize(length, 'p');
    return g;
}

constexpr osn_contact COMMUNITY = 40, CREATOR = 41, PERSON = 42, SPECIAL = 43;

// Starts out with the device barred: the community's profile names the creator by greeting, and
// the creator's profile has a block list with the device's address on it.
struct Acl : ::testing::Test
{
    FakeCommunityAclHost host;
    const ContactAddress community = Address(0xC0), creator = Address(0xC1), me = Address(0x33);

    // One test calls this again by hand between its cases, so it assigns whatever those cases
    // damage instead of adding to it.
    void SetUp() override
    {
        host.me = me;
        host.contacts[COMMUNITY] = {osn::CONTACT_COMMUNITY, community,
                                    FakeCommunityAclHost::DataKeyOf(community)};
        host.contacts[PERSON] = {osn::CONTACT_USER, Address(0x42),
                                 FakeCommunityAclHost::DataKeyOf(Address(0x42))};
        host.contacts[SPECIAL] = {osn::CONTACT_DELETED, Address(0x43), {}};
        host.community_profiles[COMMUNITY] =
            json{{"name", "c"},
                 {"owner_greeting", B64(Greeting(creator, FakeCommunityAclHost::DataKeyOf(creator)))}}
                .dump();
        Block(me, 500);
    }
    // Replaces the creator's whole profile, so an earlier Block no longer holds. A positive time
    // bars and a negative one lifts the bar.
    void Block(const ContactAddress& a, int64_t tm)
    {
        host.profiles[creator] = json{{"blocklist", {{{"address", B64(a)}, {"tm", tm}}}}}.dump();
    }
    json Refresh(const json& request)
    {
        return json::parse(osn::RefreshCommunityACL(host, rt::String_Ref(request.dump())));
    }
    // For answers that carry a new blob; one without updated_aclblob has nothing to decode here.
    json Blob(const json& answer) { return json::parse(Unb64(answer["data"]["updated_aclblob"])); }
};
} // namespace

// Three refreshes in a row: a bar with no blob yields a new one, the same bar with that blob
// yields no update, and a lifted bar yields a blob without the community. An update is sent just
// when the blob would change.
TEST_F(Acl, BarredByTheCreatorsBlockListThenTheBlobThenLifted)
{
    const json first = Refresh({{"id", COMMUNITY}});
    EXPECT_EQ(first["data"]["is_banned"], true);
    const json blob = Blob(first);
    EXPECT_EQ(blob, (json{{B64(community), {B64(me)}}}));
    const std::string aclblob = first["data"]["updated_aclblob"];
    EXPECT_EQ(Unb64(aclblob), blob.dump()) << "compact";

    // Again with that blob: barred, nothing to update.
    const json second = Refresh({{"id", COMMUNITY}, {"aclblob", aclblob}});
    EXPECT_EQ(second, (json{{"data", {{"is_banned", true}}}}));

    // The creator lifts the bar: the blob loses the community's key.
    Block(me, -600);
    const json lifted = Refresh({{"id", COMMUNITY}, {"aclblob", aclblob}});
    EXPECT_EQ(lifted["data"]["is_banned"], false);
    EXPECT_EQ(Blob(lifted), json::object());
    // And without a blob there is nothing to say.
    EXPECT_EQ(Refresh({{"id", COMMUNITY}}), (json{{"data", {{"is_banned", false}}}}));
}

TEST_F(Acl, TheBannedListBarsToo)
{
    // Blocks somebody else, which takes the device off the creator's list; what bars it now is the
    // banned list alone.
    Block(Address(0x99), 5);
    // The entries are 52 characters, a number, 52 + 51 = 103 characters, and 52 + 52 = 104. The
    // last is an address followed by its entry, and it bars the device whose address stands first.
    host.banned_lists[COMMUNITY] = json::array({Base32(me), 7, Base32(me) + Base32(Address(1)).substr(0, 51),
                                                Base32(me) + Base32(Address(1))})
                                       .dump();
    const json answer = Refresh({{"address", Hex(community)}});
    EXPECT_EQ(answer["data"]["is_banned"], true);
    // Only the 104-character entry counts.
    host.banned_lists[COMMUNITY] = json::array({Base32(me), Base32(me) + "x"}).dump();
    EXPECT_EQ(Refresh({{"address", Hex(community)}})["data"]["is_banned"], false);
    // A banned list that does not parse counts as empty, so it bars nobody.
    host.banned_lists[COMMUNITY] = "not a list";
    EXPECT_EQ(Refresh({{"address", Hex(community)}})["data"]["is_banned"], false);
}

TEST_F(Acl, ADeviceListTheCreatorNoLongerBacksIsCleared)
{
    // Without the creator's profile there is no block list left to support what the blob says
    // about this community.
    host.profiles.clear();
    const ContactAddress other = Address(0x77);
    const std::string aclblob = B64(json{{B64(community), {B64(me)}}, {B64(other), {B64(me)}}}.dump());
    const json answer = Refresh({{"id", COMMUNITY}, {"aclblob", aclblob}});
    EXPECT_EQ(answer["data"]["is_banned"], false);
    // Just the key of the community asked about goes; the other community's entry must survive,
    // since this refresh says nothing about it.
    EXPECT_EQ(Blob(answer), (json{{B64(other), {B64(me)}}}));
}

// Damage anywhere on the way to the creator's block list ends in "not banned" and not in an error.
// An unreadable blob is likewise taken as empty, so a bar that still holds is written into a new
// one.
TEST_F(Acl, BrokenCreatorsListsAndBlobsCountAsEmpty)
{
    const struct
    {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"no community profile", [&] { host.community_profiles.clear(); }},
        {"owner_greeting not Base64",
         [&] { host.community_profiles[COMMUNITY] = R"({"owner_greeting":"!!"})"; }},
        {"greeting length wrong",
         [&]
         {
             // The attachment is 71 bytes long while its length byte says 70.
             host.community_profiles[COMMUNITY] =
                 json{{"owner_greeting", B64(Greeting(creator, creator, 70) + "x")}}.dump();
         }},
        {"creator's profile no object", [&] { host.profiles[creator] = "[1]"; }},
        {"blocklist no array", [&] { host.profiles[creator] = R"({"blocklist":{}})"; }},
        {"entry without tm",
         [&] {
             host.profiles[creator] = json{{"blocklist", {{{"address", B64(me)}}}}}.dump();
         }},
    };
    for(const auto& c : cases)
    {
        // Restores the barred state, so each case starts from an answer of true and the change to
        // false is due to its own damage.
        SetUp();
        c.damage();
        EXPECT_EQ(Refresh({{"id", COMMUNITY}}), (json{{"data", {{"is_banned", false}}}})) << c.name;
    }
    // A blob that is no Base64, no JSON or no object reads as an empty list.
    SetUp();
    for(const std::string& blob : {std::string("***"), B64("not json"), B64("[1]")})
    {
        const json answer = Refresh({{"id", COMMUNITY}, {"aclblob", blob}});
        EXPECT_EQ(answer["data"]["is_banned"], true) << blob;
        EXPECT_EQ(Blob(answer), (json{{B64(community), {B64(me)}}})) << blob;
    }
    // Called directly, the parser does report why it failed: 4100 for text that is not Base64,
    // 4101 for decoded text that is not JSON. It leaves an empty object in the list, and that is
    // what the refresh goes on with.
    json list;
    EXPECT_EQ(osn::_details::parse_device_side_acl(json{{"aclblob", "***"}}, list).value(), 4100);
    EXPECT_EQ(osn::_details::parse_device_side_acl(json{{"aclblob", B64("{")}}, list).value(), 4101);
    EXPECT_EQ(list, json::object());
}

TEST_F(Acl, RefreshErrors)
{
    // The codes tell the stages apart: 4097 if the request is not JSON, 4098 if it has no usable
    // field, 8193 if the address or contact cannot be found, 8194 if the contact is of a kind that
    // cannot be used. The id "40" as text is of the wrong type, hence 4098 and not a lookup.
    const std::pair<std::string, int> cases[] = {
        {"{", 4097},
        {Hex(community), 4097}, // a bare address is no request
        {"{}", 4098},
        {R"({"id":"40"})", 4098},
        {R"({"address":"zz"})", 8193},
        {json{{"address", Hex(Address(0x55))}}.dump(), 8193}, // no such contact
        {R"({"id":999})", 8193},
        {json{{"id", SPECIAL}}.dump(), 8194},
    };
    for(const auto& [request, code] : cases)
    {
        const json answer = json::parse(osn::RefreshCommunityACL(host, rt::String_Ref(request)));
        EXPECT_EQ(answer["error"]["code"], code) << request;
    }
}

TEST_F(Acl, ResolutionTable)
{
    const ContactAddress key = Address(0x5A);
    // A link leads to a record of fixed size: the 70-byte greeting with zeros behind it. Its
    // length byte still says 70, so the end of the greeting is known in spite of the filling.
    std::string link_record = Greeting(community, key, 70);
    link_record.resize(osn::GREETING_RECORD_SIZE, '\0');
    host.links["[[quor.community:xyz]]"] = link_record;
    // Each row gives the request, the expected code, and on success the address, the second key
    // and the handle. Only an id gives a handle; a plain address gives neither handle nor key,
    // even for a known contact. Where addr and id are both present, addr wins, as the row with
    // PERSON shows.
    const struct
    {
        json request;
        int code;
        ContactAddress address, second;
        osn_contact handle;
    } cases[] = {
        {{{"id", COMMUNITY}}, 0, community, FakeCommunityAclHost::DataKeyOf(community), COMMUNITY},
        {{{"address", Hex(community)}}, 0, community, {}, -1},
        {{{"addr", Base32(community)}, {"id", PERSON}}, 0, community, {}, -1},
        {{{"address", B64(community)}}, 0, community, {}, -1},
        {{{"addr", 5}, {"address", Hex(community)}}, 0, community, {}, -1}, // a wrong type is passed over
        {{{"link", "[[quor.community:xyz]]"}}, 0, community, key, -1},
        {{{"open_address", "[[quor.community:xyz]]"}}, 0, community, key, -1},
        {{{"greeting", B64(Greeting(creator, key))}}, 0, creator, key, -1},
        {{{"link", "unknown"}}, 8193, {}, {}, -1},
        {{{"greeting", B64(Greeting(creator, key) + "x")}}, 8193, {}, {}, -1},
        // A length byte that matches but leaves no room for the data key.
        {{{"greeting", B64(Greeting(creator, key).substr(0, 40).replace(32, 1, 1, char(40)))}},
         8193,
         {},
         {},
         -1},
        {{{"greeting", "***"}}, 8193, {}, {}, -1},
        {{{"id", SPECIAL}}, 8194, {}, {}, -1},
        {{{"id", 1.5}}, 4098, {}, {}, -1},
        {json::array(), 4098, {}, {}, -1},
    };
    for(const auto& c : cases)
    {
        // second is preset to 0xEE, so a row that expects zeros proves that it was cleared and not
        // just left alone.
        ContactAddress address{}, second = Address(0xEE);
        osn_contact handle = -1;
        const std::error_code error = osn::ResolveAddress(host, c.request, address, &handle, &second);
        EXPECT_EQ(error.value(), c.code) << c.request;
        // After an error the outputs are not compared; the code is all that is checked.
        if(c.code)
            continue;
        EXPECT_EQ(address, c.address) << c.request;
        EXPECT_EQ(second, c.second) << c.request;
        EXPECT_EQ(handle, c.handle) << c.request;
    }
    // The text form: a whole address text touches nothing else.
    ContactAddress address{}, second = Address(0xEE);
    // Here second keeps its 0xEE, unlike in the JSON form, where a plain address clears it. Text
    // that is no address is read as a JSON request, which explains 4097 for "not json" and the
    // found contact for an id.
    EXPECT_FALSE(osn::ResolveAddress(host, rt::String_Ref(Base32(creator)), address, nullptr, &second));
    EXPECT_EQ(address, creator);
    EXPECT_EQ(second, Address(0xEE));
    EXPECT_EQ(osn::ResolveAddress(host, rt::String_Ref("not json"), address).value(), 4097);
    EXPECT_FALSE(osn::ResolveAddress(host, rt::String_Ref(json{{"id", PERSON}}.dump()), address));
    EXPECT_EQ(address, Address(0x42));
}
