/*
 * Sends convert requests and raw image bytes to StickerService and checks the answers, the error
 * codes and the files left behind. A successful conversion writes an image into the sticker folder
 * under the hash of its bytes, and LoadImage reads it back by that id. Tests that touch files hold
 * a StickerFolderScope, so they work in a fresh folder; those that convert also install a
 * converter for their duration. Codes from 4096 up are the service's own, while converter failures
 * are reported as 8192 plus the converter's status.
 */
#include "qmx_vyra/src/base/file_hash_name.h"
#include "qmx_vyra/src/base/sticker_error.h"
#include "qmx_vyra/src/base/sticker_service.h"
#include "tests/qmx_vyra/src/base/sticker_fixture.h"
#include "tests/qmx_vyra/src/base/webp_test_converter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

using osn::StickerService;
using testing_support::ReadAll;

namespace
{
std::string Text(const rt::String& s) { return std::string(s.Begin(), s.GetLength()); }

// Building the request with the JSON library escapes the path, so quotes or backslashes in it
// cannot break the text.
std::string ConvertRequest(const std::string& path, bool skip)
{
    return nlohmann::json{{"filename", path}, {"skip_conversion", skip}}.dump();
}

// The id of an answer {"data":{"id":...}}, or empty.
std::string AnsweredId(const std::string& answer)
{
    // With exceptions switched off, text that does not parse gives a discarded value that contains
    // nothing. A failure thus shows up as an empty id in the caller's check.
    const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
    return parsed.contains("data") && parsed["data"].contains("id") ? parsed["data"]["id"].get<std::string>()
                                                                    : std::string();
}

// The converter is a plain function and can capture nothing, so the test hands it the status to
// return through this variable.
std::atomic<int> g_scripted_status{0};
// Leaves a partly written output before it reports, so the service has an unfinished file to deal
// with on each failure.
int ScriptedConverter(rt::String_Ref, rt::String_Ref destination, uint16_t, uint16_t, uint64_t)
{
    os::File::SaveBinary(rt::String(destination).Begin(), "partial");
    return g_scripted_status.load();
}
} // namespace

TEST(StickerErrors, EveryCodeHasItsTextAndTheRestAreUnknown)
{
    const auto& category = osn::StickerErrorCategory::SingleInstance();
    EXPECT_STREQ(category.name(), "StickerError");
    // Besides the known codes, the table tries those next to the ranges: 2, 4106, 8192 and 8200.
    // This catches a lookup that runs one past an end.
    const std::pair<int, const char*> cases[] = {
        {0, "Success"},
        {1, "Canceled by user"},
        {4096, "Default empty error"},
        {4097, "Invalid JSON"},
        {4098, "The filename parameter is missing"},
        {4099, "The specified filename does not exist on the file system"},
        {4100, "Failed to write convert/copy webp"},
        {4101, "Failed to rename target file"},
        {4102, "Failed to calculate the file hash"},
        {4103, "Invalid sticker"},
        {4104, "Duplicate sticker"},
        {4105, "Sticker manage error"},
        {8193, "Failed to read the input image"},
        {8194, "Failed to write the output image"},
        {8195, "Unsupported image format"},
        {8196, "Conversion not required"},
        {8197, "Image decoding failed"},
        {8198, "Image encoding failed"},
        {8199, "Output exceeds maximum file size"},
        {2, "Unknown error"},
        {4106, "Unknown error"},
        {8192, "Unknown error"},
        {8200, "Unknown error"},
        {-1, "Unknown error"},
    };
    for(auto [code, text] : cases)
        EXPECT_EQ(category.message(code), text) << code;
    EXPECT_EQ(osn::StickerErrorAnswer(4098),
              R"({"error":{"code":4098,"message":"The filename parameter is missing"}})");
    // Code 0 is no error, so the answer has the form of a success.
    EXPECT_EQ(osn::StickerErrorAnswer(0), R"({"data":{"success":true}})");
}

TEST(StickerService, AConvertedImageIsFiledUnderItsHashWithNoTemporaryLeft)
{
    testing_support::StickerFolderScope stickers;
    testing_support::WebpConverterScope converter;
    const std::string png =
        stickers.folder.Put("cat.png", testing_support::TwoColourPicture(720, 480, ipp::IMAGE_CODEC_PNG));

    const std::string answer = Text(StickerService::ConvertFile(rt::String_Ref(ConvertRequest(png, false))));
    const std::string id = AnsweredId(answer);
    ASSERT_EQ(id.size(), 27u) << answer;
    EXPECT_EQ(answer, R"({"data":{"id":")" + id + R"("}})");
    // One name in the folder means that the temporary output was renamed or removed.
    EXPECT_EQ(stickers.Names(), std::vector<std::string>{id});
    const std::string stored = ReadAll(stickers.Sticker(id));
    // The id is the hash of the stored WebP, not of the PNG it was made from.
    EXPECT_EQ(Text(osn::_details::urlsafe_base64_sha1_hash_file(stickers.Sticker(id).c_str())), id);
    // Shrunk to the side limit, as WebP.
    const auto size = testing_support::WebpSizeOf(stored);
    // Width and height are both halved, 720 to 360 and 480 to 240, so the proportions stay.
    EXPECT_EQ(size.width, 360);
    EXPECT_EQ(size.height, 240);
    EXPECT_EQ(Text(StickerService::LoadImage(rt::String_Ref(id))), stored);

    // The same image again names the same file.
    EXPECT_EQ(AnsweredId(Text(StickerService::ConvertFile(rt::String_Ref(ConvertRequest(png, false))))), id);
    // Equal bytes hash to the same name, so the second conversion adds no file.
    EXPECT_EQ(stickers.Names().size(), 1u);
}

// No converter is installed here and the bytes are no image: a skipped conversion must depend on
// neither.
TEST(StickerService, SkippingConversionFilesTheBytesAsTheyAre)
{
    testing_support::StickerFolderScope stickers;
    const std::string original = "not even an image";
    const std::string path = stickers.folder.Put("raw.bin", original);
    const std::string id =
        AnsweredId(Text(StickerService::ConvertFile(rt::String_Ref(ConvertRequest(path, true)))));
    ASSERT_EQ(id.size(), 27u);
    EXPECT_EQ(ReadAll(stickers.Sticker(id)), original);
    EXPECT_EQ(stickers.Names(), std::vector<std::string>{id});
}

TEST(StickerService, RequestErrorsAnswerTheirCodes)
{
    testing_support::StickerFolderScope stickers;
    const std::string missing = stickers.folder / "nothing.png";
    // An empty request does not parse and gives 4097. JSON that parses but holds no text under
    // "filename", an array included, gives 4098.
    const std::pair<std::string, int> cases[] = {
        {"{", 4097},     {"", 4097},
        {"{}", 4098},    {R"({"filename":5})", 4098},
        {"[1,2]", 4098}, {nlohmann::json{{"filename", missing}}.dump(), 4099},
    };
    for(const auto& [request, code] : cases)
    {
        rt::String answer = "untouched";
        EXPECT_EQ(StickerService::ConvertFile(rt::String_Ref(request), answer), code) << request;
        // This form of the call returns the code and leaves the caller's string alone; the
        // one-argument form turns the same code into an error answer.
        EXPECT_EQ(Text(answer), "untouched");
        EXPECT_EQ(Text(StickerService::ConvertFile(rt::String_Ref(request))), osn::StickerErrorAnswer(code));
    }
    // All these requests fail before a file is created.
    EXPECT_TRUE(stickers.Names().empty());
}

TEST(StickerService, ConverterStatusesAnswer8192PlusTheStatus)
{
    testing_support::StickerFolderScope stickers;
    const std::string path = stickers.folder.Put("in.png", "x");
    {
        // Nothing installed: the format counts as unsupported.
        rt::String answer;
        EXPECT_EQ(StickerService::ConvertFile(rt::String_Ref(ConvertRequest(path, false)), answer), 8195);
    }
    // Installed only after the check above, which needs the state without a converter.
    testing_support::WebpConverterScope converter(&ScriptedConverter);
    // Statuses 1 to 7 become 8193 to 8199. The uninstalled case above gives 8195, the same code as
    // status 3.
    for(int status = 1; status <= 7; status++)
    {
        g_scripted_status = status;
        rt::String answer;
        EXPECT_EQ(StickerService::ConvertFile(rt::String_Ref(ConvertRequest(path, false)), answer),
                  8192 + status);
    }
    // A status the library never answers is no success.
    g_scripted_status = 9;
    rt::String answer;
    EXPECT_EQ(StickerService::ConvertFile(rt::String_Ref(ConvertRequest(path, false)), answer), 4100);
    // Failures leave no image under an id, only the thread's temporary file.
    for(const auto& name : stickers.Names())
        EXPECT_EQ(name.rfind("__convert__", 0), 0u) << name;
}

TEST(StickerService, BlobsConvertThroughATemporarySourceThatIsRemoved)
{
    testing_support::StickerFolderScope stickers;
    testing_support::WebpConverterScope converter;
    const std::string webp = testing_support::TwoColourPicture(64, 64, ipp::IMAGE_CODEC_WEBP_LOSSLESS);
    const std::string id = AnsweredId(Text(StickerService::ConvertBlob(rt::String_Ref(webp), false)));
    ASSERT_EQ(id.size(), 27u);
    // The picture is already below the side limit and is not enlarged.
    EXPECT_EQ(testing_support::WebpSizeOf(ReadAll(stickers.Sticker(id))).width, 64);
    const std::string copied = AnsweredId(Text(StickerService::ConvertBlob(rt::String_Ref(webp), true)));
    EXPECT_EQ(ReadAll(stickers.Sticker(copied)), webp);
    std::vector<std::string> names = stickers.Names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{id, copied};
    std::sort(expected.begin(), expected.end());
    // If converting gives back exactly the original bytes, both ids are equal and there is one
    // file instead of two. Removing duplicates covers both outcomes, and both lists are sorted
    // because the folder has no fixed order.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(names, expected);

    // Garbage fails to decode; the source is still removed.
    EXPECT_EQ(Text(StickerService::ConvertBlob("garbage", false)), osn::StickerErrorAnswer(8197));
    for(const auto& name : stickers.Names())
        EXPECT_EQ(name.find("__source__"), std::string::npos);
}

TEST(StickerService, LoadImageReadsOnlyFilesOfTheFolder)
{
    testing_support::StickerFolderScope stickers;
    stickers.folder.Put("cache/sticker/abc", "sticker");
    // This file really exists one level above the sticker folder, so an empty result for
    // "../secret" shows that the name was refused, not that the file was missing.
    stickers.folder.Put("cache/secret", "outside");
    EXPECT_EQ(Text(StickerService::LoadImage("abc")), "sticker");
    // A refused name and a missing file look the same to the caller: both give an empty string.
    for(const char* refused : {"", ".", "..", "../secret", "/etc/passwd", "a\\b", "missing"})
        EXPECT_TRUE(StickerService::LoadImage(refused).IsEmpty()) << refused;
}
