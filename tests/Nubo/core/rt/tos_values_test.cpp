/*
 * Checks the terms that turn a value into text they hold themselves: file sizes, time spans,
 * timestamps, Base16, Base64 and socket addresses. Text copies a term's characters, and Terminated
 * also checks the NUL behind them. Beside ordinary values, the tests feed extreme ones that give
 * the longest texts or whose lengths would wrap, since the result must stay within the buffer.
 */
#include "Nubo/core/inet/tos_ip.h"
#include "Nubo/core/os/tos_time.h"
#include "Nubo/core/rt/tos_bytes.h"
#include "Nubo/core/rt/tos_file_size.h"

#include <gtest/gtest.h>

#include "tests/support/string_helpers.h"

#include <string>

using testing_support::Text;

namespace
{
// Reads one character past GetLength(), where a term keeps its NUL outside the counted text.
template <typename T> std::string Terminated(const T& term)
{
    EXPECT_EQ(term.Begin()[term.GetLength()], '\0');
    return Text(term);
}

// The DHT's 20-byte node identifier, a plain value held as its bytes.
struct FixtureDhtAddress
{
    uint8_t bytes[20];
};

// A fixed-size 32-byte value of the secret store.
struct FixtureDataBlock32
{
    uint8_t bytes[32];
};

// In milliseconds, the unit that TimeSpan and Timestamp count in.
constexpr uint64_t SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;
} // namespace

TEST(FileSizeTerm, UnitsAndRounding)
{
    // The unit is picked before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and rounds up to 1024.00. PB is the largest unit, so 2^64 - 1 becomes 16384.00PB.
    struct Case
    {
        unsigned long long n;
        const char* text;
    } cases[] = {{0, "0B"},
                 {1023, "1023B"},
                 {1024, "1.00KB"},
                 {1025, "1.00KB"},
                 {1536, "1.50KB"},
                 {1048575, "1024.00KB"},
                 {1048576, "1.00MB"},
                 {123456789, "117.74MB"},
                 {5368709120, "5.00GB"},
                 {1099511627776, "1.00TB"},
                 {1125899906842624, "1.00PB"},
                 {18446744073709551615ull, "16384.00PB"}};
    for(auto& c : cases)
        EXPECT_EQ(Terminated(rt::tos::FileSize<true, true, 'B'>(c.n)), c.text) << c.n;
}

TEST(FileSizeTerm, LetterCaseAndSuffix)
{
    // The first argument sets the case of the unit letter. The last is a closing character printed
    // as given, even where there is no unit letter, as in "512 ".
    EXPECT_EQ(Text(rt::tos::FileSize<true, true, ' '>(1536)), "1.50K ");
    EXPECT_EQ(Text(rt::tos::FileSize<false, true, ' '>(1536)), "1.50k ");
    EXPECT_EQ(Text(rt::tos::FileSize<false, true, ' '>(512)), "512 ");
    EXPECT_EQ(Text(rt::tos::FileSize<false, true, ' '>(5ull << 50)), "5.00p ");
    EXPECT_EQ(Text(rt::tos::FileSize<true, true, 'b'>(1536)), "1.50Kb");
}

TEST(TimeSpanTerm, WordyAndCompact)
{
    // Below ten seconds the milliseconds are shown; from there the count is rounded to whole
    // seconds, so 10499 gives 10, 10500 gives 11 and 59500 a full minute. The wordy form drops
    // zero units at the end but keeps inner ones, as in "1d:0h:1m", and spells out a unit that
    // stands alone; the compact form goes down to seconds.
    struct Case
    {
        uint64_t ms;
        const char *wordy, *compact;
    } cases[] = {
        {0, "0 second", "0s"},
        {1, "0.001 second", "0.001s"},
        {SECOND, "1 second", "1s"},
        {1500, "1.500 second", "1.500s"},
        {1999, "1.999 second", "1.999s"},
        {2 * SECOND, "2 seconds", "2s"},
        {9999, "9.999 seconds", "9.999s"},
        {10499, "10 seconds", "10s"},
        {10500, "11 seconds", "11s"},
        {59500, "1 minute", "1m:0s"},
        {61 * SECOND, "1m:1s", "1m:1s"},
        {2 * MINUTE, "2 minutes", "2m:0s"},
        {59 * MINUTE + 59 * SECOND, "59m:59s", "59m:59s"},
        {HOUR, "1 hour", "1h:0m:0s"},
        {HOUR + SECOND, "1h:0m:1s", "1h:0m:1s"},
        {HOUR + MINUTE, "1h:1m", "1h:1m:0s"},
        {2 * HOUR, "2 hours", "2h:0m:0s"},
        {DAY, "1 day", "1d:0h:0m:0s"},
        {DAY + MINUTE, "1d:0h:1m", "1d:0h:1m:0s"},
        {DAY + HOUR, "1d:1h", "1d:1h:0m:0s"},
        {DAY + HOUR + MINUTE + SECOND, "1d:1h:1m:1s", "1d:1h:1m:1s"},
        {2 * DAY, "2 days", "2d:0h:0m:0s"},
        {(1 << 24) + 1, "4h:39m:37s", "4h:39m:37s"},
        {(1 << 24) + 84, "4h:39m:37s", "4h:39m:37s"},
    };
    // The last two counts lie just past 2^24, where single precision stops holding each integer;
    // both must still come to 37 seconds.
    for(auto& c : cases)
    {
        EXPECT_EQ(Terminated(rt::tos::TimeSpan<true>((unsigned long long)c.ms)), c.wordy) << c.ms;
        // The largest count, two days or 172,800,000, fits the 32-bit type.
        EXPECT_EQ(Terminated(rt::tos::TimeSpan<false>((unsigned int)c.ms)), c.compact) << c.ms;
    }
}

TEST(TimeSpanTerm, SignedAndExtremeCounts)
{
    // One sign goes in front of the text for the magnitude. LLONG_MIN below has no positive
    // counterpart in its own type, so plain negation would overflow.
    EXPECT_EQ(Text(rt::tos::TimeSpan<true>(-1500ll)), "-1.500 second");
    EXPECT_EQ(Text(rt::tos::TimeSpan<true>(-(long long)(DAY + HOUR + MINUTE + SECOND))), "-1d:1h:1m:1s");
    EXPECT_EQ(Text(rt::tos::TimeSpan<true>(int64_t(-2000))), "-2 seconds");
    EXPECT_EQ(Text(rt::tos::TimeSpan<true>(2000u)), "2 seconds");
    // The largest counts (single-precision rounded) still fit the buffer.
    EXPECT_EQ(Terminated(rt::tos::TimeSpan<true>(LLONG_MIN)), "-106751996237d:17h:57m:20s");
    EXPECT_EQ(Terminated(rt::tos::TimeSpan<false>(UINT64_MAX)), "213503992475d:11h:54m:40s");
}

TEST(TimestampTerm, UtcAndFields)
{
    // The clock fields all differ, so a mix-up would show. Passing false gives UTC, which keeps
    // the expected text independent of the machine's time zone.
    int64_t t = int64_t(DAY + HOUR + 2 * MINUTE + 3 * SECOND + 4);
    EXPECT_EQ(Terminated(rt::tos::Timestamp<true, true, '/', ':'>(t, false)), "1970/01/02 01:02:03.004");
    EXPECT_EQ(Terminated(rt::tos::Timestamp<false, true, '/', ':'>(t, false)), "1970/01/02 01:02:03");
    EXPECT_EQ(Text(rt::tos::Timestamp<true, true, '/', ':'>(0, false)), "1970/01/01 00:00:00.000");
    // The fourth field, 3, is not printed; the hour is the 7 after it.
    os::Timestamp::Fields f{2024, 2, 29, 3, 7, 5, 9, 7};
    EXPECT_EQ(Text(rt::tos::Timestamp<true, true, '/', ':'>(f)), "2024/02/29 07:05:09.007");
    EXPECT_EQ(Text(rt::tos::Timestamp<false, true, '-', '.'>(f)), "2024-02-29 07.05.09");
}

TEST(TimestampTerm, FieldsNoCalendarGivesStayInTheBuffer)
{
    // INT32_MIN takes 11 characters, so the date alone would need 35. The expected 31 is therefore
    // a text cut short, and it must still end in a NUL.
    os::Timestamp::Fields f{INT32_MIN, INT32_MIN, INT32_MIN, 0, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
    rt::tos::Timestamp<true, true, '/', ':'> term(f);
    EXPECT_EQ(term.GetLength(), 31u);
    EXPECT_EQ(Terminated(term).substr(0, 12), "-2147483648/");
}

TEST(BytesTerms, Base16)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(Terminated(rt::tos::Base16(bytes, 3)), "00abff");
    // An integer is encoded as its bytes in memory, so on a little-endian machine the 01 comes
    // first.
    EXPECT_EQ(Text(rt::tos::Base16(1u)), "01000000");
    FixtureDhtAddress id;
    // The first bytes 0, 13, 26 and 39 are 00, 0d, 1a and 27 in hex; the last is 247, so none
    // wraps.
    for(int i = 0; i < 20; i++)
        id.bytes[i] = uint8_t(i * 13);
    rt::tos::Base16 hex(id);
    EXPECT_EQ(hex.GetLength(), 40u);
    EXPECT_EQ(Text(hex).substr(0, 8), "000d1a27");
    EXPECT_TRUE(rt::tos::Base16(bytes, 0).IsEmpty());
}

TEST(BytesTerms, Base64)
{
    // 32 bytes make ten groups of three with two bytes left, so 11 groups of four characters: 44
    // in all, with a single '=' at the end.
    FixtureDataBlock32 block{};
    rt::tos::Base64 text(block);
    EXPECT_EQ(text.GetLength(), 44u);
    EXPECT_EQ(text.Last(), '=');
    EXPECT_NE(text.Begin()[42], '=');
    EXPECT_EQ(Terminated(rt::tos::Base64("a", 1)), "YQ==");
    EXPECT_EQ(Text(rt::tos::Base64("ab", 2)), "YWI=");
    EXPECT_EQ(Text(rt::tos::Base64("abc", 3)), "YWJj");
    EXPECT_TRUE(rt::tos::Base64("", 0).IsEmpty());
}

// Counts beyond what a guarded block holds, including ones whose text length would wrap in 32 or
// 64 bits, leave the term empty and read no byte.
TEST(BytesTerms, TextTooLongLeavesTermEmpty)
{
    // Only two bytes are readable here, so the size has to be refused before any input is read.
    const char* never_read = "x";
    EXPECT_TRUE(rt::tos::Base16(never_read, 1ull << 31).IsEmpty());
    // Doubling 2^32 gives 0 in 32 bits, and four times 2^62 + 1 gives 4 in 64 bits, so a wrapped
    // length would look small enough to allocate.
    for(unsigned long long n : {1ull << 32, (1ull << 62) + 1, 0ull - 1})
    {
        EXPECT_TRUE(rt::tos::Base16(never_read, n).IsEmpty()) << n;
        EXPECT_TRUE(rt::tos::Base64(never_read, n).IsEmpty()) << n;
    }
    // While this lives, a refused size throws instead of leaving the term empty, so it comes after
    // the checks for empty.
    testing_support::MemoryExceptions on;
    EXPECT_THROW(rt::tos::Base16(never_read, 1ull << 31), std::bad_alloc);
}

TEST(IpTerm, Ipv4AndIpv6)
{
    inet::InetAddr v4;
    inet_pton(AF_INET, "192.168.1.20", &v4.sin_addr);
    v4.SetPort(8080);
    EXPECT_EQ(Terminated(rt::tos::ip(v4)), "192.168.1.20:8080");
    // Port 0 is printed too, not left out.
    v4.SetPort(0);
    EXPECT_EQ(Text(rt::tos::ip(v4)), "192.168.1.20:0");

    inet::InetAddrT<sockaddr_in6> v6;
    v6.sin6_addr = in6addr_loopback;
    v6.SetPort(443);
    EXPECT_EQ(Terminated(rt::tos::ip(v6)), "[::1]:443");
    // The dotted tail equals ffff:ffff, so the address prints as eight full groups; with brackets,
    // colon and port that is 47 characters.
    inet_pton(AF_INET6, "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", &v6.sin6_addr);
    v6.SetPort(65535);
    EXPECT_EQ(Text(rt::tos::ip(v6)), "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535");
}
