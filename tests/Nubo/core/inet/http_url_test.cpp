/*
 * Checks URL handling with tables of inputs and expected outputs: resolving a link against a base,
 * judging whether a URL is complete, percent-encoding text, following redirects, and finding a
 * refresh target in HTML. A loop feeds the rows to the code under test, with a trace or message
 * naming the row that failed. The tests share no state, and the redirect test builds a new
 * navigator for each row so that one row's URL cannot leak into the next.
 */
#include "Nubo/core/inet/http_navigator.h"
#include "Nubo/core/inet/http_session.h"
#include "Nubo/core/inet/meta_refresh.h"
#include "Nubo/core/inet/url_encoding.h"

#include <gtest/gtest.h>

using inet::HttpSession;

TEST(HttpUrl, ResolveRelativeURL)
{
    struct Case
    {
        const char *url, *base, *result; // null result: false
    } cases[] = {
        {"b/c.html", "http://h/a/x.html", "http://h/a/b/c.html"},
        {"/d", "http://h/a/x.html", "http://h/d"},
        {"../y.html", "http://h/a/b/x.html", "http://h/a/y.html"},
        {"./y.html", "http://h/a/x.html", "http://h/a/y.html"},
        {"https://other:8443/p?q=1", "http://h/a/x.html", "https://other:8443/p?q=1"},
        {"https://other", "http://h/a/x.html", "https://other/"},
        {"page", "http://h", "http://h/page"},
        {"x", "", nullptr},
        {"x", "ftp:relative", nullptr},
        // Dot segments stay inside the path: they never climb into the host.
        {"../../../etc/passwd", "http://h/a/x.html", "http://h/etc/passwd"},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.url) + " against " + k.base);
        rt::String out;
        // A failed ASSERT ends the whole test here, so the output is compared only after the
        // return value has matched the row.
        ASSERT_EQ(HttpSession::ResolveRelativeURL(out, k.url, k.base), k.result != nullptr);
        if(k.result)
        {
            EXPECT_EQ(std::string(out.Begin(), out.GetLength()), k.result);
        }
    }
}

TEST(HttpUrl, IsCompleteURL)
{
    struct Case
    {
        const char* url;
        bool complete;
    } cases[] = {
        {"http://h", true},         {"https://h/a/b", true}, {"h/a/b", false},
        {"http://h/a/../b", false}, {"http:///path", false}, {"mailto:x@y", false},
    };
    for(const Case& k : cases)
        EXPECT_EQ(HttpSession::IsCompleteURL(k.url), k.complete) << k.url;
}

TEST(HttpUrl, UrlEncodingKeepsOnlyLettersAndDigits)
{
    struct Case
    {
        // These are std::string rather than const char* because one row holds a zero byte. Its
        // explicit length of 4 keeps the bytes after the zero, which a plain literal would lose.
        std::string text, encoded;
    } cases[] = {
        {"a b/c", "a%20b%2Fc"},
        {"-_.~", "%2D%5F%2E%7E"},
        {"AZaz09", "AZaz09"},
        {std::string("\x00\x7F\x80\xFF", 4), "%00%7F%80%FF"},
        {"", ""},
    };
    for(const Case& k : cases)
    {
        inet::UrlEncoding e(rt::String_Ref(k.text.data(), k.text.size()));
        EXPECT_EQ(std::string(e.Begin(), e.GetLength()), k.encoded);
    }
}

TEST(HttpUrl, SetRedirectedAgainstTheCurrentUrl)
{
    struct Case
    {
        const char *current, *location, *result;
    } cases[] = {
        {"http://h/a/c/x.html", "../b.html", "http://h/a/b.html"},
        {"http://h/a/c/x.html", "b.html", "http://h/a/c/b.html"},
        {"http://h/a/c/x.html", "/z", "http://h/z"},
        {"http://h/a/c/x.html", "./././b", "http://h/a/c/b"},
        {"http://h/a/x.html", "../../../../b", "http://h/b"},
        {"http://h", "b", "http://h/b"},
        {"http://h", "/b", "http://h/b"},
        {"http://h/a/x", "https://other/p", "https://other/p"},
        {"", "anything", "anything"},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(std::string(k.current) + " + " + k.location);
        inet::HttpNavigator nav;
        nav.SetRedirected(k.current);
        nav.SetRedirected(k.location);
        EXPECT_EQ(std::string(nav.GetCurrentURL().Begin(), nav.GetCurrentURL().GetLength()), k.result);
    }
}

TEST(HttpUrl, MetaRefreshInTheHeadOnly)
{
    // Attribute names and the word refresh match in either case, while the target keeps its own
    // case and its inner quotes. Blanks around the target are trimmed, and a delay without a url
    // gives no target.
    struct Case
    {
        const char* html;
        const char* target; // null: none
    } cases[] = {
        {"<html><head><meta http-equiv=\"refresh\" content=\"0; url=/next.html\"></head>", "/next.html"},
        {"<HEAD><META HTTP-EQUIV=\"Refresh\" CONTENT=\"5; URL=Page.HTML\"></HEAD>", "Page.HTML"},
        {"<meta http-equiv='refresh' content=\"1;url='a.html'\">", "'a.html'"},
        {"<meta http-equiv=\"refresh\" content=\"3; url = spaced \">", "spaced"},
        {"<meta http-equiv=\"content-type\" content=\"text/html\"><meta http-equiv=\"refresh\" "
         "content=\"0;url=second\">",
         "second"},
        {"<head></head><body><meta http-equiv=\"refresh\" content=\"0; url=/in-body\"></body>", nullptr},
        {"<meta http-equiv=\"refresh\" content=\"10\">", nullptr},
        {"<meta http-equiv=\"refresh\"> content=\"0; url=outside\"", nullptr},
        {"http-equiv", nullptr},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.html);
        rt::String_Ref target;
        ASSERT_EQ(inet::FindMetaRefresh(k.html, target), k.target != nullptr);
        if(k.target)
        {
            EXPECT_EQ(std::string(target.Begin(), target.GetLength()), k.target);
        }
    }
}
