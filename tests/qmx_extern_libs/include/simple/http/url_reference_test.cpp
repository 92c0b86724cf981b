/*
 * Runs ResolveReference over a table of references, each against the same base, and compares the
 * result with the expected target. Both sides go through Url::parse first, so a default port that
 * is written out or left out makes no difference. Targets that Url::parse refuses are compared as
 * plain text instead.
 */
#include "simple/http/url_reference.h"

#include <gtest/gtest.h>

#include <string>

using simple::Url;

// The examples of RFC 3986 (section 5.4), against its base http://a/b/c/d;p?q. Our base always
// names its port, so results are compared as URLs.
TEST(UrlReference, ResolvesAsRfc3986Does)
{
    Url base;
    ASSERT_TRUE(Url::parse("http://a/b/c/d;p?q", base));
    struct Case
    {
        const char* reference;
        const char* target;
    } cases[] = {
        // normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // absolute references lose their dot segments too, and keep their own scheme
        {"HTTPS://B:8443/x/../y", "https://b:8443/y"},
    };
    for(const Case& c : cases)
    {
        std::string resolved = simple::ResolveReference(base, c.reference);
        Url got, expected;
        bool parsed = Url::parse(resolved, got);
        // Both texts must parse or both must fail; a result that parses where the target does not
        // is already wrong.
        ASSERT_EQ(parsed, Url::parse(c.target, expected)) << c.reference << " gave " << resolved;
        // "g:h" and "http:g" have no "://", so Url::parse refuses them. They carry a scheme of
        // their own and must come back unchanged, byte for byte.
        if(!parsed)
        {
            EXPECT_EQ(resolved, c.target) << c.reference;
            continue;
        }
        EXPECT_EQ(got.to_url(), expected.to_url()) << c.reference << " gave " << resolved;
        // to_url leaves the fragment out, so without this check "#s" could be lost unnoticed.
        EXPECT_EQ(got.fragment, expected.fragment) << c.reference;
    }
}
