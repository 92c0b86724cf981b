// Episode messages from an episode folder on disk: the JSON text, the two cover attachments and
// the thumbnail, and the files whose absence or damage refuses the message.
#include "qmx_vyra/src/base/complex_message_from_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace
{
// The sizes differ, 320 by 180 against 1280 by 720, so a mix-up of preview and cover shows in the
// expected text.
const char* MISC =
    R"({"cover_preview": {"width": 320, "height": 180}, "cover": {"width": 1280, "height": 720}})";

class EpisodeFolder : public ::testing::Test
{
protected:
    testing_support::TempFolder folder;

    // Leaves cover_preview.webp and cover.webp unwritten: the builds that succeed show that these
    // two need not exist, because the message carries their paths and not their bytes.
    std::string PutEpisode(const std::string& list, const char* misc = MISC)
    {
        folder.Put("show/misc.info", misc);
        // The zero byte makes this 4 + 1 + 5 = 10 bytes. The explicit length is needed, as a plain
        // literal would end after RIFF.
        folder.Put("show/cover_thumbnail.webp", std::string("RIFF\0thumb", 10));
        return folder.Put("show/list.json", list);
    }
    static bool Build(const std::string& path, osn_variant& variant)
    {
        variant = {};
        // The type is set before the call, and the first test checks that it is still the same
        // afterwards.
        variant.type = osne_variant_complex;
        return osn::BuildComplexMessageFromFile(osn_cstr{uint32_t(path.size()), path.data()}, variant);
    }
    static std::string Text(const osn_variant& v)
    {
        return std::string(v.complex.json.text, v.complex.json.length);
    }
    static std::string Item(const osn_variant& v, int i)
    {
        // The data of an item is the text of a path, taken by its length and not up to a
        // terminator.
        const osn_cdata& d = v.complex.items[i].data;
        return std::string(reinterpret_cast<const char*>(d.data), d.length);
    }
};

TEST_F(EpisodeFolder, ListBecomesSortedCompactTextWithCoversAsAttachments)
{
    const std::string path =
        PutEpisode(R"({"title": "Caf\u00e9 \u00e9", "episodes": [{"n": 1}, {"n": 2}], "a": true})");
    osn_variant variant;
    ASSERT_TRUE(Build(path, variant));
    EXPECT_EQ(
        Text(variant),
        "{\"episodes\":{\"a\":true,\"episodes\":[{\"n\":1},{\"n\":2}],\"title\":\"Caf\xC3\xA9 \xC3\xA9\"},"
        "\"img\":{\"hd\":{\"h\":720,\"idx\":1,\"w\":1280},\"pre\":{\"h\":180,\"idx\":0,\"w\":320}},"
        "\"type\":4}");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(variant.complex.tiny_blob.data),
                          variant.complex.tiny_blob.length),
              std::string("RIFF\0thumb", 10));
    ASSERT_EQ(int(variant.complex.count), 2);
    EXPECT_EQ(variant.complex.items[0].flags & 1, 1);
    EXPECT_EQ(variant.complex.items[1].flags & 1, 1);
    EXPECT_EQ(Item(variant, 0), folder / "show/cover_preview.webp");
    EXPECT_EQ(Item(variant, 1), folder / "show/cover.webp");
    EXPECT_EQ(int(variant.type), osne_variant_complex);
}

TEST_F(EpisodeFolder, SingleEpisodeIsTypeThreeAndMissingSizesAreZero)
{
    osn_variant variant;
    // A width that is text, a height that is absent and a whole cover_preview that is absent each
    // give 0 and do not refuse the message.
    ASSERT_TRUE(Build(PutEpisode(R"({"episode": {"n": 7}})", R"({"cover": {"width": "wide"}})"), variant));
    EXPECT_EQ(Text(variant), R"({"episode":{"episode":{"n":7}},"img":{"hd":{"h":0,"idx":1,"w":0},)"
                             R"("pre":{"h":0,"idx":0,"w":0}},"type":3})");
}

TEST_F(EpisodeFolder, RefusesMissingFilesAndDamagedJson)
{
    osn_variant variant;
    struct Case
    {
        const char* name;
        std::string list;
        const char* misc;
        const char* remove;
    } cases[] = {
        {"list is an array", R"([{"episodes": 1}])", MISC, nullptr},
        {"neither key", R"({"episodez": []})", MISC, nullptr},
        {"list not JSON", "{\"episodes\": [", MISC, nullptr},
        {"misc.info not JSON", R"({"episodes": []})", "{width", nullptr},
        {"no misc.info", R"({"episodes": []})", MISC, "show/misc.info"},
        {"no thumbnail", R"({"episodes": []})", MISC, "show/cover_thumbnail.webp"},
        {"no list", R"({"episodes": []})", MISC, "show/list.json"},
    };
    for(const Case& c : cases)
    {
        // Writes all three files again for each case, so a file removed by the case before is
        // back.
        const std::string path = PutEpisode(c.list, c.misc);
        if(c.remove)
            std::filesystem::remove(folder / c.remove);
        EXPECT_FALSE(Build(path, variant)) << c.name;
    }
}

TEST_F(EpisodeFolder, PathWithoutFolderReadsTheCurrentOne)
{
    PutEpisode(R"({"episodes": []})");
    // With a null buffer getcwd allocates the result, which is why it is freed below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir((folder / "show").c_str()), 0);
    osn_variant variant;
    const bool built = Build("list.json", variant);
    // The old directory is restored before built is asserted, so a failed build cannot leave later
    // tests inside a folder that the fixture deletes.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    ASSERT_TRUE(built);
    EXPECT_EQ(Item(variant, 0), "./cover_preview.webp");
    EXPECT_EQ(Item(variant, 1), "./cover.webp");
}

TEST_F(EpisodeFolder, EachThreadKeepsItsOwnParts)
{
    osn_variant mine;
    ASSERT_TRUE(Build(PutEpisode(R"({"episodes": [1]})"), mine));
    // Copied now, because variant mine only points at the parts. Storage shared between threads
    // would change under it when the other thread builds its own message.
    const std::string before = Text(mine);
    testing_support::TempFolder elsewhere;
    elsewhere.Put("misc.info", "{}");
    elsewhere.Put("cover_thumbnail.webp", "t");
    const std::string other = elsewhere.Put("l.json", R"({"episode": 2})");
    std::thread(
        [&]
        {
            osn_variant theirs;
            EXPECT_TRUE(Build(other, theirs));
        })
        .join();
    EXPECT_EQ(Text(mine), before);
    EXPECT_EQ(Item(mine, 1), folder / "show/cover.webp");
}
} // namespace
