// The session's response reader, fed scripted byte streams through a socketpair.
#include "Nubo/core/inet/http_session.h"

#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using inet::HttpSession;
using testing_support::ScriptedPeer;

namespace
{
// A session whose open connection is the reader's end of a scripted peer. The target's port is
// closed, so a request that does not reuse the connection fails at once.
struct Exchange
{
    // Declared before the session, so it exists when the constructor takes its client end, and it
    // outlives the session on destruction.
    ScriptedPeer peer;
    HttpSession session;
    std::vector<int> events;
    // Stays null unless a test must know when the header has arrived. It has to be set before
    // Get().
    std::latch* header_seen = nullptr;

    explicit Exchange(std::vector<std::string> pieces,
                      ScriptedPeer::Ending ending = ScriptedPeer::CLOSE_AFTER_SCRIPT)
        : peer(std::move(pieces), ending)
    {
        session.SetCommonHeaders(nullptr, true);
        session.SetEventCallback(&Record, this);
        // The URL ties the adopted connection to a host and port. Get() must name the same ones,
        // or the session would try to connect to the closed port instead.
        EXPECT_TRUE(session.AdoptConnection(peer.TakeClientEnd(), "http://127.0.0.1:1/"));
    }

    bool Get()
    {
        // Sending must succeed even in the tests that expect a failure, so a false result from
        // Get() comes from the response.
        EXPECT_TRUE(session.Request_Get("http://127.0.0.1:1/x"));
        return session.WaitResponse();
    }

    std::string Body() const
    {
        const uint8_t* body = session.GetResponse();
        return body ? std::string(reinterpret_cast<const char*>(body), session.GetResponseLength())
                    : std::string();
    }

    bool Saw(int event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    // Static, so that it fits the plain callback pointer; self is the Exchange passed to
    // SetEventCallback().
    static bool Record(const HttpSession::EventArg&, int event, void* self)
    {
        auto* x = static_cast<Exchange*>(self);
        x->events.push_back(event);
        // The latch in use starts at one and must not be counted below zero, so an exchange that
        // sets it may see just one header event.
        if(event == HttpSession::EVENT_HEADER && x->header_seen)
            x->header_seen->count_down();
        return true;
    }
};

// The wire split in two at every point, then in single bytes.
std::vector<std::vector<std::string>> Splits(const std::string& wire)
{
    // For "abc" this gives {"a", "bc"}, {"ab", "c"} and {"a", "b", "c"}: a wire of n bytes makes n
    // - 1 pairs and one list of single bytes.
    std::vector<std::vector<std::string>> all;
    for(size_t i = 1; i < wire.size(); i++)
        all.push_back({wire.substr(0, i), wire.substr(i)});
    std::vector<std::string> bytes;
    for(char c : wire)
        bytes.push_back(std::string(1, c));
    all.push_back(bytes);
    return all;
}

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    // The text starts "ahov". The i / 251 term shifts the letters by one every 251 bytes, so the
    // 26-letter cycle does not simply repeat: byte 251 is 'q' where it would be 'p' without the
    // shift. A lost or misplaced piece is then likely to show in a comparison.
    for(size_t i = 0; i < n; i++)
        s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}
} // namespace

TEST(HttpSessionReceive, BodiesDelimitedByChunksLengthAndCloseAtEverySplit)
{
    // The cases cover each way a body can end. Chunk sizes are hexadecimal, so "A;x=1" announces
    // 10 bytes and its extension is ignored. The 204 response has neither a length nor a close and
    // must end right after its header. In the last case seven bytes are skipped before "HTTP/1.1".
    struct Case
    {
        const char* what;
        std::string wire;
        std::string body;
    } cases[] = {
        {"one chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", "abcd"},
        {"chunks with extensions and upper-case hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\nA;x=1\r\n0123456789\r\n3\r\nxyz\r\n0\r\n\r\n",
         "0123456789xyz"},
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"until close", "HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nto the end", "to the end"},
        {"kept alive without length", "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\n\r\n", ""},
        {"junk before the status line", "\r\n\r\nxyzHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
    };
    for(const Case& k : cases)
        for(const auto& pieces : Splits(k.wire))
        {
            // The size tells the pairs apart. It is 1 both for the first pair and for the list of
            // single bytes.
            SCOPED_TRACE(std::string(k.what) + ", first piece " + std::to_string(pieces[0].size()));
            // Every split needs a new peer, which closes after its script. That close is what ends
            // the "until close" body.
            Exchange x(pieces);
            ASSERT_TRUE(x.Get());
            EXPECT_EQ(x.Body(), k.body);
            // The total counts decoded body bytes without the chunk framing, so "one chunk" gives
            // 4.
            EXPECT_EQ(x.session.GetResponseLengthTotal(), k.body.size());
        }
}

TEST(HttpSessionReceive, MalformedOrCutBodiesFailTheResponse)
{
    // Hexadecimal 100000000 and decimal 4294967296 are both 2 to the power of 32. Cut to 32 bits
    // they would become 0 and look like an empty body, so they must be refused. The cut cases
    // promise more than they deliver: a length of 10 with three bytes, or a chunk of 8 with three.
    struct Case
    {
        const char* what;
        std::string wire;
    } cases[] = {
        {"chunk size without hex digits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabcd\r\n0\r\n\r\n"},
        {"chunk size past 32 bits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nab"},
        {"content length past 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\nabcd"},
        {"content length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nabc"},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n"},
        {"header cut short", "HTTP/1.1 200 OK\r\nContent-Le"},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Exchange x({k.wire});
        EXPECT_FALSE(x.Get());
        // A broken response still gets a closing event, so a listener that sees no EVENT_COMPLETE
        // learns of the end this way.
        EXPECT_EQ(x.events.back(), HttpSession::EVENT_FAILED);
        EXPECT_FALSE(x.Saw(HttpSession::EVENT_COMPLETE));
    }
}

TEST(HttpSessionReceive, EventsInOrder)
{
    Exchange x({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n", "0\r\n\r\n"});
    ASSERT_TRUE(x.Get());
    // Start, reused connection, then the response; progress may repeat.
    std::vector<int> expected_head = {1, 2, 3, 6, 7};
    // Five fixed events and the final one make six. The check also guards the iterators below.
    ASSERT_GE(x.events.size(), 6u);
    EXPECT_EQ(std::vector<int>(x.events.begin(), x.events.begin() + 5), expected_head);
    EXPECT_EQ(x.events.back(), HttpSession::EVENT_COMPLETE);
    // The bound leaves out the last event, which was checked above. With exactly six events the
    // loop does not run.
    for(size_t i = 5; i + 1 < x.events.size(); i++)
        EXPECT_EQ(x.events[i], HttpSession::EVENT_BODY_PROGRESS);
}

TEST(HttpSessionReceive, ConsumingDataCallbackNeverHoldsTheWholeBody)
{
    // Two megabytes are far above the 64 KiB limit checked below, so a session that gathered the
    // body first would fail the test.
    const std::string body = Pattern(2 * 1024 * 1024);
    std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n"};
    // Makes 21 pieces, the last of 97152 bytes, since substr() stops at the end of the text.
    for(size_t at = 0; at < body.size(); at += 100000)
        pieces.push_back(body.substr(at, 100000));
    Exchange x(pieces);
    struct Sink
    {
        std::string got;
        uint32_t most_held = 0;
        bool offsets_follow = true;
    } sink;
    x.session.SetDataCallback(
        [](const uint8_t* data, uint32_t length, uint64_t offset, bool, void* self) -> int64_t
        {
            auto* s = static_cast<Sink*>(self);
            // Must run before the append, while got.size() is still the offset at which this piece
            // should start. The &= keeps an earlier mismatch from being hidden by later matches.
            s->offsets_follow &= offset == s->got.size();
            s->most_held = std::max(s->most_held, length);
            s->got.append(reinterpret_cast<const char*>(data), length);
            // Reports the whole piece as consumed. That is why the session holds 0 bytes at the
            // end while its total still counts the full body.
            return length;
        },
        &sink);
    ASSERT_TRUE(x.Get());
    // Compared inside EXPECT_TRUE so that a failure does not print both texts.
    EXPECT_TRUE(sink.got == body);
    EXPECT_TRUE(sink.offsets_follow);
    EXPECT_LE(sink.most_held, 64u * 1024);
    EXPECT_EQ(x.session.GetResponseLength(), 0u);
    EXPECT_EQ(x.session.GetResponseLengthTotal(), body.size());
}

TEST(HttpSessionReceive, DataCallbackAbortAndProgressStop)
{
    // The two pieces "abc" and "def" deliver the promised six bytes, so the failures below come
    // from the callbacks and not from a short body.
    const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
    {
        Exchange x({wire, "abc", "def"});
        // A negative result aborts the response, which is reported as cancelled and then as
        // failed.
        x.session.SetDataCallback(
            [](const uint8_t*, uint32_t, uint64_t, bool, void*) -> int64_t { return -1; }, nullptr);
        EXPECT_FALSE(x.Get());
        ASSERT_GE(x.events.size(), 2u);
        EXPECT_EQ(x.events[x.events.size() - 2], HttpSession::EVENT_CANCELLED);
        EXPECT_EQ(x.events.back(), HttpSession::EVENT_FAILED);
    }
    {
        Exchange x({wire, "abc", "def"});
        // Takes the place of the recorder that Exchange installed, so x.events gets nothing here
        // and the result of Get() is all there is to check. Returning false at the first progress
        // event stops the response.
        x.session.SetEventCallback([](const HttpSession::EventArg&, int event, void*)
                                   { return event != HttpSession::EVENT_BODY_PROGRESS; },
                                   nullptr);
        EXPECT_FALSE(x.Get());
    }
}

TEST(HttpSessionReceive, StalledServerEndsInTheTimeout)
{
    // Three of ten bytes arrive and the connection stays open, so neither a full body nor a close
    // can end the wait.
    Exchange x({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, ScriptedPeer::STALL_AFTER_SCRIPT);
    x.session.SetResponseTimeout(200);
    EXPECT_FALSE(x.Get());
    ASSERT_FALSE(x.events.empty());
    // The callback is detached after the time-out, so nothing follows it.
    EXPECT_EQ(x.events.back(), HttpSession::EVENT_TIMEOUT);
}

TEST(HttpSessionReceive, StalledHeaderEndsInTheTimeout)
{
    // The blank line that ends the header is missing, so the time-out must also cover the wait for
    // the header.
    Exchange x({"HTTP/1.1 200 OK\r\n"}, ScriptedPeer::STALL_AFTER_SCRIPT);
    x.session.SetResponseTimeout(100);
    EXPECT_FALSE(x.Get());
    EXPECT_EQ(x.events.back(), HttpSession::EVENT_TIMEOUT);
}

TEST(HttpSessionReceive, CancelFromAnotherThreadEndsABlockedReceive)
{
    // The receive blocks in two different states: with seven bytes of a known length still to
    // come, and with a body that only a close would end.
    for(const char* wire :
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.0 200 OK\r\n\r\nuntil close"})
    {
        SCOPED_TRACE(wire);
        Exchange x({wire}, ScriptedPeer::STALL_AFTER_SCRIPT);
        std::latch header_seen(1);
        // Set before the request starts, so the header event cannot be missed.
        x.header_seen = &header_seen;
        std::thread canceller(
            [&]
            {
                // Waiting for the header event makes the cancel hit a response that is already
                // being read.
                header_seen.wait();
                x.session.CancelResponseWaiting();
            });
        // A fatal assertion here would leave the test with the thread still joinable, and
        // destroying such a std::thread ends the program.
        EXPECT_FALSE(x.Get());
        canceller.join();
        ASSERT_GE(x.events.size(), 2u);
        EXPECT_EQ(x.events[x.events.size() - 2], HttpSession::EVENT_CANCELLED);
        EXPECT_EQ(x.events.back(), HttpSession::EVENT_FAILED);
    }
}

TEST(HttpSessionReceive, ServerThatAnnouncesItsCloseIsNotReused)
{
    // The peer keeps its end open, so the "Connection: close" line is the one sign that this
    // connection must not be used again.
    Exchange x({"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok"},
               ScriptedPeer::STALL_AFTER_SCRIPT);
    ASSERT_TRUE(x.Get());
    // Takes the first request out of the peer, so that the last check sees just what was sent
    // afterwards.
    std::string sent = x.peer.Received();
    EXPECT_EQ(sent.find("GET /x HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"), 0u) << sent;
    // The next request may not go to the kept connection: it connects anew, and nothing listens.
    x.events.clear();
    EXPECT_FALSE(x.session.Request_Get("http://127.0.0.1:1/y"));
    // A session that still used the old connection would have left the text of GET /y here.
    EXPECT_EQ(x.peer.Received(), "");
}
