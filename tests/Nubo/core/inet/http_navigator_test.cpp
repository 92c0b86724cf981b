/*
 * Drives page navigation and a single asynchronous request against a local test server. Navigation
 * tests pass a URL and a redirect limit, then read the final body and URL from the navigator and
 * its session; a callback set on the session beforehand records the redirects on the way. The
 * asynchronous test holds back half an answer to see how waiting behaves before and after it is
 * complete.
 */
#include "Nubo/core/inet/http_navigator.h"
#include "Nubo/core/inet/http_request_async.h"

#include "tests/Nubo/core/inet/http_client_server.h"

#include <gtest/gtest.h>

using inet::HttpNavigator;
using inet::HttpSession;
using testing_support::ClientTestServer;
using testing_support::Pattern;

namespace
{
// Copies by start and length, so the text needs no terminating zero.
std::string S(const rt::String_Ref& v) { return std::string(v.Begin(), v.GetLength()); }

std::string Body(HttpSession& s)
{
    const uint8_t* body = s.GetResponse();
    // A missing body arrives as a null pointer, which std::string must not be built from, so it
    // becomes an empty string.
    return body ? std::string(reinterpret_cast<const char*>(body), s.GetResponseLength()) : std::string();
}

// The last argument is the vector given to SetEventCallback. Each URL is copied into it, so the
// list does not depend on the session's own text.
bool RecordRedirect(const HttpSession::EventArg& arg, int event, void* urls)
{
    if(event == HttpNavigator::EVENT_REDIRECTED)
        static_cast<std::vector<std::string>*>(urls)->push_back(S(arg.text));
    return true;
}
} // namespace

TEST(HttpNavigator, FollowsRedirectsWithinTheCount)
{
    ClientTestServer server;
    // A redirect over the limit is still reported before navigation fails: /redirect?n=2 makes
    // three, so a limit of 2 follows two and reports three. A refresh in the page head uses up the
    // limit like a redirect.
    struct Case
    {
        const char* path;
        int max;
        bool ok;
        size_t redirects_reported;
    } cases[] = {
        {"/redirect?n=2", 3, true, 3}, {"/redirect?n=2", 2, false, 3}, {"/redirect?n=0", 0, false, 1},
        {"/text?n=5", 0, true, 0},     {"/meta?in=head", 1, true, 1},  {"/meta?in=head", 0, false, 1},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.path) + " with " + std::to_string(k.max));
        HttpNavigator nav;
        std::vector<std::string> urls;
        // Set before NavigateTo, since the redirects happen during that call.
        nav.GetSession().SetEventCallback(&RecordRedirect, &urls);
        EXPECT_EQ(nav.NavigateTo(server.Url(k.path), k.max), k.ok);
        EXPECT_EQ(urls.size(), k.redirects_reported);
        if(k.ok)
        {
            EXPECT_EQ(Body(nav.GetSession()), Pattern(5));
            EXPECT_EQ(S(nav.GetCurrentURL()), server.Url("/text?n=5"));
        }
    }
}

TEST(HttpNavigator, MetaRefreshInTheBodyIsNotFollowed)
{
    ClientTestServer server;
    HttpNavigator nav;
    // The limit of 5 leaves room to follow, so staying on the page is due to where the tag stands.
    ASSERT_TRUE(nav.NavigateTo(server.Url("/meta?in=body"), 5));
    EXPECT_NE(Body(nav.GetSession()).find("<body>page<meta"), std::string::npos);
    EXPECT_EQ(S(nav.GetCurrentURL()), server.Url("/meta?in=body"));
}

TEST(HttpNavigator, FailedAnswersAndSchemelessUrls)
{
    ClientTestServer server;
    HttpNavigator nav;
    EXPECT_FALSE(nav.NavigateTo(server.Url("/error"), 3));
    EXPECT_FALSE(nav.NavigateTo(server.Url("/text?n=0"), 3)) << "an empty body";
    // The same page loads with a limit of 0, so the negative limit alone makes this fail.
    EXPECT_FALSE(nav.NavigateTo(server.Url("/text?n=5"), -1));
    std::string schemeless = server.Url("/text?n=5").substr(7);
    ASSERT_TRUE(nav.NavigateTo(schemeless));
    EXPECT_EQ(S(nav.GetCurrentURL()), "http://" + schemeless);
}

TEST(HttpNavigator, SendsItsHeaderFieldsAndBody)
{
    ClientTestServer server;
    HttpNavigator nav;
    nav.SetReferer("http://from/page");
    nav.AddAdditionalHeader("X-Mode", "one");
    nav.AddAdditionalHeader("X-Mode", "two");
    nav.AddAdditionalHeader("X-Empty");
    rt::String composed;
    nav._ComposeAddtionalHeaderString(composed);
    // The second X-Mode replaces the first instead of adding a line, and a field without a value
    // still gets its line.
    EXPECT_EQ(S(composed), "Referer: http://from/page\r\nX-Mode: two\r\nX-Empty: \r\n");

    ASSERT_TRUE(nav.NavigateTo(server.Url("/echo"), 0, "payload", 7, HttpSession::HTTP_VERB_POST));
    std::string echo = Body(nav.GetSession());
    EXPECT_NE(echo.find("Referer: http://from/page\r\nX-Mode: two\r\nX-Empty: \r\nContent-Length: 7\r\n"),
              std::string::npos)
        << echo;
    EXPECT_EQ(echo.substr(echo.size() - 7), "payload");
}

TEST(HttpRequestAsync, WaitTellsWhetherTheAnswerHasCome)
{
    ClientTestServer server;
    inet::HttpRequestAsync request(server.Url("/slow"));
    server.WaitForFirstBytes();
    // A wait of 0 returns at once, and half an answer does not count as one.
    EXPECT_FALSE(request.Wait(0));
    server.Release();
    ASSERT_TRUE(request.Wait(10000));
    EXPECT_EQ(request.GetHttpStatus(), 200);
    EXPECT_EQ(S(request.GetResponse()), Pattern(1000) + Pattern(1000));

    inet::HttpRequestAsync refused;
    EXPECT_FALSE(refused.Request("http://127.0.0.1:1/"));
    // Nothing is under way after the failed connection, so the wait succeeds at once although no
    // answer came.
    EXPECT_TRUE(refused.Wait(0));
}
