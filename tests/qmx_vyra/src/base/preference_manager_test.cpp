/*
 * Runs a PreferenceManager against a fake host that keeps the stored records in memory and counts
 * the writes. Blocking and unblocking change two places: the private preferences document, with
 * the hidden addresses and stickers, and the block list inside the public profile. The tests check
 * which of the two is written, and that an unchanged state causes no write. Loading merges a
 * document into what is already held, and Init and the store-update call build on that merge, so
 * hidden addresses from several sources add up.
 */
#include "qmx_vyra/src/base/preference_manager.h"
#include "tests/qmx_vyra/src/base/fake_preference_host.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <random>

using nlohmann::json;
using osn::AddressBytes;
using osn::PreferenceManager;
using vyra_testing::Address;

namespace
{
std::string Text(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

// Each test gets a fresh host and manager. The host is declared before prefs because members are
// constructed in order and prefs is built on it.
struct Prefs : ::testing::Test
{
    vyra_testing::FakePreferenceHost host;
    PreferenceManager prefs{host};
    const AddressBytes a = Address(0xa1), b = Address(0xb2), entry = Address(0xe3),
                       other_entry = Address(0xe4);

    // The user has a profile of their own, as a signed-in user does.
    void SetUp() override { host.public_records[1] = R"({"name":"me","zeta":[1,2]})"; }
    // Finds the block list time of an address in the published profile. The answer 12345 means
    // "not listed", so no test should use it as a real time.
    int64_t ProfileTm(const AddressBytes& address)
    {
        const json profile = host.Profile();
        for(const auto& e : profile["blocklist"])
            if(e["address"] == osn::AddressToBase64(address))
                return e["tm"];
        return 12345;
    }
    bool Load(const json& document, bool save_if_grown = false)
    {
        // The dumped text is a temporary that lives until LoadFrom returns, so the view into it
        // stays valid for the call.
        return prefs.LoadFrom(rt::String_Ref(document.dump()), save_if_grown);
    }
};
} // namespace

TEST_F(Prefs, BlockingHidesSavesAndPublishesOnceAndKeepsTheProfilesOtherMembers)
{
    // Time 0 asks for the current time, which is why the published tm below equals host.now.
    EXPECT_TRUE(prefs.BlockControl_Block(a, entry, 0));
    EXPECT_TRUE(prefs.IsHidden(a));
    EXPECT_EQ(host.hidden_told, std::vector<AddressBytes>{a});
    EXPECT_EQ(host.private_saves, 1);
    EXPECT_EQ(host.public_saves, 1);
    EXPECT_EQ(host.last_ttl, 100u);
    EXPECT_EQ(host.StoredPreferences()["addr_hide"], json::array({osn::AddressToBase32(a)}));
    const json profile = host.Profile();
    // The block list is merged into the profile the user already has; "name" and the unrelated
    // "zeta" have to survive the rewrite.
    EXPECT_EQ(profile["name"], "me");
    EXPECT_EQ(profile["zeta"], json::array({1, 2}));
    EXPECT_EQ(profile["blocklist"], json::array({{{"address", osn::AddressToBase64(a)},
                                                  {"entry", osn::AddressToBase64(entry)},
                                                  {"tm", host.now}}}));

    // Again with the same entry: nothing changes, nothing is written.
    EXPECT_FALSE(prefs.BlockControl_Block(a, entry, 0));
    // An empty entry doesn't clear the stored one; it counts as no change. The total of 2 below is
    // still the one private and one public write of the first call.
    EXPECT_FALSE(prefs.BlockControl_Block(a, {}, 0));
    EXPECT_EQ(host.private_saves + host.public_saves, 2);

    // A different entry replaces entry and time; the hidden set is unchanged.
    host.now += 10;
    EXPECT_TRUE(prefs.BlockControl_Block(a, other_entry, 0));
    // Only the block list changed, so the private document with the hidden set isn't written
    // again, while the public count goes from 1 to 2.
    EXPECT_EQ(host.private_saves, 1);
    EXPECT_EQ(host.public_saves, 2);
    EXPECT_EQ(host.Profile()["blocklist"][0]["entry"], osn::AddressToBase64(other_entry));
    EXPECT_EQ(ProfileTm(a), host.now);
    // A given time is kept.
    EXPECT_TRUE(prefs.BlockControl_Block(b, {}, 777));
    EXPECT_EQ(ProfileTm(b), 777);
}

TEST_F(Prefs, UnblockingShowsAgainAndLeavesATombstoneAtMinusNow)
{
    ASSERT_TRUE(prefs.BlockControl_Block(a, {}, 0));
    host.now = 2000000;
    EXPECT_TRUE(prefs.BlockControl_Unblock(a));
    EXPECT_FALSE(prefs.IsHidden(a));
    EXPECT_EQ(host.unhidden_told, std::vector<AddressBytes>{a});
    // The entry stays in the public list with its time negated: unblocking at 2000000 leaves tm
    // -2000000.
    EXPECT_EQ(ProfileTm(a), -2000000);
    // An empty hidden set is stored as null, not as an empty array.
    EXPECT_EQ(host.StoredPreferences()["addr_hide"], nullptr);
    const int writes = host.private_saves + host.public_saves;
    EXPECT_FALSE(prefs.BlockControl_Unblock(a));
    EXPECT_EQ(host.private_saves + host.public_saves, writes);

    json listed;
    // The tombstone doesn't count as blocked: asking for this address fails, while asking for the
    // whole list succeeds and gives nothing.
    EXPECT_FALSE(prefs.BlockControl_List(a, listed));
    ASSERT_TRUE(prefs.BlockControl_List({}, listed));
    EXPECT_TRUE(listed.empty());
}

TEST_F(Prefs, TheDeprecatedUnhideAnswersOnlyWhetherItUnblocked)
{
    // Loading fills the hidden set alone, so this address is hidden without having a block list
    // entry.
    ASSERT_TRUE(Load({{"addr_hide", {osn::AddressToBase32(a)}}}));
    ASSERT_TRUE(prefs.IsHidden(a));
    // Only hidden: shown again and saved, yet the answer is false.
    EXPECT_FALSE(prefs.UnhideAddress(a));
    EXPECT_FALSE(prefs.IsHidden(a));
    EXPECT_EQ(host.private_saves, 1);
    EXPECT_EQ(host.unhidden_told, std::vector<AddressBytes>{a});
    ASSERT_TRUE(prefs.BlockControl_Block(b, {}, 0));
    EXPECT_TRUE(prefs.UnhideAddress(b));
    // HideAddress answers false and hides nothing; BlockControl_Block is the call that hides an
    // address in these tests.
    EXPECT_FALSE(prefs.HideAddress(b));
    EXPECT_FALSE(prefs.IsHidden(b));
}

TEST_F(Prefs, LoadFromMergesWhatItCanAndSaysWhenTheShapeIsWrong)
{
    const std::string hidden_a = osn::AddressToBase32(a);
    const struct
    {
        std::string document;
        bool answer;
        bool a_hidden;
    } cases[] = {
        {R"({"addr_hide":"x"})", true, false},
        {"[1,2]", false, false},
        {"not json", false, false},
        {R"({"addr_hide":[")" + hidden_a + R"(",5]})", false, true}, // partial merge stays
        {R"({"addr_hide":null,"sticker":{"packages":[{"id":"","stickers":[{"tm":1}]}]}})", false, false},
        {R"({"addr_hide":[")" + hidden_a + R"("],"sticker":5})", true, true},
    };
    for(const auto& c : cases)
    {
        // Clears what the previous case merged; otherwise an address hidden by one case would
        // still be hidden in the next.
        prefs.Term();
        // A member of the wrong type as a whole ("addr_hide" a text, "sticker" a number) is
        // skipped and the answer stays true. A bad element inside a list, such as the 5 after the
        // address or the sticker without an id, makes it false, but what was merged before it is
        // kept.
        EXPECT_EQ(prefs.LoadFrom(rt::String_Ref(c.document), true), c.answer) << c.document;
        EXPECT_EQ(prefs.IsHidden(a), c.a_hidden) << c.document;
    }
}

TEST_F(Prefs, AGrownHiddenSetIsSavedBackOnlyWhenAsked)
{
    const json document = {{"addr_hide", {osn::AddressToBase32(a), osn::AddressToBase32(b)}}};
    EXPECT_TRUE(Load(document, false));
    // The set grew from 0 to 2 here, but the caller didn't ask for a save. The host is still told
    // of both addresses.
    EXPECT_EQ(host.private_saves, 0);
    EXPECT_EQ(host.hidden_told.size(), 2u);
    EXPECT_TRUE(Load(document, true)); // nothing new
    EXPECT_EQ(host.private_saves, 0);
    // One new address with saving asked for: the whole set of 3 is written, not just the addition.
    EXPECT_TRUE(Load({{"addr_hide", {osn::AddressToBase32(Address(0xc3))}}}, true));
    EXPECT_EQ(host.private_saves, 1);
    EXPECT_EQ(host.StoredPreferences()["addr_hide"].size(), 3u);
}

TEST_F(Prefs, TheSavedDocumentAndThePublishedEmptyList)
{
    ASSERT_TRUE(prefs.Save());
    const json saved = host.StoredPreferences();
    EXPECT_EQ(saved["addr_hide"], nullptr);
    EXPECT_EQ(saved["sticker"]["version"], "0.1.3");
    EXPECT_EQ(saved.size(), 2u);
    // The text itself: compact, keys in order.
    std::string text;
    ASSERT_TRUE(
        osn::lzma::decode_with_length(host.private_records[2].data(), host.private_records[2].size(), text));
    // rfind with position 0 tests for a prefix only. The raw text is checked because parsing it
    // would hide spaces and key order.
    EXPECT_EQ(text.rfind(R"({"addr_hide":null,"sticker":{"packages":[)", 0), 0u) << text.substr(0, 80);
    prefs.SavePublicProfile();
    // The public list is published as an empty array, unlike the private hidden set, which is null
    // when empty.
    EXPECT_EQ(host.Profile()["blocklist"], json::array());
    EXPECT_EQ(host.Profile()["name"], "me");

    // Without a profile nothing is published.
    host.public_records.clear();
    prefs.SavePublicProfile();
    EXPECT_TRUE(host.public_records.empty());
    host.public_records[1] = "[1]";
    prefs.SavePublicProfile();
    // A profile that isn't a JSON object can't take a block list, so it is left exactly as it was.
    EXPECT_EQ(host.public_records[1], "[1]");
}

TEST_F(Prefs, ADocumentOverTheStoresLimitIsRefusedAndLogged)
{
    // A favourite with a long random name: it packs to more than 1 MiB.
    std::mt19937 random(7);
    // About 90 different characters carry some 6.4 bits each, so 1350000 of them can't pack below
    // roughly 1.09 million bytes, over the 1048576 of 1 MiB. The fixed seed gives the same name on
    // every run.
    std::string name(1350000, ' ');
    for(char& c : name)
        c = char('!' + random() % 90);
    // JSON writes a backslash or a quote as two characters; replacing both keeps the name at one
    // byte per character.
    std::replace(name.begin(), name.end(), '\\', '/');
    std::replace(name.begin(), name.end(), '"', '\'');
    const json big = {
        {"sticker",
         {{"packages",
           {{{"id", "B7PkR9sCt8wgp4pXwxb-uuIu1ys"}, {"stickers", {{{"id", "big"}, {"name", name}}}}}}}}}};
    ASSERT_TRUE(Load(big));
    testing_support::LogCapture log;
    EXPECT_FALSE(prefs.Save());
    // The size is checked before the host is called, so a refused document never reaches the
    // store.
    EXPECT_EQ(host.private_saves, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].text.find("preferences not saved"), std::string::npos);
    // A sticker update that cannot be saved still answers its code, as the document changed.
    EXPECT_EQ(Text(prefs.StickerUpdate(R"({"command":"reset"})")), R"({"data":{"success":true}})");
    // This is the first write to reach the host, as the refused Save above left the count at 0.
    EXPECT_EQ(host.private_saves, 1);
}

TEST_F(Prefs, StickerCallsSaveOnlyAfterASuccessfulUpdate)
{
    EXPECT_EQ(Text(prefs.StickerUpdate(R"({"sticker":{"id":"s1"}})")), R"({"data":{"success":true}})");
    EXPECT_EQ(host.private_saves, 1);
    EXPECT_EQ(Text(prefs.StickerUpdate(R"({"sticker":{"id":"s1"}})")),
              R"({"error":{"code":4104,"message":"Duplicate sticker"}})");
    // The duplicate was refused with an error, so the document didn't change and the count stays
    // at 1.
    EXPECT_EQ(host.private_saves, 1);
    EXPECT_EQ(host.StoredPreferences()["sticker"]["packages"][0]["stickers"][0]["id"], "s1");
    EXPECT_EQ(json::parse(Text(prefs.StickerQuery(R"({"sticker_id":"s1"})")))["data"]["id"], "s1");
    EXPECT_TRUE(prefs.StickerLoadImage("../x").IsEmpty());
}

TEST_F(Prefs, SignInLoadsBothRecordsAndMirrorsTheHiddenSetIntoTheBlockList)
{
    // Three cases for the mirroring: an address that is only hidden, one hidden and also blocked
    // at 900, and one hidden whose public entry is a tombstone at -800.
    const AddressBytes hidden_only = Address(0x10), blocked = Address(0x20), unblocked = Address(0x30);
    host.StorePreferences(
        json{{"addr_hide",
              {osn::AddressToBase32(hidden_only), osn::AddressToBase32(blocked),
               osn::AddressToBase32(unblocked), osn::AddressToBase32(Address(0))}},
             {"sticker", {{"packages", {{{"id", ""}, {"stickers", {{{"id", "fav"}, {"tm", 5}}}}}}}}}}
            .dump());
    host.public_records[1] = json{{"name", "me"},
                                  {"blocklist",
                                   {{{"address", osn::AddressToBase64(blocked)}, {"tm", 900}},
                                    {{"address", osn::AddressToBase64(unblocked)}, {"tm", -800}}}}}
                                 .dump();
    EXPECT_TRUE(prefs.Init());
    // The private record was only read, so it isn't written back; the one write is the public
    // list, which gained entries.
    EXPECT_EQ(host.private_saves, 0);
    EXPECT_EQ(host.public_saves, 1);
    // An address mirrored from the hidden set gets tm 0, not the current time. The hidden set also
    // wins over the tombstone, turning -800 into 0, while the real block keeps its 900.
    EXPECT_EQ(ProfileTm(hidden_only), 0);
    EXPECT_EQ(ProfileTm(blocked), 900);
    EXPECT_EQ(ProfileTm(unblocked), 0);
    // 12345 is ProfileTm's "not listed": Address(0) is in the hidden set but isn't mirrored.
    EXPECT_EQ(ProfileTm(Address(0)), 12345);
    EXPECT_EQ(json::parse(Text(prefs.StickerQuery(R"({"sticker_id":"fav"})")))["data"]["tm"], 5);

    // Signing in again publishes again (a tm 0 entry is set anew), to the same list.
    const json published = host.Profile();
    EXPECT_TRUE(prefs.Init());
    EXPECT_EQ(host.public_saves, 2);
    EXPECT_EQ(host.Profile(), published);
    prefs.Term();
    EXPECT_FALSE(prefs.IsHidden(hidden_only));
}

TEST_F(Prefs, AnotherDevicesDocumentIsMergedAndTheUnionSavedBack)
{
    ASSERT_TRUE(prefs.BlockControl_Block(a, {}, 0));
    // Overwrites the stored record with one that knows only b, as if another device had saved it,
    // while a is still held in memory.
    host.StorePreferences(json{{"addr_hide", {osn::AddressToBase32(b)}}}.dump());
    prefs.OnDkvsStoreUpdated(true);
    EXPECT_TRUE(prefs.IsHidden(b));
    // The merge only adds: a isn't dropped for being absent from the other document, and the union
    // goes back to the store.
    EXPECT_EQ(host.StoredPreferences()["addr_hide"],
              json::array({osn::AddressToBase32(a), osn::AddressToBase32(b)}));
    // A damaged record does nothing.
    host.private_records[2] = "\xff\xff\xff\xff";
    const int saves = host.private_saves;
    prefs.OnDkvsStoreUpdated(true);
    EXPECT_EQ(host.private_saves, saves);
    EXPECT_TRUE(prefs.IsHidden(a));
}
