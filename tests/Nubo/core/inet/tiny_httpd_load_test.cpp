// The embedded HTTP server under load from real clients, started as its owners start it (default
// threads and pending limit): wrk's 64 connections with and without keep-alive, ab's 10,000
// requests over 64 connections, and a lone curl after each burst. Every request is answered, none
// is refused, and the server still answers the next client.
#include "Nubo/core/inet/tiny_httpd.h"

#include "tests/support/child_process.h"
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <string>

using testing_support::CommandOutput;

namespace
{
// A lone request after a burst, with a time limit of its own.
std::string LoneCurl(const testing_support::LocalHttpServer& http)
{
    return CommandOutput("curl -s -m 10 " + http.Url("/lone")).output;
}

void ServeOk(testing_support::LocalHttpServer& http)
{
    http.Handle("/",
                [](inet::HttpResponse& r, const inet::HttpEndpoint&)
                {
                    r.Send("ok", 2, "text/plain", 0, true);
                    return true;
                });
}
} // namespace

TEST(TinyHttpdLoad, WrkBurstsAreAllAnswered)
{
    for(const char* connection : {"close", "keep-alive"})
    {
        SCOPED_TRACE(connection);
        testing_support::LocalHttpServer http(0);
        ServeOk(http);
        std::string report = CommandOutput("wrk -t4 -c64 -d1s -H 'Connection: " + std::string(connection) +
                                           "' " + http.Url("/") + " 2>&1")
                                 .output;
        EXPECT_NE(report.find(" requests in "), std::string::npos) << report;
        EXPECT_EQ(report.find("Socket errors"), std::string::npos) << report;
        EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
        EXPECT_EQ(LoneCurl(http), "ok");
    }
}

TEST(TinyHttpdLoad, AbRequestsAreAllAnswered)
{
    testing_support::LocalHttpServer http(0);
    ServeOk(http);
    testing_support::CommandResult ab = CommandOutput("ab -q -c64 -n10000 " + http.Url("/") + " 2>&1");
    EXPECT_EQ(ab.status, 0) << ab.output;
    EXPECT_NE(ab.output.find("Complete requests:      10000\n"), std::string::npos) << ab.output;
    EXPECT_NE(ab.output.find("Failed requests:        0\n"), std::string::npos) << ab.output;
    EXPECT_EQ(LoneCurl(http), "ok");
}
