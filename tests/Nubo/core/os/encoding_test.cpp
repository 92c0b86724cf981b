/*
 * Checks the hexadecimal and Base64 encoders against fixed texts. Each encoder writes into a
 * buffer one byte longer than its result, and the spare '#' at the end shows whether it wrote too
 * far, be it only a terminator.
 */
#include "Nubo/core/os/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
template <typename F> std::string Encoded(F encode, const std::string& bytes, uint64_t length)
{
    std::string out(length + 1, '#');
    encode(out.data(), bytes.data(), bytes.size());
    EXPECT_EQ(out[length], '#') << "wrote past its text";
    return out.substr(0, length);
}
} // namespace

TEST(Encoding, Base16)
{
    EXPECT_EQ(Encoded(os::Base16Encode, std::string("\x00\xab\xff\x10", 4), 8), "00abff10");
    EXPECT_EQ(Encoded(os::Base16Encode, "", 0), "");
}

TEST(Encoding, Base64Rfc4648Vectors)
{
    struct Case
    {
        const char *bytes, *text;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for(auto& c : cases)
    {
        // Every three bytes become four characters and a short last group is padded with '=', so
        // the 4 bytes of "foob" give 8.
        uint64_t length = os::Base64EncodeLength(std::strlen(c.bytes));
        EXPECT_EQ(length, std::strlen(c.text));
        EXPECT_EQ(Encoded(os::Base64Encode, c.bytes, length), c.text);
    }
}
