/*
 * Feeds hand-written status lines and header fields to the response header parser and compares
 * what it derives from them. The tests go through one helper that joins the two parts, and then
 * read either the raw field list or the values worked out from it, such as length, range, media
 * type and redirect target. Tables pair an input with its expected result, and missing or
 * malformed input has to give a fixed marker value instead of an error.
 */
#include "Nubo/core/inet/http_response_header.h"

#include <gtest/gtest.h>

using inet::HttpResponseHeader;

namespace
{
std::string S(const rt::String_Ref& v) { return std::string(v.Begin(), v.GetLength()); }

// The fields must carry their own line ends, and no blank line is added after them. The joined
// text is a temporary that is gone when h is returned, so the tests also rely on h not pointing
// into it.
HttpResponseHeader Parse(const std::string& fields, const char* status_line = "HTTP/1.1 200 OK")
{
    HttpResponseHeader h;
    h.ParseHeader(std::string(status_line) + "\r\n" + fields);
    return h;
}
} // namespace

TEST(HttpResponseHeader, StatusLine)
{
    // A number too large for an int stops at 0x7FFFFFFF instead of wrapping. A line that does not
    // fit the form, be it for lower case "http" or a missing minor version, gives status -1 and
    // version 0.0, while a second blank before the code is accepted.
    struct Case
    {
        const char* line;
        int status, major, minor;
    } cases[] = {
        {"HTTP/1.1 200 OK", 200, 1, 1}, {"HTTP/1.0 404 Not Found", 404, 1, 0},
        {"HTTP/2.0  301", 301, 2, 0},   {"HTTP/1.1 99999999999 Huge", 0x7FFFFFFF, 1, 1},
        {"HTTP/1.1 OK", -1, 0, 0},      {"HTTP/1 200 OK", -1, 0, 0},
        {"http/1.1 200 OK", -1, 0, 0},  {"", -1, 0, 0},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.line);
        HttpResponseHeader h = Parse("Content-Length: 3\r\n", k.line);
        EXPECT_EQ(h.status, k.status);
        EXPECT_EQ(h.major_version, k.major);
        EXPECT_EQ(h.minor_version, k.minor);
        rt::String_Ref value;
        // A bad status line discards the fields too: the same Content-Length is found in the good
        // rows and not in the others.
        EXPECT_EQ(h.GetHeaderField(value, "content-length"), k.status != -1);
    }
}

TEST(HttpResponseHeader, FieldsAreNamedInLowerCaseAndTrimmedInFront)
{
    // A line without a colon is skipped, which leaves three fields. The first colon ends the name,
    // so "A:b:c" is the field "a" with the value "b:c".
    HttpResponseHeader h = Parse("X-Thing:   \t spaced value\r\nno colon line\r\nEmpty:\r\nA:b:c\r\n");
    // Stops the test on a wrong count, because fields[0] is read below.
    ASSERT_EQ(h.fields.size(), 3u);
    rt::String_Ref v;
    ASSERT_TRUE(h.GetHeaderField(v, "X-THING"));
    EXPECT_EQ(S(v), "spaced value");
    EXPECT_EQ(S(h.fields[0].name), "x-thing");
    ASSERT_TRUE(h.GetHeaderField(v, "empty"));
    EXPECT_EQ(S(v), "");
    ASSERT_TRUE(h.GetHeaderField(v, "a"));
    EXPECT_EQ(S(v), "b:c");
    EXPECT_FALSE(h.GetHeaderField(v, "missing"));
}

TEST(HttpResponseHeader, DerivedValues)
{
    // The length is the first number in the value, or -1 when there is none; 4294967296 is 2^32
    // and would become 0 in 32 bits. The status line says HTTP/1.1, yet without a Connection field
    // keep_alive stays false.
    struct Case
    {
        const char* fields;
        bool keep_alive, chunked;
        int64_t length;
    } cases[] = {
        {"Connection: keep-alive\r\nContent-Length: 42\r\n", true, false, 42},
        {"Connection: Close\r\nTransfer-Encoding:  Chunked\r\n", false, true, -1},
        {"Content-Length: about 1234 bytes\r\n", false, false, 1234},
        {"Content-Length: none\r\n", false, false, -1},
        {"Content-Length: 4294967296\r\n", false, false, 4294967296},
        {"Transfer-Encoding: gzip\r\n", false, false, -1},
        {"", false, false, -1},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.fields);
        HttpResponseHeader h = Parse(k.fields);
        EXPECT_EQ(h.keep_alive, k.keep_alive);
        EXPECT_EQ(h.chunked, k.chunked);
        EXPECT_EQ(h.content_length, k.length);
    }
}

TEST(HttpResponseHeader, ContentRange)
{
    // The two halves are judged separately, so a "*" marks just its own half as NO_RANGE.
    // 99999999999 is above the 32-bit maximum of 4294967295 and counts as unknown rather than
    // wrapping, and a unit other than bytes voids both.
    struct Case
    {
        const char* value;
        uint32_t start, total;
    } cases[] = {
        {"bytes 10000-19999/20000", 10000, 20000},
        {"bytes */1234", HttpResponseHeader::NO_RANGE, 1234},
        {"bytes 5-9/*", 5, HttpResponseHeader::NO_RANGE},
        {"bytes 0-1/99999999999", 0, HttpResponseHeader::NO_RANGE},
        {"items 1-2/3", HttpResponseHeader::NO_RANGE, HttpResponseHeader::NO_RANGE},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.value);
        HttpResponseHeader h =
            Parse(std::string("Content-Range: ") + k.value + "\r\n", "HTTP/1.1 206 Partial");
        EXPECT_EQ(h.range_start, k.start);
        EXPECT_EQ(h.range_total, k.total);
    }
}

TEST(HttpResponseHeader, ContentTypeAndCharset)
{
    // The charset is found behind other parameters and put in lower case; when it is absent or has
    // no value, the result is the empty string.
    struct Case
    {
        const char* value;
        const char *media, *type, *subtype, *charset;
    } cases[] = {
        {"text/html; charset=UTF-8", "text/html", "text", "html", "utf-8"},
        {"text/html;charset=ISO-8859-1", "text/html", "text", "html", "iso-8859-1"},
        {"application/json; q=1; charset=utf-8", "application/json", "application", "json", "utf-8"},
        {"image/png", "image/png", "image", "png", ""},
        {"text/plain; charset=", "text/plain", "text", "plain", ""},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.value);
        HttpResponseHeader h = Parse(std::string("Content-Type: ") + k.value + "\r\n");
        EXPECT_EQ(S(h.media_type), k.media);
        EXPECT_EQ(S(h.type), k.type);
        EXPECT_EQ(S(h.subtype), k.subtype);
        EXPECT_EQ(S(h.charset), k.charset);
    }
}

TEST(HttpResponseHeader, LocationAndAttachmentOnlyForTheirStatuses)
{
    // Both fields are sent with a 302, and the location alone may be taken. It ends at the first
    // blank, so " trailing" is dropped.
    HttpResponseHeader moved =
        Parse("Location:  /next?a=1 trailing\r\nContent-Disposition: attachment; filename=a.txt\r\n",
              "HTTP/1.1 302 Found");
    EXPECT_EQ(S(moved.location), "/next?a=1");
    EXPECT_TRUE(moved.attachment.IsEmpty());

    // An unquoted name ends at the semicolon, while quotes are removed and keep the blanks between
    // them. A value that begins with "filename=" has no disposition in front of it and yields no
    // name.
    struct Case
    {
        const char* value;
        const char* name;
    } cases[] = {
        {"attachment; filename=report.pdf; size=3", "report.pdf"},
        {"attachment; filename=\"quoted name.txt\"", "quoted name.txt"},
        {"attachment; filename=plain.bin", "plain.bin"},
        {"filename=at the start", ""},
        {"attachment; filename=", ""},
    };
    for(const Case& k : cases)
    {
        SCOPED_TRACE(k.value);
        // Now the status is 200, so the roles are reversed: the attachment is read and the
        // Location field must be ignored.
        HttpResponseHeader h = Parse(std::string("Location: /x\r\nContent-Disposition: ") + k.value + "\r\n");
        EXPECT_EQ(S(h.attachment), k.name);
        EXPECT_TRUE(h.location.IsEmpty());
    }
}
