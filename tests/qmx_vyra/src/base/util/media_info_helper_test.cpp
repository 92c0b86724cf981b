/*
 * Checks the media helper, which loads one file from a path or from memory and then answers its
 * properties as JSON and its cover as image bytes, together with the picture size rule and the
 * text conversions beside it. The inputs are fixture files and a sound and a picture made on the
 * spot. A helper loads only once and answers nothing before that, so the tests make a new one for
 * each input they want read. The conversion tests pin two different rules: bad UTF-8 is refused as
 * a whole, while Base64 decoding keeps what came before the first foreign character.
 */
#include "qmx_vyra/src/base/util/media_info_helper.h"
#include "qmx_vyra/src/base/util/media_picture_size.h"
#include "qmx_vyra/src/base/util/wide_text.h"
#include "tests/qmx_vyra/src/base/webp_test_converter.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using MediaInfoLib::MediaInfoHelper;
using testing_support::ReadAll;

namespace
{
std::string Fixture(const std::string& name)
{
    return std::string(QUORVEL_TESTS_DIR) + "/qmx_vyra/src/base/util/fixtures/" + name;
}

std::string Text(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

// Half a second of a 16-bit mono 8 kHz tone, as a WAV file.
std::string Wav()
{
    // 4000 samples at 8000 per second last half a second, the Duration of 500 expected below. At 2
    // bytes each they take 8000 bytes, and the 44 bytes of header make the FileSize 8044.
    const uint32_t samples = 4000, data = samples * 2;
    std::string wav = "RIFF";
    // Both helpers copy the number as it lies in memory, so the little-endian fields of a WAV file
    // come out right on a little-endian machine.
    auto u32 = [&](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows this field: 36 + 8000 = 8036, which is 8 less than the
    // whole file.
    u32(36 + data);
    wav += "WAVEfmt ";
    // The chunk's size of 16, PCM, one channel, 8000 samples and 16000 bytes per second, 2 bytes
    // per sample, 16 bits. The comma operator runs the calls from left to right, which keeps the
    // fields in order.
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    wav += "data";
    u32(data);
    // A ramp from 0 to 19000 that repeats every 20 samples, which is 400 times a second, and stays
    // within a signed 16-bit sample.
    for(uint32_t i = 0; i < samples; i++)
        u16(uint16_t((i % 20) * 1000));
    return wav;
}

// The JSON's keys in the order written.
std::vector<std::string> Keys(const std::string& json)
{
    std::vector<std::string> keys;
    // The ordered type is needed because plain nlohmann::json sorts its keys. The object has a
    // name because items() only refers to it and it must outlive the loop.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
    for(const auto& [key, value] : parsed.items())
        keys.push_back(key);
    return keys;
}

std::string InfoOf(MediaInfoHelper& media)
{
    rt::String json;
    EXPECT_TRUE(media.GetInfoJson(json));
    return Text(json);
}
} // namespace

// The JSON of a file without its dates, which follow the file's own times.
nlohmann::ordered_json WithoutDates(const std::string& json)
{
    // The modified date is required. The created date may be absent, and erasing a key that is not
    // there does nothing.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
    EXPECT_TRUE(parsed.contains("File_Modified_Date")) << json;
    parsed.erase("File_Created_Date");
    parsed.erase("File_Modified_Date");
    return parsed;
}

TEST(MediaInfoHelper, EachFixtureGivesItsKeysInOrder)
{
    testing_support::TempFolder folder;
    const struct
    {
        std::string path;
        std::vector<std::string> keys;
        // The exact JSON once WithoutDates has run, or null to compare the keys alone. The PNG's
        // size in bytes depends on the encoder, so its fields are checked one by one after the
        // loop.
        const char* without_dates;
    } cases[] = {
        // Stored 48 x 36 with a display aspect ratio of 16:9 and turned by 90 degrees: the width
        // from 36 x 1.778, then swapped.
        {Fixture("rotated.mp4"),
         {"FileSize", "Format", "Duration", "File_Modified_Date", "Performer", "Album", "Movie", "Width",
          "Height"},
         R"({"FileSize":"5469","Format":"MPEG-4","Duration":1000,"Performer":"Quorvel tests","Album":"Fixtures","Movie":"Fixture","Width":36,"Height":64})"},
        // The cover is an image stream: its size comes as texts. The performer's quote and
        // backslash are escaped.
        {Fixture("tagged.mp3"),
         {"FileSize", "Format", "Duration", "File_Modified_Date", "Performer", "Album", "Width", "Height"},
         R"({"FileSize":"1610","Format":"MPEG Audio","Duration":1152,"Performer":"Perf \"quoted\" \\ back","Album":"Album","Width":"16","Height":"16"})"},
        // Audio without tags: the general keys only, no size.
        {folder.Put("tone.wav", Wav()),
         {"FileSize", "Format", "Duration", "File_Modified_Date"},
         R"({"FileSize":"8044","Format":"Wave","Duration":500})"},
        {folder.Put("pic.png", testing_support::TwoColourPicture(40, 30, ipp::IMAGE_CODEC_PNG)),
         {"FileSize", "Format", "File_Modified_Date", "Width", "Height"},
         nullptr},
    };
    for(const auto& c : cases)
    {
        MediaInfoHelper media("", true);
        ASSERT_TRUE(media.LoadFile(rt::String_Ref(c.path))) << c.path;
        const std::string info = InfoOf(media);
        EXPECT_EQ(Keys(info), c.keys) << info;
        if(c.without_dates)
        {
            EXPECT_EQ(WithoutDates(info).dump(), c.without_dates);
        }
    }
    // The file was written by folder.Put while the table above was built. An image's sides come as
    // texts, "40" and "30", where the video's are numbers.
    MediaInfoHelper png("", true);
    ASSERT_TRUE(png.LoadFile(rt::String_Ref(folder / "pic.png")));
    const nlohmann::json info = nlohmann::json::parse(InfoOf(png));
    EXPECT_EQ(info["Width"], "40");
    EXPECT_EQ(info["Height"], "30");
    EXPECT_EQ(info["Format"], "PNG");
}

TEST(MediaInfoHelper, CoversDecodeFromTheLibrarysBase64)
{
    MediaInfoHelper media("", true);
    ASSERT_TRUE(media.LoadFile(rt::String_Ref(Fixture("tagged.mp3"))));
    // The text already there shows that GetCover appends to its output and does not replace it.
    rt::String cover = "kept ";
    ASSERT_TRUE(media.GetCover(cover));
    ASSERT_GT(cover.GetLength(), 13u);
    // 13 bytes are the 5 of "kept " and the 8 of the PNG signature.
    EXPECT_EQ(Text(cover).substr(0, 13), "kept \x89PNG\r\n\x1a\n");
    ipp::Image<uint8_t, 3> picture;
    ASSERT_TRUE(
        picture.Load(cover.Begin() + 5, uint32_t(cover.GetLength() - 5), rt::Vec<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(picture.GetWidth(), 16u);
    std::string bytes;
    // Asked a second time, so reading the cover must not use it up.
    ASSERT_TRUE(media.GetCover(bytes));
    EXPECT_EQ(bytes, Text(cover).substr(5));

    // From memory too; a file without a cover answers true and nothing.
    MediaInfoHelper memory("", true);
    ASSERT_TRUE(memory.LoadMemory(rt::String_Ref(ReadAll(Fixture("tagged.mp3")))));
    std::string again;
    ASSERT_TRUE(memory.GetCover(again));
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(nlohmann::json::parse(InfoOf(memory))["Format"], "MPEG Audio");
    MediaInfoHelper wav("", true);
    ASSERT_TRUE(wav.LoadMemory(rt::String_Ref(Wav())));
    std::string none;
    EXPECT_TRUE(wav.GetCover(none));
    EXPECT_TRUE(none.empty());
}

TEST(MediaInfoHelper, AnObjectLoadsOnceAndAnswersNothingBefore)
{
    MediaInfoHelper media("", true);
    rt::String json = "untouched";
    std::string cover;
    EXPECT_FALSE(media.GetInfoJson(json));
    EXPECT_FALSE(media.GetCover(cover));
    EXPECT_EQ(Text(json), "untouched");
    ASSERT_TRUE(media.LoadFile(rt::String_Ref(Fixture("tagged.mp3"))));
    // Later loads are refused and leave the first file in place: the format is still MPEG Audio
    // and not MPEG-4.
    EXPECT_FALSE(media.LoadFile(rt::String_Ref(Fixture("rotated.mp4"))));
    EXPECT_FALSE(media.LoadMemory(rt::String_Ref(ReadAll(Fixture("rotated.mp4")))));
    EXPECT_EQ(nlohmann::json::parse(InfoOf(media))["Format"], "MPEG Audio");

    MediaInfoHelper missing("", true), bad_path("", true);
    EXPECT_FALSE(missing.LoadFile("/nonexistent/file.mp3"));
    // The byte FF cannot occur in UTF-8, so this path has no wide form.
    EXPECT_FALSE(bad_path.LoadFile(rt::String_Ref("/tmp/\xff.mp3")));
    EXPECT_FALSE(bad_path.IsLoaded());
    // The process's character type is UTF-8 once a helper was made.
    ASSERT_NE(MediaInfoHelper::KeptLocale(), nullptr);
    EXPECT_NE(std::string(MediaInfoHelper::KeptLocale()).find("UTF-8"), std::string::npos);
}

TEST(MediaInfoHelper, AVideoSizeOutsideIntIsLeftOut)
{
    // With a ratio the width is the height times the ratio, and a turn by 90 or 270 degrees then
    // swaps the sides: 1080 x 1.778 is 1920.24, so the first row gives 1080 x 1920. An empty ratio
    // leaves the width as stored, and a side that is no number counts as 0. Results that do not
    // fit an int, whose limit is 2147483647, are refused, as are inf and nan.
    const struct
    {
        const char *rotation, *width, *height, *ratio;
        bool sized;
        int w, h;
    } cases[] = {
        {"90.000", "1920", "1080", "1.778", true, 1080, 1920},
        {"270", "1920", "1080", "", true, 1080, 1920},
        {"180", "1920", "1080", "", true, 1920, 1080},
        {"", "", "", "", true, 0, 0},
        {"", "abc", "10", "", true, 0, 10},
        {"", "10", "10", "1e300", false, 0, 0},
        {"", "10", "10", "-1e300", false, 0, 0},
        {"", "10", "10", "inf", false, 0, 0},
        {"", "10", "10", "nan", false, 0, 0},
        {"", "10", "10", "x", true, 0, 10}, // no number: the width becomes 0
        {"", "99999999999", "10", "", false, 0, 0},
        {"", "10", "3000000000", "", false, 0, 0},
    };
    for(const auto& c : cases)
    {
        // -1 is expected in no row, so even the zeros have to be written by the call.
        int w = -1, h = -1;
        EXPECT_EQ(MediaInfoLib::_details::VideoPictureSize(c.rotation, c.width, c.height, c.ratio, w, h),
                  c.sized)
            << c.width << " " << c.ratio;
        if(c.sized)
        {
            EXPECT_EQ(w, c.w) << c.width << " " << c.ratio;
            EXPECT_EQ(h, c.h) << c.width << " " << c.ratio;
        }
    }
}

TEST(WideText, Base64DecodingStopsAtTheFirstCharacterOutsideTheAlphabet)
{
    const std::pair<std::wstring, std::string> cases[] = {
        {L"TWFu", "Man"},      {L"TWE=", "Ma"},      {L"TQ==", "M"}, {L"TWFuTQ", "ManM"},
        {L"TWFuT", "Man"}, // a single leftover character gives nothing
        {L"TWFu*TWFu", "Man"}, {L"TW\u00e9Fu", "M"}, {L"", ""},      {L"////", "\xff\xff\xff"},
    };
    for(const auto& [text, bytes] : cases)
    {
        // The leading "<" has to survive, since decoding appends.
        std::string out = "<";
        EXPECT_TRUE(MediaInfoLib::Base64Decode(text, out));
        EXPECT_EQ(out, "<" + bytes);
        rt::String rt_out;
        EXPECT_TRUE(MediaInfoLib::Base64Decode(text, rt_out));
        EXPECT_EQ(Text(rt_out), bytes);
    }
    EXPECT_EQ(MediaInfoHelper::Base64Encode("Man"), "TWFu");
    EXPECT_EQ(MediaInfoHelper::Base64Encode("M"), "TQ==");
}

TEST(WideText, UTF8ConversionsRefuseWhatIsNoText)
{
    std::wstring wide = L"kept";
    // One character for each UTF-8 length from 1 to 4 bytes. The old text is replaced here, unlike
    // with Base64Decode.
    ASSERT_TRUE(MediaInfoLib::UTF8ToWideString("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", wide));
    EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)}));
    std::string back;
    ASSERT_TRUE(MediaInfoLib::WideStringToUTF8(wide, back));
    EXPECT_EQ(back, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // In order: a byte that is never used, two overlong forms of "/", the surrogate D800, 110000
    // which is past the last code point 10FFFF, two sequences cut short, a lead byte that is too
    // high and a continuation byte on its own.
    for(const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3",
                           "a\xe2\x82", "\xf5\x80\x80\x80", "\x80"})
    {
        std::wstring out = L"kept";
        EXPECT_FALSE(MediaInfoLib::UTF8ToWideString(bad, out)) << bad;
        // Holds for "a\xe2\x82" too, so the valid "a" in front must not reach the output.
        EXPECT_EQ(out, L"kept");
    }
    // A surrogate, the first value past 10FFFF, and a bad value after a good letter. Both output
    // types have to stay as they were.
    for(const std::wstring& bad : {std::wstring(1, wchar_t(0xD800)), std::wstring(1, wchar_t(0x110000)),
                                   std::wstring{L'a', wchar_t(-1)}})
    {
        std::string out = "kept";
        rt::String rt_out = "kept";
        EXPECT_FALSE(MediaInfoLib::WideStringToUTF8(bad, out));
        EXPECT_FALSE(MediaInfoLib::WideStringToUTF8(bad, rt_out));
        EXPECT_EQ(out, "kept");
        EXPECT_EQ(Text(rt_out), "kept");
    }
}
