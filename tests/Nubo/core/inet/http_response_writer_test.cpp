// The writers, byte for byte. The response answers on one end of a SOCK_SEQPACKET pair, which keeps
// the boundaries of its sends, so the test also sees how the bytes were batched.
#include "Nubo/core/inet/http_chuncked_xml_writer.h"
#include "Nubo/core/inet/http_request_echo.h"
#include "Nubo/core/inet/http_response.h"

#include "tests/support/http_request_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using testing_support::ParsedRequest;

namespace
{
// Spelled with capitals on purpose of comparison: the answers write "keep-alive" in lower case,
// and the first table sends the request field both ways.
const std::string KEEP_ALIVE = "Connection: Keep-Alive\r\n";

// A parsed request whose response writes to a socket the test reads.
struct Answering
{
    ParsedRequest request;
    // The test's end of the pair; the other end goes to the response.
    int reader = -1;

    // The extra headers go behind the Host line and must bring their own line ends.
    explicit Answering(const std::string& target = "/", const std::string& headers = "")
        : request("GET " + target + " HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n")
    {
        EXPECT_EQ(request.result, 0);
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        reader = pair[0];
        // From here the response holds this end and lets it go when its answer is over, so the
        // test does not close it.
        request.parser.Attach(pair[1]);
    }
    ~Answering() { close(reader); }

    inet::HttpResponse& response() { return request.parser; }
    // Tells whether the connection is still with the response, without reading from the socket.
    bool Holds() const { return request.parser.GetConnection() != nullptr; }

    // The sends so far; with until_close, every send until the response lets the socket go.
    std::vector<std::string> Sends(bool until_close)
    {
        std::vector<std::string> sends;
        // A record longer than the buffer would be cut by recv, so 64 KiB has to exceed the
        // largest single send in these tests.
        char record[1 << 16];
        for(;;)
        {
            // With until_close the call blocks until the other end is closed, so it hangs if the
            // response still holds the socket. Otherwise it returns at once when no record is
            // waiting.
            ssize_t n = recv(reader, record, sizeof(record), until_close ? 0 : MSG_DONTWAIT);
            // Covers both ways to finish: 0 once the other end is closed, and -1 when nothing is
            // queued in the mode that does not wait.
            if(n <= 0)
                return sends;
            sends.emplace_back(record, size_t(n));
        }
    }
    // Joins the records for tests that care about the bytes but not about how they were batched.
    std::string All(bool until_close)
    {
        std::string all;
        for(const std::string& s : Sends(until_close))
            all += s;
        return all;
    }
    // Releases the server's part, as the request thread does after the handler.
    void Release() { request.parser.Clear(); }
};

const std::string CORS = "Access-Control-Allow-Origin: *\r\n";
const std::string NO_CACHE = "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\n";
} // namespace

TEST(HttpResponseWriter, CompleteAnswerKeepsTheConnectionOnlyWhenBothSidesWantIt)
{
    // The field allowed is the server's side of the decision and headers the client's; with either
    // missing, the answer says close and the connection is let go.
    struct Case
    {
        std::string headers;
        bool allowed;
        bool kept;
    } cases[] = {
        {KEEP_ALIVE, true, true},
        {"Connection: keep-alive\r\n", true, true},
        {KEEP_ALIVE, false, false},
        {"", true, false},
        {"Connection: close\r\n", true, false},
        {"Proxy-Connection: keep-alive\r\nConnection: close\r\n", true, true}, // the first match counts
    };
    for(const Case& c : cases)
    {
        Answering a("/", c.headers);
        a.response().Send("body!", 5, "text/html", 3600, c.allowed);
        std::string expected =
            "HTTP/1.1 200 OK\r\n" + CORS + "Content-Type: text/html\r\nContent-Length: 5\r\n" +
            "Cache-Control: max-age=3600\r\n" +
            (c.kept ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\nbody!";
        // One record is expected, so header and body must leave in a single send. Records sent
        // before a close can still be read, so this works for the closed rows too.
        EXPECT_EQ(a.Sends(false), std::vector<std::string>{expected}) << c.headers;
        EXPECT_EQ(a.Holds(), c.kept) << c.headers;
    }
}

TEST(HttpResponseWriter, CompleteAnswerWithoutTypeOrCaching)
{
    Answering a;
    // A null type still writes its line with an empty value, and a max-age of 0 turns into the
    // no-cache lines. Keep-alive is allowed here, but the request did not ask for it.
    a.response().Send(nullptr, 0, nullptr, 0, true);
    EXPECT_EQ(a.All(true), "HTTP/1.1 200 OK\r\n" + CORS + "Content-Type: \r\nContent-Length: 0\r\n" +
                               NO_CACHE + "Connection: close\r\n\r\n");
}

TEST(HttpResponseWriter, PartialContent)
{
    // The range is inclusive, so bytes 10-13 are 4 bytes, matching the Content-Length; 100 is the
    // size of the whole resource.
    const std::string header =
        "HTTP/1.1 206 Partial Content\r\n" + CORS +
        "Content-Type: video/mp4\r\nContent-Length: 4\r\nContent-Range: bytes 10-13/100\r\n" + NO_CACHE;
    {
        Answering a("/v", KEEP_ALIVE);
        a.response().Send("abcd", 4ull, "video/mp4", 10, 13, 100, true);
        EXPECT_EQ(a.All(false), header + "Connection: keep-alive\r\n\r\nabcd");
        EXPECT_TRUE(a.Holds());
    }
    {
        Answering a("/v", KEEP_ALIVE);
        a.response().Send("abcd", 4ull, "video/mp4", 10, 13, 100, false);
        // Reading until the close doubles as the check that the connection was let go, since it
        // would not return otherwise.
        EXPECT_EQ(a.All(true), header + "Connection: close\r\n\r\nabcd");
    }
    {
        // The header alone; the caller sends the body on the connection it keeps either way.
        Answering a("/v");
        a.response().SendPartialContentHeader(nullptr, 4, "video/mp4", 10, 13, 100, true);
        EXPECT_TRUE(a.Holds());
        EXPECT_TRUE(a.response()._Send("abcd", 4));
        // Two records show that the header went out on its own. It announces close because the
        // request did not ask for keep-alive, although the response still held the connection for
        // the body.
        EXPECT_EQ(a.Sends(false), (std::vector<std::string>{header + "Connection: close\r\n\r\n", "abcd"}));
    }
}

TEST(HttpResponseWriter, RedirectionTable)
{
    // A 304 carries neither a Location nor a length, while the others send an explicit length of
    // 0.
    struct Case
    {
        unsigned int code;
        const char* expected;
    } cases[] = {
        {304, "HTTP/1.1 304 Not Modified\r\n\r\n"},
        {302, "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"},
        {301, "HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"},
        {307, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"},
    };
    for(const Case& c : cases)
    {
        Answering a("/", KEEP_ALIVE);
        // The length rules, not the terminating zero: 2 bytes of "/xyz" make the location "/x".
        a.response().SendRedirection(c.code, "/xyz", 2);
        // The request asked for keep-alive, yet a redirection ends the connection.
        EXPECT_FALSE(a.Holds());
        EXPECT_EQ(a.All(true), c.expected);
    }
}

TEST(HttpResponseWriter, ErrorPageTable)
{
    // Codes without a text of their own, here 416 and 508, get "Unknown Error". The blank at the
    // end of "Conflict " is part of the expected bytes.
    struct Case
    {
        unsigned int code;
        const char* reason;
    } cases[] = {{400, "Bad Request"},     {404, "Not Found"},
                 {409, "Conflict "},       {416, "Unknown Error"},
                 {501, "Not Implemented"}, {503, "Service Unavailable"},
                 {508, "Unknown Error"},   {509, "Bandwidth Limit Exceeded"}};
    for(const Case& c : cases)
    {
        Answering a("/", KEEP_ALIVE);
        a.response().SendHttpError(c.code);
        EXPECT_FALSE(a.Holds());
        std::string status = std::to_string(c.code) + " - " + c.reason;
        // The code and reason appear in the title and again in the paragraph. The page is rebuilt
        // here so that the Content-Length below is taken from its real size.
        std::string body = "<html><head><title>" + status + "</title></head><body><h2>HTTP Status " +
                           std::to_string(c.code) + "</h2><p><strong>" + status +
                           "</strong></p></body></html>";
        EXPECT_EQ(a.All(true),
                  "HTTP/1.1 " + std::to_string(c.code) + " " + c.reason + "\r\nConnection: close\r\n" + CORS +
                      NO_CACHE + "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
    }
}

TEST(HttpResponseWriter, ErrorPageCarriesExtraLines)
{
    Answering a;
    rt::hash_map<rt::String, rt::String> extra;
    extra["Content-Range"] = "bytes */1000";
    a.response().SendHttpError(416, extra);
    std::string all = a.All(true);
    // The pattern runs from the extra line through the blank line into the page, so it matches
    // only if that line is the last of the header.
    size_t length = all.find("Content-Length: "),
           extra_line = all.find("\r\nContent-Range: bytes */1000\r\n\r\n<html>");
    // Needed beside the order check: npos is the largest size_t, so a missing line would pass the
    // comparison below.
    EXPECT_NE(extra_line, std::string::npos) << all;
    EXPECT_LT(length, extra_line) << "after the fixed lines";
}

TEST(HttpResponseWriter, LongHeaderBlocksAreNeverCut)
{
    std::string mime(300, 'm');
    Answering a;
    a.response().Send("x", 1, mime.c_str(), 0, false);
    std::string all = a.All(true);
    EXPECT_NE(all.find("Content-Type: " + mime + "\r\n"), std::string::npos);
    // The blank line and the body must follow the long type intact, which shows that the end of
    // the header was not lost.
    EXPECT_TRUE(all.ends_with("Connection: close\r\n\r\nx"));

    Answering error;
    rt::hash_map<rt::String, rt::String> extra;
    // A line is 50 bytes, or 51 from number 10 on, so the twenty add about 1010 bytes to the fixed
    // header lines.
    for(int i = 0; i < 20; i++)
        extra[rt::String(("X-Extra-" + std::to_string(i)).c_str())] = "a fairly long value for a header line";
    error.response().SendHttpError(503, extra);
    all = error.All(true);
    // A hash map promises no order, so the first and last numbers need not be the first and last
    // lines written. The end of the header block is therefore checked separately.
    EXPECT_NE(all.find("X-Extra-0: a fairly long value"), std::string::npos);
    EXPECT_NE(all.find("X-Extra-19: a fairly long value"), std::string::npos);
    EXPECT_NE(all.find("\r\n\r\n<html>"), std::string::npos);
}

TEST(HttpResponseWriter, StreamedAnswersRefuseKeepAlive)
{
    Answering a("/", KEEP_ALIVE);
    // Keep-alive is wanted by the request and by this call, yet the header says close: no length
    // is announced, so the client learns the end of the body from the close.
    a.response().SendChuncked_Begin("text/plain", 60, true);
    EXPECT_TRUE(a.response().SendChuncked("part one, ", 10));
    // The pieces are joined into "part 2/2" and have to leave as one record, not one for each
    // piece.
    EXPECT_TRUE(a.response().SendChuncked(rt::String_Ref("part ") + 2 + '/' + 2u));
    // The connection must stay with the response between pieces; SendChuncked_End is what lets it
    // go.
    EXPECT_TRUE(a.Holds());
    a.response().SendChuncked_End();
    EXPECT_FALSE(a.Holds());
    EXPECT_EQ(a.Sends(true),
              (std::vector<std::string>{"HTTP/1.1 200 OK\r\n" + CORS +
                                            "Content-Type: text/plain\r\nCache-Control: max-age=60\r\n"
                                            "Connection: close\r\n\r\n",
                                        "part one, ", "part 2/2"}));
}

TEST(HttpResponseWriter, JsonpTable)
{
    // The callback name is written into the script, so names holding "(" or ";" are not used.
    // Those rows get the bare JSON, just like a missing or empty name.
    struct Case
    {
        const char* target;
        const char* body;
    } cases[] = {
        {"/api?callback=cb1", "cb1({});"},
        {"/api?x=1&callback=$.jQuery_2", "$.jQuery_2({});"},
        {"/api", "{}"},
        {"/api?callback=", "{}"},
        {"/api?callback=cb(1", "{}"},
        {"/api?callback=a;alert", "{}"},
    };
    for(const Case& c : cases)
    {
        Answering a(c.target, KEEP_ALIVE);
        a.response().SendJSONP_Begin();
        a.response().SendJSONP_Empty();
        a.response().SendJSONP_End();
        EXPECT_FALSE(a.Holds());
        std::string all = a.All(true);
        // The content type is the script one in every row, including those that end up as bare
        // JSON.
        const std::string head = "HTTP/1.1 200 OK\r\n" + CORS +
                                 "Content-Type: application/x-javascript; charset=utf-8\r\n" + NO_CACHE +
                                 "Connection: close\r\n\r\n";
        EXPECT_EQ(all, head + c.body) << c.target;
    }
    // The array calls add just the brackets; the elements and their commas come from the caller,
    // and the End calls have to mirror the Begin calls.
    Answering array("/api?callback=f");
    array.response().SendJSONP_Begin();
    array.response().SendJSONP_ArrayBegin();
    array.response().SendChuncked("1,2", 3);
    array.response().SendJSONP_ArrayEnd();
    array.response().SendJSONP_End();
    EXPECT_TRUE(array.All(true).ends_with("\r\n\r\nf([1,2]);"));
}

TEST(HttpResponseWriter, XmlWriterBatchesIntoBlocksOf1024)
{
    Answering a;
    {
        // Creating the writer sends the header block, which is why one record is there before any
        // content has left.
        inet::HttpChunckedXMLWriter xml(a.response());
        xml.Write(std::string(10, 'a').data(), 10);
        EXPECT_EQ(a.Sends(false).size(), 1u) << "only the header block so far";
        std::string data(2500, 'b');
        // Marks the start of the data and the start of its third block, so the comparisons below
        // show exactly where it was split.
        data[0] = 'c', data[2048] = 'd';
        xml.Write(data.data(), int(data.size()));
        std::vector<std::string> sends = a.Sends(false);
        // The 10 buffered bytes go first as a record of their own, not topped up. Of the 2500 new
        // ones, two blocks of 1024 follow, and 2500 - 2048 = 452 stay in the buffer.
        ASSERT_EQ(sends.size(), 3u);
        EXPECT_EQ(sends[0], std::string(10, 'a'));
        EXPECT_EQ(sends[1], "c" + std::string(1023, 'b'));
        EXPECT_EQ(sends[2], std::string(1024, 'b'));
        // Small writes fill the buffer up to 1024 bytes before it goes.
        xml.Write(std::string(572, 'e').data(), 572); // 452 + 572 = 1024: still buffered
        EXPECT_TRUE(a.Sends(false).empty());
        // One byte more than fits: the full 1024 bytes go out and the "f" starts the next buffer.
        xml.Write("f", 1);
        sends = a.Sends(false);
        ASSERT_EQ(sends.size(), 1u);
        EXPECT_EQ(sends[0], "d" + std::string(451, 'b') + std::string(572, 'e'));
    }
    // The last byte is sent when the writer goes out of scope. The inner block has to end first,
    // or this read would wait for a close that has not come.
    EXPECT_EQ(a.Sends(true), std::vector<std::string>{"f"});
}

TEST(HttpResponseWriter, EchoDescribesTheRequest)
{
    ParsedRequest post("POST /echo/me?a=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // Wired up by hand, since Answering builds GET requests and this one needs a POST with a body.
    post.parser.Attach(pair[1]);
    inet::HttpRequestEcho echo;
    EXPECT_TRUE(echo.OnRequest(post.parser));
    std::string all;
    char record[4096];
    // Runs until the echo's answer is over and the connection closed; the request does not ask for
    // keep-alive.
    for(ssize_t n; (n = recv(pair[0], record, sizeof(record), 0)) > 0;)
        all.append(record, size_t(n));
    close(pair[0]);
    EXPECT_TRUE(all.starts_with("HTTP/1.1 200 OK\r\n"));
    // The rest of the header starts after the request line, so Host comes first there.
    EXPECT_TRUE(all.ends_with("\r\n\r\nURL: /echo/me\nQuery: a=1\nPostData :4b\n\n** Rest of HTTP Header **\n"
                              "Host: h\r\nContent-Length: 4\r\n"))
        << all;
}

TEST(HttpResponseWriter, TakeOverHandsTheDescriptorOutOnce)
{
    Answering a("/", KEEP_ALIVE);
    // The caller owns the descriptor from now on and must close it; a second call has nothing left
    // to give and returns -1.
    int fd = a.response().TakeOver();
    ASSERT_NE(fd, -1);
    EXPECT_EQ(a.response().TakeOver(), -1);
    a.Release(); // the response's share goes, the descriptor stays open
    ASSERT_EQ(send(fd, "raw", 3, 0), 3);
    // Only the raw bytes arrive, so neither the take-over nor the release sent anything to the
    // client.
    EXPECT_EQ(a.Sends(false), std::vector<std::string>{"raw"});
    close(fd);
}
