/*
 * Feeds request text to the HTTP server's request parser and compares its verdicts and the fields
 * it finds. Tests of a single request go through Parse, which takes the text as one or more
 * receives and returns the verdict together with copies of the fields. Tests of what a parser
 * keeps between calls hold a Parser themselves: they feed it until the verdict is COMPLETE, read
 * the fields, then go on with NextHeldRequest for bytes already received or with Clear for a fresh
 * start. An unfinished request can also leave one parser through TakeRequestBytes and enter
 * another through Begin.
 */
#include "Nubo/core/inet/tiny_httpd_response.h"

#include "tests/support/http_request_feed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Parser = inet::TinyHttpd::_Response;
using testing_support::CopyOf;
using testing_support::FeedRequest;

namespace
{
using Outcome = testing_support::RequestFields;

// Each string stands for one receive, so the places where the list is split are the receive
// boundaries under test.
Outcome Parse(const std::vector<std::string>& pieces) { return testing_support::ParseRequest(pieces); }

Outcome Parse(const std::string& text) { return Parse(std::vector<std::string>{text}); }

// 65 bytes: 60 up to the end of the blank line, then the body. Tests below cut it by counting back
// from its end, so they depend on the body being the last five bytes.
const std::string POST_REQUEST = "POST /upload/x?id=7 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
} // namespace

TEST(HttpRequestParser, CompleteRequestsAreTakenApartInPlace)
{
    Outcome get = Parse("GET /a/b.html HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n");
    ASSERT_EQ(get.verdict, Parser::COMPLETE);
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/a/b.html");
    EXPECT_FALSE(get.has_query);
    // The header lines come without the request line and without the blank line, but with the line
    // end of the last one.
    EXPECT_EQ(get.headers, "Host: h\r\nAccept: */*\r\n");
    EXPECT_EQ(get.body, "");

    Outcome post = Parse(POST_REQUEST);
    ASSERT_EQ(post.verdict, Parser::COMPLETE);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/upload/x");
    EXPECT_EQ(post.query, "id=7");
    EXPECT_EQ(post.body, "hello");

    // An empty query is still a query.
    Outcome empty_query = Parse("GET /x? HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(empty_query.has_query);
    EXPECT_EQ(empty_query.query, "");
}

TEST(HttpRequestParser, EveryReceiveBoundaryGivesTheSameRequest)
{
    // The request received in one piece is the measure for the split ones.
    Outcome whole = Parse(POST_REQUEST);
    // Two receives split at every byte, the header end among them, then one byte per receive.
    for(size_t cut = 1; cut < POST_REQUEST.size(); cut++)
    {
        Outcome split = Parse({POST_REQUEST.substr(0, cut), POST_REQUEST.substr(cut)});
        ASSERT_EQ(split.verdict, Parser::COMPLETE) << "cut at " << cut;
        EXPECT_EQ(split.path, whole.path);
        EXPECT_EQ(split.query, whole.query);
        EXPECT_EQ(split.headers, whole.headers);
        EXPECT_EQ(split.body, whole.body) << "cut at " << cut;
    }
    // 65 receives of one byte each, so the parser has to look for the header end again and again
    // without losing its place.
    std::vector<std::string> bytes;
    for(char c : POST_REQUEST)
        bytes.emplace_back(1, c);
    EXPECT_EQ(Parse(bytes).body, "hello");
}

TEST(HttpRequestParser, WaitsForTheBodyAndKeepsWhatFollowsIt)
{
    Parser parser;
    // Everything but the five body bytes: the header block is complete and its length known, yet
    // the request is not.
    EXPECT_EQ(FeedRequest(parser, POST_REQUEST.substr(0, POST_REQUEST.size() - 5)), Parser::NEED_MORE);
    EXPECT_EQ(FeedRequest(parser, "hel"), Parser::NEED_MORE);
    // "lo" completes the body. Behind it come a whole second request and the first seven bytes of
    // a third, which the parser has to keep.
    EXPECT_EQ(FeedRequest(parser, "loGET /next HTTP/1.1\r\n\r\nGET /th"), Parser::COMPLETE);
    EXPECT_EQ(CopyOf(parser.GetBody()), "hello");
    // The NUL behind the body took the next request's first byte; it is back.
    ASSERT_EQ(parser.NextHeldRequest(), Parser::COMPLETE);
    EXPECT_EQ(CopyOf(parser.GetMethod()), "GET");
    EXPECT_EQ(CopyOf(parser.GetPath()), "/next");
    EXPECT_EQ(parser.NextHeldRequest(), Parser::NEED_MORE) << "the third has only begun";
    // Only the rest is fed, so the path "/third" can come out only if the held "GET /th" was kept
    // in front of it.
    EXPECT_EQ(FeedRequest(parser, "ird HTTP/1.1\r\n\r\n"), Parser::COMPLETE);
    EXPECT_EQ(CopyOf(parser.GetPath()), "/third");
    EXPECT_EQ(parser.NextHeldRequest(), Parser::NEED_MORE) << "nothing behind the last";
}

// Framing lines as RFC 9112 has them: names in any case, blanks around the value. Anything that
// could frame the body otherwise than by one length is refused (answered 400), and a length out of
// range closes the connection unanswered.
TEST(HttpRequestParser, BodyIsFramedByOneContentLength)
{
    // Five body bytes follow whatever the lines say. A length of 3 therefore leaves two bytes
    // behind the body, and a length of 500 leaves the request waiting.
    auto with_lines = [](const std::string& lines)
    { return Parse("POST /p HTTP/1.1\r\n" + lines + "\r\n\r\nabcde"); };
    // Repeated equal lengths and leading zeros pass, while "+5" is bad framing and "-1" a bad
    // length. The lengths just above 2^32 and 2^64 would turn into 5 if cut to 32 or 64 bits, and
    // "abcde" would then pass as a complete body.
    struct Case
    {
        const char* lines;
        int result;
        // Compared for the other verdicts too, so it is empty where the request is not complete.
        const char* body;
    } cases[] = {
        {"Content-Length: 5", Parser::COMPLETE, "abcde"},
        {"content-length: 5", Parser::COMPLETE, "abcde"},
        {"CONTENT-LENGTH:5", Parser::COMPLETE, "abcde"},
        {"Content-Length:\t5 \t", Parser::COMPLETE, "abcde"},
        {"Content-Length: 000000000000000000000005", Parser::COMPLETE, "abcde"},
        {"Content-Length: 3", Parser::COMPLETE, "abc"},
        {"Content-Length: 0", Parser::COMPLETE, ""},
        {"Host: h", Parser::COMPLETE, ""}, // no length: no body
        {"X-Content-Length: 500", Parser::COMPLETE, ""},
        {"Content-Length: 5\r\ncontent-length: 5", Parser::COMPLETE, "abcde"},
        {"content-length: 500", Parser::NEED_MORE, ""},
        {"Content-Length: 104857600", Parser::NEED_MORE, ""}, // exactly the limit: waits for the body
        {"Transfer-Encoding: chunked", Parser::BAD_FRAMING, ""},
        {"transfer-encoding: identity", Parser::BAD_FRAMING, ""},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked", Parser::BAD_FRAMING, ""},
        {"Content-Length: 5\r\nContent-Length: 6", Parser::BAD_FRAMING, ""},
        {"Content-Length : 5", Parser::BAD_FRAMING, ""},
        {"Host: h\r\n Transfer-Encoding: chunked", Parser::BAD_FRAMING, ""},
        {"Content-Length: 5, 5", Parser::BAD_FRAMING, ""},
        {"Content-Length: +5", Parser::BAD_FRAMING, ""},
        {"Content-Length: 5abc", Parser::BAD_FRAMING, ""},
        {"Content-Length: abc", Parser::BAD_FRAMING, ""},
        {"Content-Length:", Parser::BAD_FRAMING, ""},
        {"Content-Length: 104857601", Parser::BAD_LENGTH, ""},
        {"Content-Length: 4294967301", Parser::BAD_LENGTH, ""},           // 2^32 + 5
        {"Content-Length: 18446744073709551621", Parser::BAD_LENGTH, ""}, // 2^64 + 5
        {"Content-Length: 999999999999999999999999999999", Parser::BAD_LENGTH, ""},
        {"Content-Length: -1", Parser::BAD_LENGTH, ""},
    };
    for(const Case& c : cases)
    {
        Outcome out = with_lines(c.lines);
        EXPECT_EQ(out.verdict, c.result) << c.lines;
        EXPECT_EQ(out.body, c.body) << c.lines;
    }
    // Only header lines frame the body, not the request line.
    EXPECT_EQ(Parse("POST /Content-Length:500 HTTP/1.1\r\nHost: h\r\n\r\n").verdict, Parser::COMPLETE);
}

TEST(HttpRequestParser, HeaderBlockEndsWithin64KiB)
{
    const uint32_t limit = Parser::HEADER_BLOCK_MAX;
    // Builds a block of exactly the given size, blank line included. The start takes 27 bytes and
    // the end 4, so a size of 100 gets 69 filler bytes; a size below 31 would wrap around.
    auto header_of = [](uint32_t size)
    {
        std::string start = "GET /h HTTP/1.1\r\nX-Filler: ";
        return start + std::string(size - start.size() - 4, 'f') + "\r\n\r\n";
    };
    // The limit counts the blank line and is itself still allowed.
    EXPECT_EQ(Parse(header_of(limit)).verdict, Parser::COMPLETE);
    EXPECT_EQ(Parse(header_of(limit + 1)).verdict, Parser::BAD_METHOD_OR_HEADER);
    // The header end fills the last four of these bytes, so neither cut below contains it. With
    // limit - 1 bytes one more could still end the block in time; with limit bytes and no end in
    // sight it cannot, and the parser refuses without waiting for more.
    std::string endless = header_of(limit + 1).substr(0, limit + 1);
    EXPECT_EQ(Parse(endless.substr(0, limit - 1)).verdict, Parser::NEED_MORE);
    EXPECT_EQ(Parse(endless.substr(0, limit)).verdict, Parser::BAD_METHOD_OR_HEADER);
}

// A request that has come in part moves to another parser (another request thread) with its
// connection, and goes on there.
TEST(HttpRequestParser, PartOfARequestGoesOnInAnotherParser)
{
    // The cuts fall inside the method, at byte 57 inside the four bytes of the header end, and at
    // byte 63 inside the body.
    for(size_t cut : {size_t(3), POST_REQUEST.find("\r\n\r\n") + 1, POST_REQUEST.size() - 2})
    {
        Parser first, second;
        ASSERT_EQ(FeedRequest(first, POST_REQUEST.substr(0, cut)), Parser::NEED_MORE) << cut;
        inet::TinyHttpd::IncomingConnection item;
        // Takes the bytes out of the first parser, which is why it can be fed an unrelated request
        // below without a Clear.
        item.pending = first.TakeRequestBytes();
        // The earlier bytes have to be in place before the rest is fed, since the rest alone is no
        // request.
        second.Begin(item);
        ASSERT_EQ(FeedRequest(second, POST_REQUEST.substr(cut)), Parser::COMPLETE) << cut;
        EXPECT_EQ(CopyOf(second.GetPath()), "/upload/x") << cut;
        EXPECT_EQ(CopyOf(second.GetBody()), "hello") << cut;
        // The first parser starts afresh.
        ASSERT_EQ(FeedRequest(first, "GET /fresh HTTP/1.1\r\n\r\n"), Parser::COMPLETE);
        EXPECT_EQ(CopyOf(first.GetPath()), "/fresh");
    }
}

TEST(HttpRequestParser, TargetIsDecodedBeforeTheQuerySplit)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* target;
        std::string path;
        std::optional<std::string> query;
    } cases[] = {
        {"/a%2Fb?x=%41", "/a/b", "x=A"},
        {"/a%3Fb=1", "/a", "b=1"}, // an encoded "?" splits too
        {"/a%3f%3F", "/a", "?"},   // either case of hexadecimal digits
        {"/%E4%B8%AD", "/\xE4\xB8\xAD", std::nullopt},
        {"/100%", "/100%", std::nullopt}, // a "%" without two hexadecimal digits stays
        {"/a%4", "/a%4", std::nullopt},
        {"/a%zz%4g", "/a%zz%4g", std::nullopt},
        {"/x?q=%00", "/x", "q=\0"s}, // the query keeps its bytes
    };
    for(const Case& c : cases)
    {
        Outcome out = Parse(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n");
        ASSERT_EQ(out.verdict, Parser::COMPLETE) << c.target;
        EXPECT_EQ(out.path, c.path) << c.target;
        // Checked apart from the text, because the next line treats a missing query and an empty
        // one alike.
        EXPECT_EQ(out.has_query, c.query.has_value()) << c.target;
        EXPECT_EQ(out.query, c.query.value_or("")) << c.target;
    }
}

TEST(HttpRequestParser, MalformedAndUnsupportedRequestsAreRefused)
{
    using namespace std::string_literals;
    // A method other than GET or POST in capitals gets one verdict, a bad target or version
    // another. A zero byte in the path is refused both raw and as "%00", though the query may hold
    // one.
    struct Case
    {
        // A std::string built with the s suffix, because a plain literal would end at the first
        // zero byte.
        std::string text;
        int result;
    } cases[] = {
        {"HEAD / HTTP/1.1\r\n\r\n", Parser::BAD_METHOD_OR_HEADER},
        {"PUT / HTTP/1.1\r\n\r\n", Parser::BAD_METHOD_OR_HEADER},
        {"get / HTTP/1.1\r\n\r\n", Parser::BAD_METHOD_OR_HEADER},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, Parser::BAD_METHOD_OR_HEADER},
        {"GET / HTTP/1\r\n\r\n", Parser::BAD_REQUEST_LINE},             // header block of 16 bytes
        {"GET /index.html HTTQ/1.1\r\n\r\n", Parser::BAD_REQUEST_LINE}, // no " HTTP/1."
        {"GET /index.html/HTTP/1.1\r\n\r\n", Parser::BAD_REQUEST_LINE}, // not after a space
        {"POST HTTP/1.1\r\nHost: h\r\n\r\n", Parser::BAD_REQUEST_LINE}, // no target
        {"GET /a%00b HTTP/1.1\r\nHost: h\r\n\r\n", Parser::BAD_REQUEST_LINE},
        {"GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n"s, Parser::BAD_REQUEST_LINE},
    };
    for(const Case& c : cases)
        EXPECT_EQ(Parse(c.text).verdict, c.result) << c.text;

    // Four bytes of header end and the 13 of "GET / HTTP/1."; the minor version may be missing.
    EXPECT_EQ(Parse("GET / HTTP/1.\r\n\r\n").verdict, Parser::COMPLETE) << "17 bytes are enough";
}

TEST(HttpRequestParser, BufferGrowsForLongHeadersAndKeepsWhatItHeld)
{
    std::string cookie(5000, 'c');
    // Split before the long value, so the start of the request is already in the buffer when it
    // has to grow.
    Outcome out = Parse({"GET /long HTTP/1.1\r\nCookie: ", cookie + "\r\n\r\n"});
    ASSERT_EQ(out.verdict, Parser::COMPLETE);
    EXPECT_EQ(out.path, "/long");
    EXPECT_EQ(out.headers, "Cookie: " + cookie + "\r\n");

    // The same parser serves the next request from the start of its grown buffer.
    Parser parser;
    ASSERT_EQ(FeedRequest(parser, "GET /long HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n"), Parser::COMPLETE);
    parser.Clear();
    ASSERT_EQ(FeedRequest(parser, "GET /next HTTP/1.1\r\n\r\n"), Parser::COMPLETE);
    EXPECT_EQ(CopyOf(parser.GetPath()), "/next");
    // Nothing of the long Cookie line may show through in a request that has no header lines.
    EXPECT_EQ(CopyOf(parser.GetHeaderLines()), "");
}
