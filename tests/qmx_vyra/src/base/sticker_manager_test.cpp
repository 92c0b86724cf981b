/*
 * Drives a StickerManager through its JSON requests, Query and Update, and through whole
 * documents, Merge and SaveTo, then checks answers, codes and the favourites that result. Small
 * helpers wrap a sticker into an update request, unwrap the "data" of an answer and build a
 * document as another device would send it. Merging such a document also serves to plant
 * favourites with chosen times, which the sorting and merge tests need. Each test makes its own
 * managers, so no state passes between tests.
 */
#include "qmx_vyra/src/base/sticker_manager.h"

#include <gtest/gtest.h>

#include <cstdint>

using nlohmann::json;
using osn::StickerManager;

namespace
{
std::string Text(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

// An answer without "data", such as an error, comes back as null, so checks on its content fail.
json Answer(const StickerManager& manager, const json& request)
{
    return json::parse(Text(manager.Query(rt::String_Ref(request.dump()))))["data"];
}

std::vector<std::string> Ids(const json& stickers)
{
    std::vector<std::string> ids;
    for(const auto& s : stickers)
        ids.push_back(s["id"]);
    return ids;
}

// Returns the update's code: 0 when added, otherwise the reason for the refusal.
int32_t Add(StickerManager& manager, const json& sticker)
{
    return manager.Update(rt::String_Ref(json{{"sticker", sticker}}.dump()));
}

// Another device's document whose favourites hold these stickers.
json Incoming(const json& stickers)
{
    return {{"packages", json::array({{{"id", StickerManager::FAVORITES_ID}, {"stickers", stickers}}})}};
}
} // namespace

TEST(StickerManager, TheBuiltInDocumentHoldsTheFavouritesAndZuzu)
{
    StickerManager manager;
    json document;
    manager.SaveTo(document);
    EXPECT_EQ(document["version"], "0.1.3");
    ASSERT_EQ(document["packages"].size(), 2u);
    EXPECT_EQ(manager.Favorites()["name"], "Favorites");
    EXPECT_TRUE(manager.Favorites()["stickers"].empty());
    const json& zuzu = document["packages"][1];
    EXPECT_EQ(zuzu["id"], "D331B7UYs24kvtSsf_13g1_2jV8");
    ASSERT_EQ(zuzu["stickers"].size(), 33u);
    for(const auto& package : document["packages"])
        for(const char* icon : {"active", "default", "active_dark", "default_dark"})
            EXPECT_EQ(package["icons"][icon].get<std::string>().size(), 27u);
    for(const auto& sticker : zuzu["stickers"])
    {
        EXPECT_EQ(sticker["id"].get<std::string>().size(), 27u);
        // The tags are the words of the name. The braces build a JSON array, so a name of one word
        // is expected as an array with one element.
        const json tags = sticker["name"] == "No Way" ? json{"No", "Way"} : json{sticker["name"]};
        EXPECT_EQ(sticker["tags"], tags);
    }
}

TEST(StickerManager, QueryForms)
{
    StickerManager manager;
    json sad = Answer(manager, {{"tag", "Sad"}});
    ASSERT_EQ(sad.size(), 1u);
    EXPECT_EQ(sad[0]["name"], "Sad");
    // A tag is matched on its own, so "Way" finds the sticker named "No Way".
    EXPECT_EQ(Answer(manager, {{"tag", "Way"}})[0]["name"], "No Way");
    EXPECT_TRUE(Answer(manager, {{"tag", "nothing"}}).empty());

    json packages = Answer(manager, {{"package_id", "*"}});
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[1]["stickers"].size(), 33u);
    // A single package id answers with the object itself, whereas "*" answers with an array.
    EXPECT_EQ(Answer(manager, {{"package_id", "D331B7UYs24kvtSsf_13g1_2jV8"}})["name"], "Zuzu");

    // The favourites are still empty here, so all 33 stickers come from the built-in package.
    EXPECT_EQ(Answer(manager, {{"sticker_id", "*"}}).size(), 33u);
    const std::string hug = packages[1]["stickers"][32]["id"];
    EXPECT_EQ(Answer(manager, {{"sticker_id", hug}})["name"], "Hug");
    // The first present text key decides; a key of another type is passed over.
    EXPECT_EQ(Answer(manager, {{"sticker_id", 5}, {"tag", "Sad"}}).size(), 1u);

    // Valid JSON that names nothing known answers null data and is no error, whether the id is
    // unknown, no key is present or the request is not even an object. A tag without a match
    // differs: it answers an empty array.
    for(const json& nothing : {json{{"sticker_id", "unknown"}}, json{{"package_id", "x"}}, json::object(),
                               json::array({1, 2}), json("text")})
        EXPECT_EQ(Text(manager.Query(rt::String_Ref(nothing.dump()))), R"({"data":null})") << nothing;
    EXPECT_EQ(Text(manager.Query("{")), R"({"error":{"code":4097,"message":"Invalid JSON"}})");
}

TEST(StickerManager, UpdatesAddToTheFavouritesNewestFirstAndResetEmptiesThem)
{
    StickerManager manager;
    EXPECT_EQ(Add(manager, {{"id", "x"}}), 0);
    EXPECT_EQ(Add(manager, {{"id", "y"}, {"name", "Y"}, {"tags", json::array({"t"})}, {"extra", 1}}), 0);
    // The id alone decides what is a duplicate.
    EXPECT_EQ(Add(manager, {{"id", "x"}}), 4104);
    const json& added = manager.Favorites()["stickers"];
    ASSERT_EQ(added.size(), 2u);
    // Fields the manager has no rule for are kept with the sticker.
    EXPECT_EQ(added[1]["extra"], 1);
    // The request carried no time, so the manager stamped it, in milliseconds.
    EXPECT_GT(added[0]["tm"].get<int64_t>(), 1600000000000);
    // The document itself is in order of adding, oldest first; only answers are sorted newest
    // first.
    EXPECT_GE(added[1]["tm"], added[0]["tm"]);

    // Within one millisecond the two keep the order they were added in.
    json favourites = Answer(manager, {{"package_id", StickerManager::FAVORITES_ID}});
    // The clock decides which order is right, so the expected list is picked from the times
    // actually stamped.
    const bool same_ms = added[1]["tm"] == added[0]["tm"];
    EXPECT_EQ(Ids(favourites["stickers"]),
              same_ms ? (std::vector<std::string>{"x", "y"}) : (std::vector<std::string>{"y", "x"}));

    // Only text that does not parse gives 4097; "[]" parses and is merely an invalid sticker,
    // 4103. An unknown command is handled as an add, which is why "other" with the id "x" ends as
    // a duplicate, 4104.
    const std::pair<std::string, int32_t> refused[] = {
        {"{", 4097},
        {"{}", 4103},
        {R"({"sticker":{"id":5}})", 4103},
        {R"({"sticker":{"name":"n"}})", 4103},
        {R"({"sticker":{"id":"z","name":5}})", 4103},
        {R"({"sticker":{"id":"z","tags":"t"}})", 4103},
        {R"({"sticker":[1]})", 4103},
        {R"({"command":"other","sticker":{"id":"x"}})", 4104},
        {"[]", 4103},
    };
    for(const auto& [request, code] : refused)
        EXPECT_EQ(manager.Update(rt::String_Ref(request)), code) << request;
    // A null name or tag list counts as absent, while the number and the text in the table above
    // are refused.
    EXPECT_EQ(Add(manager, {{"id", "z"}, {"name", nullptr}, {"tags", nullptr}}), 0);

    EXPECT_EQ(manager.Update(R"({"command":"reset"})"), 0);
    EXPECT_TRUE(manager.Favorites()["stickers"].empty());
}

TEST(StickerManager, AnswersLeaveOutNegativeTimesAndSortNewestFirst)
{
    StickerManager manager;
    // All four are appended, the negative time included: it is stored like the others and only
    // left out when answers are made.
    ASSERT_EQ(
        manager.Merge(Incoming(json::array({{{"id", "old"}, {"tm", 100}, {"tags", json::array({"t"})}},
                                            {{"id", "gone"}, {"tm", -900}, {"tags", json::array({"t"})}},
                                            {{"id", "new"}, {"tm", 300}, {"tags", json::array({"t"})}},
                                            {{"id", "mid"}, {"tm", 200}, {"tags", json::array({"t"})}}}))),
        4);
    EXPECT_EQ(Ids(Answer(manager, {{"tag", "t"}})), (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(Ids(Answer(manager, {{"package_id", StickerManager::FAVORITES_ID}})["stickers"]),
              (std::vector<std::string>{"new", "mid", "old"}));
    // Found by id all the same: it is there, only hidden.
    EXPECT_EQ(Answer(manager, {{"sticker_id", "gone"}})["tm"], -900);
    // The hidden sticker still holds its id, so adding it again is refused as a duplicate.
    EXPECT_EQ(Add(manager, {{"id", "gone"}}), 4104);
}

TEST(StickerManager, MergeRules)
{
    // A copy of a known id is appended only if the magnitude of its time is larger than that of
    // the newest local copy. For example, -900 beats 500, but 600 loses to a local 700 even though
    // an earlier local copy has 100.
    struct Case
    {
        const char* name;
        json local;    // favourites before
        json incoming; // incoming favourites
        // How many entries were appended, or -1 when an entry is malformed. With -1 the test
        // leaves open whether earlier good entries stay.
        int64_t appended;
    } cases[] = {
        {"new ids are appended", json::array(), json::array({{{"id", "a"}}, {{"id", "b"}, {"tm", 5}}}), 2},
        {"an older or equal copy is not", json::array({{{"id", "a"}, {"tm", 500}}}),
         json::array({{{"id", "a"}, {"tm", 500}}, {{"id", "a"}, {"tm", -400}}}), 0},
        {"a larger magnitude is, whatever its sign", json::array({{{"id", "a"}, {"tm", 500}}}),
         json::array({{{"id", "a"}, {"tm", -900}}}), 1},
        // The local id's newest copy counts, not its first.
        {"compared with the newest local copy",
         json::array({{{"id", "a"}, {"tm", 100}}, {{"id", "a"}, {"tm", 700}}}),
         json::array({{{"id", "a"}, {"tm", 600}}}), 0},
        // -2^63 has a magnitude of 2^63, larger than any other.
        {"the most negative time", json::array({{{"id", "a"}, {"tm", INT64_MAX}}}),
         json::array({{{"id", "a"}, {"tm", INT64_MIN}}}), 1},
        {"against the most negative time", json::array({{{"id", "a"}, {"tm", INT64_MIN}}}),
         json::array({{{"id", "a"}, {"tm", INT64_MAX}}}), 0},
        {"a missing id stops", json::array(), json::array({{{"id", "a"}}, {{"name", "x"}}, {{"id", "b"}}}),
         -1},
        {"a text tm stops", json::array(), json::array({{{"id", "a"}, {"tm", "1"}}}), -1},
        {"a fraction tm stops", json::array(), json::array({{{"id", "a"}, {"tm", 1.5}}}), -1},
        {"a non-object stops", json::array(), json::array({7}), -1},
    };
    for(const auto& c : cases)
    {
        StickerManager manager;
        // The local favourites are planted by a merge too, and every entry must be accepted.
        // Copies of one id therefore have to be listed with rising magnitude, as 100 before 700.
        ASSERT_EQ(manager.Merge(Incoming(c.local)), int64_t(c.local.size())) << c.name;
        EXPECT_EQ(manager.Merge(Incoming(c.incoming)), c.appended) << c.name;
    }
}

TEST(StickerManager, RepeatedMergesOfTheSameFavouritesDoNotGrow)
{
    StickerManager device_a, device_b;
    ASSERT_EQ(Add(device_a, {{"id", "a"}}), 0);
    ASSERT_EQ(Add(device_a, {{"id", "b"}}), 0);
    json from_a;
    device_a.SaveTo(from_a);
    // Times travel unchanged with the document, so a second merge meets equal magnitudes and
    // appends nothing.
    EXPECT_EQ(device_b.Merge(from_a), 2);
    for(int round = 0; round < 3; round++)
        EXPECT_EQ(device_b.Merge(from_a), 0) << round;
    // Merged back the other way nothing is new either.
    json from_b;
    device_b.SaveTo(from_b);
    // Here the ids and times are the very ones this device sent out, so none counts as newer.
    EXPECT_EQ(device_a.Merge(from_b), 0);
    EXPECT_EQ(device_b.Favorites()["stickers"].size(), 2u);
}

TEST(StickerManager, IncomingFavouritesAreFoundByIdOrByTheEmptyId)
{
    const json one = json::array({{{"id", "a"}}});
    // The favourites are found at any depth, as the row with "deep" shows, and not only below
    // "packages". Finding no usable list, because the id differs, the stickers are missing or no
    // array, or the document is no object, gives 0. The -1 of a malformed entry needs a list to
    // have been found first.
    const std::pair<json, int64_t> cases[] = {
        {Incoming(one), 1},
        {{{"packages", json::array({{{"id", ""}, {"stickers", one}}})}}, 1},
        {{{"deep", {{"x", {{"id", StickerManager::FAVORITES_ID}, {"stickers", one}}}}}}, 1},
        {{{"packages", json::array({{{"id", "other"}, {"stickers", one}}})}}, 0},
        {{{"packages", json::array({{{"id", StickerManager::FAVORITES_ID}}})}}, 0},
        {{{"packages", json::array({{{"id", StickerManager::FAVORITES_ID}, {"stickers", "x"}}})}}, 0},
        {json::array(), 0},
        {json(5), 0},
    };
    for(const auto& [incoming, appended] : cases)
    {
        StickerManager manager;
        EXPECT_EQ(manager.Merge(incoming), appended) << incoming;
    }
}
