/*
 * Parses complete GET requests from text and checks what a handler can read from them: header
 * fields, query parameters, byte ranges, the path behind an endpoint and the work space. Each
 * table row builds a request of its own, makes sure it parsed, and then compares one lookup with
 * the expected text or numbers. Lookups that find nothing give empty text, which these tables do
 * not tell apart from an empty value.
 */
#include "Nubo/core/inet/http_response.h"

#include "tests/support/http_request_feed.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::CopyOf;
using testing_support::ParsedRequest;

namespace
{
// Each header passed in must end with its own line break; the blank line that closes the header
// block is added here.
std::string Request(const std::string& target, const std::string& headers)
{
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}
} // namespace

TEST(HttpRequestView, HeaderFieldTable)
{
    // The name is searched for as plain text, colon included. That is why "Connection:" is found
    // inside "Proxy-Connection:", and why a longer prefix such as "Range: bytes=" works as a name
    // and leaves just the numbers.
    struct Case
    {
        const char* headers;
        const char* name;
        const char* value;
    } cases[] = {
        {"Connection: keep-alive\r\n", "Connection:", "keep-alive"},
        {"Proxy-Connection: close\r\nConnection: keep-alive\r\n", "Connection:", "close"}, // found inside
        {"Host: h\r\n", "Connection:", ""},
        {"connection: keep-alive\r\n", "Connection:", ""}, // names match case-sensitively
        {"Connection:\t  keep-alive   \r\n", "Connection:", "keep-alive"},
        {"Connection:\r\nHost: h\r\n", "Connection:", "Host: h"}, // blanks before the value span lines
        {"Range: bytes=0-99\r\n", "Range: bytes=", "0-99"},
        {"X-Name: caf\xC3\xA9 au lait\r\n", "X-Name:", "caf"}, // bytes of 128 and above end it
        {"X-Name: \xC3\xA9t\xC3\xA9\r\n", "X-Name:", "t"},     // and are skipped before it
    };
    for(const Case& c : cases)
    {
        ParsedRequest request(Request("/", c.headers));
        // A result of 0 means the request was parsed whole; the lookups make sense only after
        // that.
        ASSERT_EQ(request.result, 0) << c.headers;
        EXPECT_EQ(CopyOf(request.parser.GetHeaderField(c.name)), c.value) << c.headers;
    }
}

TEST(HttpRequestView, QueryParamTable)
{
    // A name counts where the byte before it is 47 or less: "&" is 38, but the "x" in "xid" is
    // 120, so looking for "id" does not match there. With duplicates the first one wins.
    struct Case
    {
        const char* target;
        const char* name;
        const char* value;
    } cases[] = {
        {"/p?uid=5&id=7", "id", "7"},
        {"/p?id=", "id", ""},
        {"/p?x=1", "id", ""},
        {"/p", "id", ""},
        {"/p?id=1&id=2", "id", "1"},
        {"/p?a=1&b=2&c=3", "b", "2"},
        {"/p?xid=1;id=4", "id", ""}, // ';' is above 47, so it does not start a name
        {"/p?a=1/id=9", "id", "9"},  // '/' (47) does
        {"/p?id=a%26b", "id", "a"},  // decoded once, before the split: "%26" is an "&" now
        {"/p?callback=cb1&x", "callback", "cb1"},
    };
    for(const Case& c : cases)
    {
        ParsedRequest request(Request(c.target, ""));
        ASSERT_EQ(request.result, 0) << c.target;
        EXPECT_EQ(CopyOf(request.parser.GetQueryParam(c.name)), c.value) << c.target << " " << c.name;
    }
}

TEST(HttpRequestView, ByteRangeTable)
{
    // The result is a first byte and a count, while the header names the last byte inclusively:
    // 0-499 is 500 bytes. A suffix counts from the end, so -200 of 1000 starts at 1000 - 200 =
    // 800, and one longer than the resource covers all of it. Several ranges in one header are
    // refused.
    struct Case
    {
        const char* range;
        unsigned long long total;
        bool ok;
        unsigned long long first, count;
    } cases[] = {
        {"bytes=0-499", 1000, true, 0, 500},   {"bytes=500-", 1000, true, 500, 500},
        {"bytes=-200", 1000, true, 800, 200},  {"bytes=-2000", 1000, true, 0, 1000},
        {"bytes=999-999", 1000, true, 999, 1}, {"bytes=-", 1000, true, 0, 1},
        {"bytes=0-1000", 1000, false, 0, 0}, // a last byte past the end is refused, not clipped
        {"bytes=600-500", 1000, false, 0, 0},  {"bytes=1000-", 1000, false, 0, 0},
        {"bytes=-0", 1000, false, 0, 0},       {"bytes=0-499", 0, false, 0, 0},
        {"bytes=0-1-2", 1000, false, 0, 0},    {"bytes=0-99,200-299", 1000, false, 0, 0},
        {"bytes=x-5", 1000, false, 0, 0},      {"bytes=", 1000, false, 0, 0},
        {"items=0-5", 1000, false, 0, 0},
    };
    for(const Case& c : cases)
    {
        ParsedRequest request(Request("/v", std::string("Range: ") + c.range + "\r\n"));
        ASSERT_EQ(request.result, 0) << c.range;
        // No row expects 77, so an output that was not written shows up in the comparison.
        unsigned long long first = 77, count = 77;
        ASSERT_EQ(request.parser.ParseRequestRange(c.total, &first, &count), c.ok)
            << c.range << " of " << c.total;
        if(c.ok)
        {
            EXPECT_EQ(first, c.first) << c.range;
            EXPECT_EQ(count, c.count) << c.range;
        }
    }
    // Without a Range header the answer is false as well, and the two outputs are not read.
    ParsedRequest none(Request("/v", ""));
    unsigned long long first, count;
    EXPECT_FALSE(none.parser.ParseRequestRange(1000, &first, &count));
}

TEST(HttpRequestView, RestOfPathTable)
{
    // The endpoint's own path is cut from the front and the query from the end. The root endpoint
    // is the exception: its slash stays, so the rest still starts with "/" as it does for the
    // others.
    struct Case
    {
        const char* endpoint;
        const char* path;
        const char* rest;
    } cases[] = {
        {"/episode", "/episode/42/video", "/42/video"},
        {"/", "/episode/42/video", "/episode/42/video"},
        {"/episode", "/episode", ""},
        {"/episode", "/episode?x=1", ""},
        {"/a", "/a/", "/"},
    };
    for(const Case& c : cases)
    {
        ParsedRequest request(Request(c.path, ""));
        ASSERT_EQ(request.result, 0) << c.path;
        // Built by hand with nothing but its path set, which is enough for this lookup.
        inet::HttpEndpoint endpoint;
        endpoint.path = c.endpoint;
        EXPECT_EQ(CopyOf(request.parser.GetLnPath(&endpoint)), c.rest) << c.endpoint << " " << c.path;
    }
}

TEST(HttpRequestView, WorkSpaceGrowsAndKeepsItsContentOnRequest)
{
    ParsedRequest request(Request("/", ""));
    auto* small = static_cast<char*>(request.parser.GetWorkSpace(16, false));
    ASSERT_NE(small, nullptr);
    // Eight bytes are the seven letters and the terminating zero, so the text can be compared as a
    // C string after the growth.
    std::memcpy(small, "scratch", 8);
    EXPECT_EQ(request.parser.GetWorkSpace(8, false), small) << "large enough already";
    // Asks for 1 MiB and, with true, for the old content to be carried over. The block may move,
    // so small must not be used from here on.
    auto* grown = static_cast<char*>(request.parser.GetWorkSpace(1 << 20, true));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "scratch");
}
