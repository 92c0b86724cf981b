/*
 * Fixes how Url::parse splits a text into scheme, host, port, path, query and fragment, and what
 * the other methods build from those parts. Tables pin single accepted and refused texts, while a
 * seeded random run compares the parser with std::regex through ParseByExpression. ExpectParts
 * does the field-by-field comparison for them. The split is looser than a standard URL parser's,
 * and the tables hold that looseness in place, so a stricter parse would fail here.
 */
#include "simple/http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

using simple::Url;

namespace
{
// An accepted text, the parts it must give, and what to_url must build from them: the port always
// written, the fragment left out.
struct Parsed
{
    std::string text;
    Url parts;
    std::string to_url;
};

// Uses expectations, not assertions, so one run reports each part that differs; the caller's
// SCOPED_TRACE names the text.
void ExpectParts(const Url& url, const Url& expected)
{
    EXPECT_EQ(url.scheme, expected.scheme);
    EXPECT_EQ(url.host, expected.host);
    EXPECT_EQ(url.port, expected.port);
    EXPECT_EQ(url.path, expected.path);
    EXPECT_EQ(url.query, expected.query);
    EXPECT_EQ(url.fragment, expected.fragment);
}

// What the defining expression gives: its whole-text match through a backtracking engine, with the
// defaults and lower-casing applied to the groups.
std::optional<Url> ParseByExpression(const std::string& text)
{
    static const std::regex expression(R"(([^:]+):\/\/([^\/:]+)(?::(\d+))?([^?#]*)(?:\?([^#]*))?(?:#(.*))?)");
    std::smatch groups;
    if(!std::regex_match(text, groups, expression))
        return std::nullopt;
    // Changes ASCII letters only, whatever the locale; other bytes pass through.
    auto lower = [](std::string s)
    {
        for(char& c : s)
            if(c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return s;
    };
    // The groups follow the order of Url's members. A group that took no part in the match gives
    // an empty string, so a missing query and an empty one look the same.
    Url url{lower(groups[1]), lower(groups[2]), groups[3], groups[4], groups[5], groups[6]};
    if(url.path.empty())
        url.path = "/";
    // Only https and http have a default port; a text with another scheme is refused unless it
    // names one.
    if(url.port.empty() && url.scheme == "https")
        url.port = "443";
    else if(url.port.empty() && url.scheme == "http")
        url.port = "80";
    else if(url.port.empty())
        return std::nullopt;
    return url;
}
} // namespace

TEST(Url, ParsesIntoItsParts)
{
    const std::vector<Parsed> cases = {
        {"HTTPS://H/a?b=1#top", {"https", "h", "443", "/a", "b=1", "top"}, "https://h:443/a?b=1"},
        {"http://10.0.0.1:8080", {"http", "10.0.0.1", "8080", "/", "", ""}, "http://10.0.0.1:8080/"},
        {"HtTp://MiXeD.Example:81/Path/Case?Q=V#F",
         {"http", "mixed.example", "81", "/Path/Case", "Q=V", "F"},
         "http://mixed.example:81/Path/Case?Q=V"},
        {"http://h:80?x", {"http", "h", "80", "/", "x", ""}, "http://h:80/?x"},
        // The host stops only at "/" and ":".
        {"http://h?x", {"http", "h?x", "80", "/", "", ""}, "http://h?x:80/"},
        {"http://h#f", {"http", "h#f", "80", "/", "", ""}, "http://h#f:80/"},
        {"https://[::1]/", {"https", "[", "443", "::1]/", "", ""}, "https://[:443::1]/"},
        {"http://user:pw@h/x", {"http", "user", "80", ":pw@h/x", "", ""}, "http://user:80:pw@h/x"},
        // The port is the run of digits right after the host's ":", whatever follows.
        {"http://h:/x", {"http", "h", "80", ":/x", "", ""}, "http://h:80:/x"},
        {"http://h:8a/x", {"http", "h", "8", "a/x", "", ""}, "http://h:8a/x"},
        {"http://h:99999/", {"http", "h", "99999", "/", "", ""}, "http://h:99999/"},
        {"http://h:0080/", {"http", "h", "0080", "/", "", ""}, "http://h:0080/"},
        {"ftp://h:21/x", {"ftp", "h", "21", "/x", "", ""}, "ftp://h:21/x"},
        // The query runs to the first "#", the fragment to the end.
        {"http://h/a?b?c#d?e#f", {"http", "h", "80", "/a", "b?c", "d?e#f"}, "http://h:80/a?b?c"},
        {"http://h/p?#", {"http", "h", "80", "/p", "", ""}, "http://h:80/p"},
        // Line breaks are kept everywhere but in the fragment; "." takes a NUL byte.
        {"http://h\n/x\r?y\n", {"http", "h\n", "80", "/x\r", "y\n", ""}, "http://h\n:80/x\r?y\n"},
        {"A B://h:1", {"a b", "h", "1", "/", "", ""}, "a b://h:1/"},
        {"http:// ", {"http", " ", "80", "/", "", ""}, "http:// :80/"},
        {std::string("http://h/#a\0b", 13),
         {"http", "h", "80", "/", "", std::string("a\0b", 3)},
         "http://h:80/"},
    };
    for(const Parsed& c : cases)
    {
        SCOPED_TRACE(c.text);
        Url url;
        ASSERT_TRUE(Url::parse(c.text, url));
        ExpectParts(url, c.parts);
        EXPECT_EQ(url.to_url(), c.to_url);
    }
}

TEST(Url, RefusedTextsLeaveTheUrlAlone)
{
    // These fail for lack of "://", for an empty scheme or host, for a scheme without a default
    // port, or for a line break in the fragment.
    const std::vector<std::string> refused = {
        "",
        "h/x",
        "://h/x",
        "http:/h/x",
        "http//h/x",
        "http://",
        "http:///x",
        "http://:80/x",
        "ftp://h/x",
        "httpx://h/",
        "http://h/#a\nb",
        "http://h/#\r",
        "http://h/?q#\n",
    };
    // Each part is non-empty and unlike what the refused texts hold, so a parse that writes some
    // parts before it fails is noticed.
    const Url before{"s", "h", "1", "/p", "q", "f"};
    for(const std::string& text : refused)
    {
        SCOPED_TRACE(text);
        Url url = before;
        EXPECT_FALSE(Url::parse(text, url));
        ExpectParts(url, before);
    }
}

TEST(Url, EndpointAndRequestTarget)
{
    Url url;
    ASSERT_TRUE(Url::parse("HTTPS://H/a?b=1#top", url));
    EXPECT_EQ(url.endpoint(), "https://h:443");
    EXPECT_EQ(url.path_to_resource(), "/a?b=1");
    // The same Url is parsed into again: the query b=1 of the first text must be gone, or the
    // target would not be a bare "/".
    ASSERT_TRUE(Url::parse("http://10.0.0.1:8080", url));
    EXPECT_EQ(url.endpoint(), "http://10.0.0.1:8080");
    EXPECT_EQ(url.path_to_resource(), "/");
    ASSERT_TRUE(Url::parse("http://h/p?#x", url));
    // An empty query drops its "?" from the request target, and the fragment is not part of it.
    EXPECT_EQ(url.path_to_resource(), "/p");
}

TEST(Url, SameEndpoint)
{
    struct Pair
    {
        const char *a, *b;
        bool same;
    };
    const Pair pairs[] = {
        {"https://a/x", "https://A:443/y", true},    {"http://a/x?q", "HTTP://a:80#f", true},
        {"http://a/", "https://a/", false},          {"http://a/", "http://b/", false},
        {"http://a:80/", "http://a:080/", false}, // the port text, not its number
        {"http://a:8080/", "http://a:8081/", false},
    };
    for(const Pair& p : pairs)
    {
        SCOPED_TRACE(std::string(p.a) + " " + p.b);
        Url a, b;
        ASSERT_TRUE(Url::parse(p.a, a));
        ASSERT_TRUE(Url::parse(p.b, b));
        // Asked both ways round, as the relation must be symmetric.
        EXPECT_EQ(a.is_same_endpoint(b), p.same);
        EXPECT_EQ(b.is_same_endpoint(a), p.same);
    }
}

// Texts built from the bytes that steer the expression, compared with what a backtracking engine
// makes of it.
TEST(Url, SplitsAsTheExpressionDoes)
{
    const std::vector<std::string> heads = {"", "http://", "HTTPS://", "ftp://", "a:", "://"};
    // The NUL is built by count, since the literal "\0" would convert to an empty string.
    const std::vector<std::string> pieces = {
        ":", "/", "?", "#",   "a",    "Z",    "7", "09", "\n", "\r", std::string(1, '\0'),
        "[", "@", " ", "://", "http", "https"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(17);
    for(int n = 0; n < 20000; n++)
    {
        std::string text = heads[random() % heads.size()];
        // Takes zero to eight pieces, which keeps the texts short enough for the regex engine's
        // recursion.
        for(unsigned k = random() % 9; k > 0; k--)
            text += pieces[random() % pieces.size()];
        // PrintToString escapes line breaks and NUL bytes, which would garble the trace.
        SCOPED_TRACE(testing::PrintToString(text));
        std::optional<Url> expected = ParseByExpression(text);
        Url url;
        // Parser and expression must first agree on whether the text is a URL at all; the parts
        // are compared only when both accept it.
        ASSERT_EQ(Url::parse(text, url), expected.has_value());
        if(expected)
            ExpectParts(url, *expected);
    }
}

// A backtracking engine recurses per byte here and runs out of stack.
TEST(Url, LongUrlsParse)
{
    const std::string long_part(1 << 20, 'a');
    Url url;
    ASSERT_TRUE(Url::parse("http://h/" + long_part + "?" + long_part + "#" + long_part, url));
    // One more than the long part, for the leading "/".
    EXPECT_EQ(url.path.size(), long_part.size() + 1);
    EXPECT_EQ(url.fragment, long_part);
    ASSERT_TRUE(Url::parse("http://" + long_part + ":1", url));
    EXPECT_EQ(url.host, long_part);
}

// The Host field names the port unless it is the scheme's default.
TEST(Url, HostFieldNamesAPortOtherThanTheDefault)
{
    // The default belongs to the scheme: port 80 is left out for http but named for https, and 443
    // the other way round.
    struct Case
    {
        const char* url;
        const char* host_field;
    } cases[] = {
        {"http://h/x", "h"},          {"http://H:80/", "h"},
        {"http://h:8080/", "h:8080"}, {"https://h/", "h"},
        {"https://h:443/x", "h"},     {"https://h:80/", "h:80"},
        {"http://h:443/", "h:443"},   {"http://10.0.0.1:8120/", "10.0.0.1:8120"},
    };
    for(const Case& c : cases)
    {
        Url url;
        ASSERT_TRUE(Url::parse(c.url, url)) << c.url;
        EXPECT_EQ(url.host_field(), c.host_field) << c.url;
    }
}
