/*
 * Runs single GETs against a RecordingServer on the loopback address and checks how the client
 * treats response bodies. AsyncGet lets an adjust change the request's context, then returns an
 * Outcome with error, status and body. Without an on-data callback the body is collected into that
 * Outcome; with the one from Slices it goes there piece by piece and Outcome.body stays empty.
 * Failed requests report status 0, even where the server had sent a 200. The cases cover the size
 * limit, missing lengths, an early close, an empty body and stalled servers.
 */
#include "simple/http/http_connection.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"
#include "tests/support/pattern_bytes.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

using simple::HttpContext;
using simple::HttpError;
using testing_support::AsyncGet;
using testing_support::ClientLog;
using testing_support::Outcome;
using testing_support::Pattern;
using testing_support::RecordingServer;
using testing_support::SendBody;
using testing_support::SendRaw;
using testing_support::Slices;

namespace
{
// Relies on Boost's implicit conversion. The client reports std::error_code, so expected Boost
// values pass through here to be compared like with like.
std::error_code Lower(boost::system::error_code error) { return error; }

// An adjust that has on_status keep the response's Content-Length in length.
simple::Http::Adjust KeepContentLength(uint64_t& length)
{
    // Both lambdas hold length by reference, so the caller's variable must live until the request
    // has ended.
    return [&length](std::shared_ptr<HttpContext> context)
    {
        context->callback.on_status = [&length](HttpContext* owner, int)
        {
            length = owner->response.content_length;
            // False here would end the request with HttpError::canceled_by_upper_layer.
            return true;
        };
    };
}

TEST(HttpBodyTest, StringModeBodyIsBoundedByTheLimit)
{
    RecordingServer server;
    // The query's n sets the body's length, so one handler serves both sides of the limit.
    server.Handle(
        "/text", [](inet::HttpResponse& r)
        { SendBody(Pattern(size_t(std::atoi(testing_support::CopyOf(r.GetQueryParam("n")).c_str()))))(r); });
    // The limit is inclusive: 1000 bytes pass and 1001 fail.
    auto limit = [](std::shared_ptr<HttpContext> context) { context->options.body_limit = 1000; };
    Outcome fits = AsyncGet(server.Url("/text?n=1000"), nullptr, limit);
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, Pattern(1000));
    Outcome over = AsyncGet(server.Url("/text?n=1001"), nullptr, limit);
    EXPECT_EQ(over.error, Lower(boost::beast::http::error::body_limit));
    // The server answered 200, yet a failed request gives neither that status nor a partial body.
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.body, "");
}

// A megabyte arrives in full-or-smaller slices at contiguous offsets; the read ahead fills the
// slice buffer often, and each full slice is delivered before the read goes on.
TEST(HttpBodyTest, SlicesHoldAtMostTheSliceBuffer)
{
    const std::string big = Pattern(1 << 20);
    RecordingServer server;
    server.Handle("/big", SendBody(big));
    Slices slices;
    uint64_t content_length = 0;
    Outcome outcome = AsyncGet(server.Url("/big"), slices.Callback(), KeepContentLength(content_length));
    EXPECT_EQ(outcome.error, HttpError::success);
    EXPECT_EQ(outcome.body, "");
    EXPECT_EQ(content_length, big.size());
    EXPECT_EQ(slices.Joined(), big);
    uint64_t expected_offset = 0;
    size_t largest = 0;
    // An offset must be the sum of the sizes before it: pieces of 3 and 5 bytes would need offsets
    // 0 and 3.
    for(size_t i = 0; i < slices.pieces.size(); i++)
    {
        EXPECT_EQ(slices.offsets[i], expected_offset);
        expected_offset += slices.pieces[i].size();
        largest = std::max(largest, slices.pieces[i].size());
    }
    // Equality checks two things: no slice is larger than the buffer, and at least one filled it.
    EXPECT_EQ(largest, HttpContext::SLICE_BUFFER_SIZE);
}

TEST(HttpBodyTest, BodiesWithoutLengthArriveInSlices)
{
    struct Case
    {
        const char* name;
        std::string answer, body;
    };
    // In the chunked answer 4 and 2 are chunk sizes and 0 ends the body, so the slices join to the
    // 6 bytes abcdef without the framing. The second answer has neither length nor chunks, so only
    // the close marks its end.
    const Case cases[] = {
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
         "close\r\n\r\n4\r\nabcd\r\n2\r\nef\r\n0\r\n\r\n",
         "abcdef"},
        {"ended by the close", "HTTP/1.1 200 OK\r\n\r\nuntil the close", "until the close"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingServer server;
        server.Handle("/raw", SendRaw(c.answer));
        Slices slices;
        // Starts at 1 so that the 0 below proves on_status ran and saw a missing Content-Length as
        // 0.
        uint64_t content_length = 1;
        Outcome outcome = AsyncGet(server.Url("/raw"), slices.Callback(), KeepContentLength(content_length));
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(content_length, 0u);
        EXPECT_EQ(slices.Joined(), c.body); // possibly with empty slices among them
    }
}

// A close before the promised length is a failure, not a short success, after the slices that came.
TEST(HttpBodyTest, BodyCutShortByTheCloseFails)
{
    RecordingServer server;
    server.Handle("/short",
                  SendRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly this"));
    Slices slices;
    Outcome outcome = AsyncGet(server.Url("/short"), slices.Callback(), nullptr);
    // Only 9 of the 100 promised bytes came.
    EXPECT_EQ(outcome.error, Lower(boost::beast::http::error::partial_message));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(slices.Joined(), "only this");
}

TEST(HttpBodyTest, EmptyBodyMakesNoSlice)
{
    RecordingServer server;
    server.Handle("/empty", SendBody(""));
    Slices slices;
    Outcome outcome = AsyncGet(server.Url("/empty"), slices.Callback(), nullptr);
    EXPECT_EQ(outcome.status, 200);
    // An empty body never reaches the on-data callback, so only the completion tells that it has
    // ended.
    EXPECT_TRUE(slices.pieces.empty());
}

// Each phase's time-out closes the socket under the stalled read, which then fails with that.
TEST(HttpBodyTest, TimeOutsEndRequestsToAStalledServer)
{
    struct Case
    {
        const char* phase;
        const char* sent; // before the server stalls
        bool slice_mode;
    };
    // The second case stops inside a header field, so it times out in the header phase although
    // slices were asked for. The last two send 10 of 100 promised bytes, and the mode alone
    // decides which phase is logged.
    const Case cases[] = {
        {"read response header", "", false},
        {"read response header", "HTTP/1.1 200 OK\r\nContent-", true},
        {"read response body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false},
        {"read response slice", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.phase << (c.slice_mode ? ", slice mode" : ""));
        RecordingServer server;
        server.Handle("/stall",
                      [&server, sent = std::string(c.sent)](inet::HttpResponse& r)
                      {
                          // The socket has to stay open with nothing more sent. A close would end
                          // the read with an error of its own, and no time-out would be tested.
                          int fd = r.TakeOver();
                          testing_support::SendAll(fd, sent);
                          server.Hold(fd);
                      });
        Slices slices;
        ClientLog log;
        Outcome outcome = AsyncGet(server.Url("/stall"), c.slice_mode ? slices.Callback() : nullptr,
                                   [](std::shared_ptr<HttpContext> context)
                                   {
                                       // All three limits are equally short. The error is the same
                                       // whichever one expires, so the log line below has to tell
                                       // the phase.
                                       context->options.header_timeout_ms = 50;
                                       context->options.body_timeout_ms = 50;
                                       context->options.slice_timeout_ms = 50;
                                   });
        EXPECT_EQ(outcome.error, Lower(boost::asio::error::operation_aborted));
        EXPECT_EQ(outcome.status, 0);
        // Lets the worker finish its queued steps before the log is read.
        testing_support::DrainWorker();
        EXPECT_TRUE(log.Has(std::string("failed: ") + c.phase + ", ")) << log.Text();
    }
}
} // namespace
