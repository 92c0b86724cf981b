/*
 * Checks a group of small, unrelated helpers: Base64 text, file names made from hashes,
 * recognition of generated pictures, build times, text search, the device model and key wiping.
 * The tests share no state and can run in any order. Most compare fixed inputs with known results,
 * several of them through a table whose failing row is printed. Files are needed only for the hash
 * names, and those go into a temporary folder.
 */
#include "qmx_net/src/mrc/mrc_identicon.h"
#include "qmx_vyra/src/base/base_n_codec.h"
#include "qmx_vyra/src/base/device_model.h"
#include "qmx_vyra/src/base/file_hash_name.h"
#include "qmx_vyra/src/base/generated_avatar.h"
#include "qmx_vyra/src/base/private_shadow.h"
#include "qmx_vyra/src/base/source_timestamp.h"
#include "qmx_vyra/src/base/text_search.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <new>

TEST(BaseNCodec, EncodesPaddedAndDecodesBothTextKinds)
{
    // The bits 11111111 11111110 split into 63, 63 and, filled up with two zero bits, 56. These
    // are "/", "/" and "4" in the standard alphabet, and one "=" completes the group of four.
    EXPECT_EQ(osn::BaseNCodec::Base64Encode(rt::String_Ref("\xff\xfe", 2)), "//4=");
    EXPECT_EQ(osn::BaseNCodec::Base64Encode("hello"), "aGVsbG8=");
    EXPECT_EQ(osn::BaseNCodec::Base64Encode(""), "");
    // Padding may be left out, as in "aGVsbG8", but a text under 4 characters is refused even
    // where its characters are valid. Characters outside the alphabet and characters after the
    // padding are refused as well.
    struct Case
    {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"aGVsbG8=", true, "hello"},
        {"aGVsbG8", true, "hello"},
        {"//4=", true, "\xff\xfe"},
        {"aGk", false, ""}, // under 4 characters
        {"", false, ""},
        {"aGVs*G8=", false, ""},
        {"aGVsbG8=a", false, ""},
    };
    for(auto& c : cases)
    {
        std::string out;
        EXPECT_EQ(osn::BaseNCodec::Base64Decode(c.text, out), c.ok) << c.text;
        rt::String rt_out;
        EXPECT_EQ(osn::BaseNCodec::Base64Decode(rt::String_Ref(c.text.data(), c.text.size()), rt_out), c.ok)
            << c.text;
        // After a refusal only the return value counts; what the output then holds is left open.
        if(c.ok)
        {
            EXPECT_EQ(out, c.bytes);
            EXPECT_EQ(std::string(rt_out.Begin(), rt_out.GetLength()), c.bytes);
        }
    }
}

// The names use "-" and "_" where standard Base64 has "+" and "/", so an id never contains a path
// separator.
TEST(FileHashName, UrlSafeUnpaddedSha1)
{
    testing_support::TempFolder folder;
    struct Case
    {
        std::string bytes, name;
    } cases[] = {
        {"", "2jmj7l5rSw0yVb_vlWAYkK_YBwk"},    // SHA-1 of no bytes: da39a3ee...
        {"abc", "qZk-NkcGgWq6PiVxeFDCbJzQ2J0"}, // "+" in standard Base64
        {"The quick brown fox jumps over the lazy dog", "L9ThxnotKPzthJ7hu3bnORuT6xI"},
    };
    for(auto& c : cases)
    {
        std::string path = folder.Put("f", c.bytes);
        rt::String name = osn::_details::urlsafe_base64_sha1_hash_file(path.c_str());
        EXPECT_EQ(name, c.name.c_str()) << c.bytes;
        // SHA-1 gives 20 bytes, or 160 bits. At 6 bits a character that needs 27 characters, and
        // the single "=" of padding is dropped.
        EXPECT_EQ(name.GetLength(), 27u);
    }
    EXPECT_TRUE(osn::_details::urlsafe_base64_sha1_hash_file((folder / "missing").c_str()).IsEmpty());
}

TEST(GeneratedAvatar, RecognisesIdenticonsOnly)
{
    rt::String a, b;
    jxq::MrcIdenticon(7, a, 200);
    jxq::MrcIdenticon(0x12345678, b, 40);
    std::string png(a.Begin(), a.GetLength()), other(b.Begin(), b.GetLength());
    const size_t head = jxq::IDENTICON_HEAD_SIZE, tail = jxq::IDENTICON_TAIL_SIZE;
    // Head and tail with nothing between them are refused, while one byte of any kind between them
    // is enough. So the content of the middle is not examined, and the size must exceed head plus
    // tail: 494 bytes pass, 493 do not.
    std::string fixed_parts = png.substr(0, head) + png.substr(png.size() - tail);
    std::string edited = png;
    // One flipped bit within the tail must be enough for a refusal.
    edited[png.size() - 20] ^= 1;
    struct Case
    {
        const char* what;
        std::string bytes;
        bool generated;
    } cases[] = {
        {"an identicon", png, true},
        {"another id and grey", other, true},
        {"only the two fixed parts (493 bytes)", fixed_parts, false},
        {"the fixed parts around one byte", png.substr(0, head) + "x" + png.substr(png.size() - tail), true},
        {"a changed tail", edited, false},
        {"too short", png.substr(0, 100), false},
        {"nothing", "", false},
    };
    for(auto& c : cases)
        EXPECT_EQ(osn::osn_miscellaneous::is_generated_by_osn(c.bytes.data(), c.bytes.size()), c.generated)
            << c.what;
}

TEST(SourceTimestamp, ReadsTheCompilersDateAndTime)
{
    // 2026-09-20 15:09:16 UTC.
    EXPECT_EQ(int64_t(__osn_source_timestamp("Sep 20 2026 15:09:16")), 1789916956000);
    // This value changes with each build, so it is only held against a lower bound, in
    // milliseconds.
    EXPECT_EQ(int64_t(__osn_source_timestamp(__DATE__ " " __TIME__)) > 1700000000000, true);
    // A null text reads as the empty one.
    EXPECT_EQ(int64_t(__osn_source_timestamp(nullptr)), int64_t(__osn_source_timestamp("")));
}

TEST(SearchSubs, FirstListedTextThatOccurs)
{
    rt::String_Ref subs[] = {"zz", "lo", "he"};
    // The result is the position in the searched text, not the index in the list: "lo" starts at 3
    // in "hello", although "he" would match at 0.
    EXPECT_EQ(osn::_details::search_subs("hello", subs, 3), 3u); // "lo" before "he" in list order
    EXPECT_EQ(osn::_details::search_subs("hello", subs + 2, 1), 0u);
    EXPECT_EQ(osn::_details::search_subs("hello", subs, 1), 0xFFFFFFFFu);
    // An empty list gives the same answer as a list without a match.
    EXPECT_EQ(osn::_details::search_subs("hello", subs, 0), 0xFFFFFFFFu);
}

TEST(DeviceModel, OneOfTheTwoMacCodesKeptForTheProcess)
{
    osn_device_model model = osn::GetCurrentDeviceModel();
    EXPECT_TRUE(model == osne_device_mac || model == osne_device_macbook);
    EXPECT_EQ(osn::GetCurrentDeviceModel(), model);
}

TEST(PrivateShadow, WipedWhenDestroyed)
{
    // The object is built in storage that outlives it, so its bytes can still be examined after
    // the destructor has run.
    alignas(osn::PrivateShadow) unsigned char storage[sizeof(osn::PrivateShadow)];
    auto* shadow = new(storage) osn::PrivateShadow;
    // The values 1 to 32 contain no zero, so any byte that was not wiped is noticed.
    for(int i = 0; i < 32; i++)
        shadow->bytes[i] = uint8_t(i + 1);
    shadow->~PrivateShadow();
    for(unsigned char byte : storage)
        EXPECT_EQ(byte, 0);
}
