// The system helpers that work without the node: Ed25519 verification of key and signature texts
// in each of their forms, signed here by libsodium, and the size text of a large number.
#include "qmx_vyra/src/nodes/lib_api_contacts.h"

#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/sec/data_block.h"
#include "tests/qmx_vyra/src/nodes/c_texts.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

namespace
{
using c_texts::Cstr;

// N is the number of raw bytes read from the pointer, 32 for a key and 64 for a signature. The
// text is copied by its length.
template <uint32_t N> std::string Hex(const uint8_t* bytes)
{
    sec::DataBlock<N> block;
    std::memcpy(block.Bytes, bytes, N);
    rt::String text;
    block.ToBase16(text);
    return std::string(text.Begin(), text.GetLength());
}
template <uint32_t N> std::string Base64(const uint8_t* bytes)
{
    sec::DataBlock<N> block;
    std::memcpy(block.Bytes, bytes, N);
    rt::String text;
    block.ToBase64(text);
    return std::string(text.Begin(), text.GetLength());
}
// The encoder writes into the string's own buffer, so the string must have its full length
// beforehand.
template <uint32_t N> std::string Base32(const uint8_t* bytes)
{
    std::string text(os::Base32EncodeLength(N), '\0');
    os::Base32CrockfordEncode(text.data(), bytes, N);
    return text;
}

TEST(SystemCalls, VerifyReadsEveryTextFormOfKeyAndSignature)
{
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
    crypto_sign_keypair(pk, sk);
    const std::string message = "the signed words";
    // The length pointer may be null because an Ed25519 signature has a fixed size of
    // crypto_sign_BYTES.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(), sk);

    const osn_cstr text = Cstr(message);
    using Form = std::string (*)(const uint8_t*);
    // Key and signature are paired in the same form, and the template argument fixes the byte
    // length of each.
    struct Forms
    {
        const char* name;
        Form key, signature;
    } forms[] = {{"hex", &Hex<32>, &Hex<64>},
                 {"base32", &Base32<32>, &Base32<64>},
                 {"base64", &Base64<32>, &Base64<64>}};
    for(const Forms& f : forms)
    {
        const std::string key = f.key(pk), signature = f.signature(sig);
        const osn_cstr k = Cstr(key), s = Cstr(signature);
        EXPECT_TRUE(osn_sys_verify(&text, &k, &s)) << f.name;
        // other must outlive changed, which refers to its characters. One added character has to
        // spoil the signature.
        const std::string other = message + ".";
        const osn_cstr changed = Cstr(other);
        EXPECT_FALSE(osn_sys_verify(&changed, &k, &s)) << f.name;
        std::string broken = signature;
        // '0' and '1' are digits in all three alphabets, so the altered text still parses and the
        // refusal comes from the signature check, not from the reader.
        broken[3] = broken[3] == '0' ? '1' : '0';
        const osn_cstr b = Cstr(broken);
        EXPECT_FALSE(osn_sys_verify(&text, &k, &b)) << f.name;
    }
    // Texts that do not parse, or parse to the wrong length.
    const std::string key = Hex<32>(pk), signature = Hex<64>(sig), short_key = key.substr(2), junk(128, 'z');
    const osn_cstr k = Cstr(key), s = Cstr(signature), sk_text = Cstr(short_key), j = Cstr(junk);
    // Two hex digits fewer leave 62, which is 31 bytes and so no key.
    EXPECT_FALSE(osn_sys_verify(&text, &sk_text, &s));
    // 128 characters is the right length for a hex signature, but 'z' is no hex digit.
    EXPECT_FALSE(osn_sys_verify(&text, &k, &j));
    // With the two swapped, each text parses on its own but to the other's length, 64 bytes for a
    // key and 32 for a signature.
    EXPECT_FALSE(osn_sys_verify(&text, &s, &k));
    EXPECT_FALSE(osn_sys_verify(&text, nullptr, &s));
}

TEST(SystemCalls, TheSizeTextOfANumberFitsItsCapacityOrIsRefused)
{
    // Units step by 1024, and numbers below that are written plainly: 1536 / 1024 is "1.50k". The
    // largest input is about 2^64 / 2^50 = 16384 in the p unit, the longest text here.
    struct Case
    {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0"}, {1023, "1023"}, {1536, "1.50k"}, {3ull << 30, "3.00g"}, {UINT64_MAX, "16384.00p"}};
    for(const Case& c : cases)
    {
        char out[32];
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(osn_sys_format_large_number(c.n, out, sizeof(out)), int32_t(std::strlen(c.text))) << c.n;
        EXPECT_STREQ(out, c.text);
    }
    char out[8];
    std::memset(out, 'x', sizeof(out));
    // "1.50k" has five characters and needs a sixth byte for its zero, so 5 is refused and 6 is
    // enough. The untouched 'x' shows that a refusal writes nothing, not even a shortened text.
    EXPECT_EQ(osn_sys_format_large_number(1536, out, 5), -1) << "a capacity of the text's length";
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(osn_sys_format_large_number(1536, out, 6), 5);
    EXPECT_STREQ(out, "1.50k");
}
} // namespace

namespace
{
// The link kinds need no node: the first prefix found, in the table's order, followed by "]]".
TEST(SystemCalls, LinkKinds)
{
    // Two prefixes share the community entry kind. In the text with two links the feed stands
    // first, yet the greeting is the answer, so place in the text alone does not decide. Without
    // the closing brackets a known prefix counts for nothing.
    struct Case
    {
        const char* text;
        osn_qrlink_type kind;
    } cases[] = {{"see [[quor.greeting:ABCDEFGHIJ]]", osne_qrlink_anonymous_greeting},
                 {"[[quor.mg:ABCDEFGHIJKL]]", osne_qrlink_account_migrate},
                 {"[[quor.community:ABCDEFGHIJ]]", osne_qrlink_community_entry},
                 {"[[quor.cmmt.space:ABCDEFGHIJ]]", osne_qrlink_community_entry},
                 {"[[quor.cmmt.feed:ABCDEFGHIJ]]", osne_qrlink_community_feed},
                 {"[[quor.cmmt.feed:AB]] [[quor.greeting:ABCDEFGHIJ]]", osne_qrlink_anonymous_greeting},
                 {"[[quor.greeting:ABCDEFGHIJ", osne_qrlink_unknown},
                 {"plain text", osne_qrlink_unknown}};
    for(const Case& c : cases)
    {
        const osn_cstr text = {uint32_t(std::strlen(c.text)), c.text};
        EXPECT_EQ(osn_link_get_type(&text), c.kind) << c.text;
    }
    // A null text is answered as unknown, like a text without a link.
    EXPECT_EQ(osn_link_get_type(nullptr), osne_qrlink_unknown);
}
} // namespace
