// The update manifest's judgement for a client and the detached signature beside it.
#include "qmx_vyra/src/nodes/update_manifest.h"
#include "tests/qmx_vyra/support/update_server_fake.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using osn::JudgeUpgradeManifest;
using osn::VersionNumbers;

// Numbers left out of the client's version count as 0.
VersionNumbers Client(const char* text) { return VersionNumbers::Parse(rt::String_Ref(text), 0); }

// The fixed seed gives the same id on every run, so a judgement that depends on the node, as with
// "coverage", can be repeated.
jxq::DhtAddress NodeId()
{
    jxq::DhtAddress id;
    id.RandomFromSeed(9);
    return id;
}

// The section is raw JSON members placed inside "macos", beside a top-level "release" that serves
// as the fallback for the notes.
osn::UpgradeJudgement Judge(const std::string& section, const char* client = "1.2.3")
{
    std::string manifest = R"({"release":"top notes","macos":{)" + section + "}}";
    return JudgeUpgradeManifest(rt::String_Ref(manifest), Client(client), NodeId());
}
} // namespace

TEST(UpdateManifest, VersionsReadTheirLeadingNumbersAndMarkTheRestMissing)
{
    // The field missing is the value given to numbers that were not read, and count tells how many
    // were. Reading stops at the first part that is no number: "1.x.3" with -1 gives 1, -1, -1 and
    // count 1, so the 3 is not picked up. A fourth number is ignored.
    struct Case
    {
        const char* text;
        int32_t missing, major, minor, patch;
        int count;
    } cases[] = {
        {"1.2.3", 0, 1, 2, 3, 3},   {"1.2", 0, 1, 2, 0, 2},  {"1.2", -1, 1, 2, -1, 2},
        {"7", -1, 7, -1, -1, 1},    {"", 0, 0, 0, 0, 0},     {"1.x.3", -1, 1, -1, -1, 1},
        {"1.2.3.4", 0, 1, 2, 3, 3}, {"-1.2", 0, 0, 0, 0, 0},
    };
    for(const Case& c : cases)
    {
        VersionNumbers v = VersionNumbers::Parse(rt::String_Ref(c.text), c.missing);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.count, c.count) << c.text;
    }
    // Each number fills one byte, major highest, so that 1.2.3 becomes 0x010203.
    EXPECT_EQ(Client("1.2.3").Combined(), 0x010203);
}

TEST(UpdateManifest, JudgementTable)
{
    // Versions compare from the major number down, so 1.1.9 is older than 1.2.3 despite its higher
    // patch. A deprecated entry matches by the numbers it has: "1" and "1.2" both cover client
    // 1.2.3, while "1.3" and "2" do not. Entries are split at "," or ";", and empty or unreadable
    // ones are passed over.
    struct Case
    {
        std::string section;
        int32_t status;
        // Checked apart from the status, because the last coverage row expects UPGRADE_REQUIRED
        // without a halt.
        bool halt;
    } cases[] = {
        // the latest version against client 1.2.3
        {R"("latest":"1.2.3")", osn::UPGRADE_CURRENT, false},
        {R"("latest":"1.2.4")", osn::UPGRADE_NEWER_MINOR, false},
        {R"("latest":"1.3")", osn::UPGRADE_NEWER_MINOR, false},
        {R"("latest":"2.0.0")", osn::UPGRADE_NEWER_MAJOR, false},
        {R"("latest":"1.1.9")", osn::UPGRADE_CURRENT, false},
        {R"("latest":"0.9.9")", osn::UPGRADE_CURRENT, false},
        {R"("latest":"2")", osn::UPGRADE_CURRENT, false}, // one number is no version
        // the minimum: two numbers, the patch counts 0
        {R"("latest":"1.2.3","minimum":"1.2")", osn::UPGRADE_CURRENT, false},
        {R"("latest":"1.2.3","minimum":"1.3")", osn::UPGRADE_REQUIRED, true},
        {R"("latest":"1.2.3","minimum":"1.2.4")", osn::UPGRADE_REQUIRED, true},
        {R"("latest":"1.2.3","minimum":"9")", osn::UPGRADE_CURRENT, false},
        // deprecated forms
        {R"("deprecated":"1.2")", osn::UPGRADE_REQUIRED, true},
        {R"("deprecated":"1")", osn::UPGRADE_REQUIRED, true},
        {R"("deprecated":"1.2.4; 1.2.3")", osn::UPGRADE_REQUIRED, true},
        {R"("deprecated":"1.2.4,1.2.5")", osn::UPGRADE_CURRENT, false},
        {R"("deprecated":"1.3,2")", osn::UPGRADE_CURRENT, false},
        {R"("deprecated":",,x;")", osn::UPGRADE_CURRENT, false},
        // coverage bounds
        {R"("latest":"1.2.4","coverage":1)", osn::UPGRADE_NEWER_MINOR, false},
        {R"("latest":"1.2.4","coverage":0)", osn::UPGRADE_NEWER_MINOR, false},
        {R"("latest":"1.2.4","coverage":-0.5)", osn::UPGRADE_NEWER_MINOR, false},
        {R"("latest":"1.2.4","coverage":0.0000000001)", osn::UPGRADE_REQUIRED, false},
    };
    for(const Case& c : cases)
    {
        osn::UpgradeJudgement j = Judge(c.section);
        EXPECT_EQ(j.status, c.status) << c.section;
        EXPECT_EQ(j.halt, c.halt) << c.section;
    }
}

TEST(UpdateManifest, ADeprecatedListIsReadUpToAHundredEntries)
{
    std::string list;
    for(int i = 0; i < 100; i++)
        list += "9.9.9,";
    // Here 1.2.3 is entry 101, past the limit, so the client is not found in the list.
    EXPECT_EQ(Judge(R"("deprecated":")" + list + "1.2.3\"").status, osn::UPGRADE_CURRENT);
    // Dropping the six characters of one "9.9.9," leaves 99 entries, which makes 1.2.3 the
    // hundredth and last one read.
    list.resize(list.size() - 6);
    EXPECT_EQ(Judge(R"("deprecated":")" + list + "1.2.3\"").status, osn::UPGRADE_REQUIRED);
}

TEST(UpdateManifest, TextsAndSectionlessManifests)
{
    osn::UpgradeJudgement j = Judge(R"("latest":"1.4","release":"mac notes \"new\"")");
    // The version is given back in full, with the missing patch written as 0.
    EXPECT_EQ(j.latest_version, "1.4.0");
    EXPECT_EQ(j.release_info, "mac notes \"new\"");
    // An empty text in the section counts as none, so the top-level notes are used.
    EXPECT_EQ(Judge(R"("latest":"1.4","release":"")").release_info, "top notes");

    // A manifest without a usable section, or one that does not parse, yields UPGRADE_UNKNOWN and
    // must not halt the client.
    for(const char* manifest : {R"({"release":"r"})", R"({"release":"r","macos":{}})", "", "no json", "{"})
    {
        osn::UpgradeJudgement none =
            JudgeUpgradeManifest(rt::String_Ref(manifest), Client("1.2.3"), NodeId());
        EXPECT_EQ(none.status, osn::UPGRADE_UNKNOWN) << manifest;
        EXPECT_FALSE(none.halt) << manifest;
        EXPECT_TRUE(none.latest_version.empty()) << manifest;
    }
    // Anything before the first "{" is skipped.
    std::string prefixed = R"(garbage {"macos":{"latest":"1.2.4"}})";
    EXPECT_EQ(JudgeUpgradeManifest(rt::String_Ref(prefixed), Client("1.2.3"), NodeId()).status,
              osn::UPGRADE_NEWER_MINOR);
}

// The key is taken after the first ":" and the signature after the last one, each up to the end of
// its line. The refusals below mostly spoil one part and keep the other good, so that each shows
// its own reason.
TEST(UpdateManifest, TheSignatureMustParseNameATrustedKeyAndVerify)
{
    vyra_testing::ManifestSigner signer(7), stranger(8);
    const std::string manifest = R"({"macos":{"latest":"1.2.4"}})";
    // Only the first signer's key is trusted; the stranger's file is correctly signed but names a
    // key this refuses.
    auto trusted = [&](const uint8_t key[32]) { return std::memcmp(key, signer.public_key, 32) == 0; };
    auto verify = [&](const std::string& m, const std::string& file)
    { return osn::VerifyUpgradeManifest(rt::String_Ref(m), rt::String_Ref(file), trusted); };

    EXPECT_TRUE(verify(manifest, signer.SignatureFile(manifest)));
    // Without ":" the whole text is the key and the signature: it cannot be both.
    EXPECT_FALSE(verify(manifest, signer.KeyText()));
    // One ":" only: the same text follows the first and the last.
    EXPECT_FALSE(verify(manifest, "k:" + signer.KeyText()));
    EXPECT_FALSE(verify(manifest, stranger.SignatureFile(manifest)));
    // With no function to ask about trust, even a good signature is refused.
    EXPECT_FALSE(osn::VerifyUpgradeManifest(rt::String_Ref(manifest),
                                            rt::String_Ref(signer.SignatureFile(manifest)), nullptr));
    std::string changed = manifest;
    // One byte changed after signing is enough for a refusal, whatever the text then says.
    changed[changed.size() - 3] = '5';
    EXPECT_FALSE(verify(changed, signer.SignatureFile(manifest)));

    // The key beside it is the trusted one, so only the signature can be at fault. Since 63
    // divides by 3, its base64 text needs no padding and is well formed.
    unsigned char short_signature[63] = {};
    EXPECT_FALSE(verify(manifest, "k:" + signer.KeyText() +
                                      "\ns:" + vyra_testing::ManifestSigner::Base64(short_signature, 63)));
    EXPECT_FALSE(verify(manifest, "k:" + signer.KeyText().substr(1) + "\ns:" + signer.Signature(manifest)));
    // Surplus padding after a correct signature is not tolerated.
    EXPECT_FALSE(verify(manifest, "k:" + signer.KeyText() + "\ns:" + signer.Signature(manifest) + "=="));
    // Line ends and what follows them are not part of the values.
    EXPECT_TRUE(
        verify(manifest, "k:" + signer.KeyText() + "\rjunk\ns:" + signer.Signature(manifest) + "\r\n"));

    // Parse only reads the file's values and asks nothing about trust; it must succeed before the
    // key can be compared.
    osn::ManifestSignature parsed;
    ASSERT_TRUE(parsed.Parse(rt::String_Ref(signer.SignatureFile(manifest))));
    EXPECT_EQ(std::memcmp(parsed.public_key, signer.public_key, 32), 0);
}
