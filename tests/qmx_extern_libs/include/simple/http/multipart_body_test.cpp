/*
 * Pins the bytes of a multipart/form-data body, the write timeout derived from a body's size, and
 * a POST that relies on both. The first two tests call MultipartBody and WriteTimeoutForBody
 * directly. The last one sends its items to a RecordingServer and rebuilds the expected body with
 * the boundary the server saw, so it holds for whatever boundary was chosen.
 */
#include "simple/http/multipart_body.h"

#include "tests/qmx_extern_libs/include/simple/http/http_client_fixture.h"

#include <gtest/gtest.h>

using simple::MultipartBody;
using simple::MultipartBodyItem;
using testing_support::RecordingServer;
using testing_support::SendBody;

namespace
{
using namespace std::string_literals;

TEST(MultipartBodyTest, PartsAsTheyAreSent)
{
    std::vector<MultipartBodyItem> items = {
        {"note", "plain \"text\""},
        {"file", "a.bin", std::string_view("DA\0TA", 5)},
        {"made", "b.bin",
         [](std::string& content)
         {
             content = "provided";
             return false; // ignored
         }},
    };
    // Where an item has a provider, what the provider writes is sent and this content is not.
    items[2].content = "not sent";
    // The s suffix gives the joined literal its full length; as a plain char pointer it would end
    // at the NUL inside DA\0TA.
    EXPECT_EQ(MultipartBody(items, "B"),
              ("--B\r\n"
               "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
               "plain \"text\"\r\n"
               "--B\r\n"
               "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n"
               "DA\0TA\r\n"
               "--B\r\n"
               "Content-Disposition: form-data; name=\"made\"; filename=\"b.bin\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n"
               "provided\r\n"
               "--B--\r\n"s));
    EXPECT_EQ(MultipartBody({}, "B"), "--B--\r\n");
}

TEST(MultipartBodyTest, WriteTimeOutGrowsWithTheBody)
{
    struct Case
    {
        uint64_t size;
        uint32_t timeout_ms, expected_ms;
    };
    // Each whole 16384 bytes earn one second, and the given timeout is the lower bound. 180224
    // bytes are 11 blocks, so 11000 ms; one byte less leaves 10 whole blocks and 10000 ms. 2097152
    // bytes earn 128000 ms, which does not shorten a timeout of 200000.
    for(Case c : {Case{180223, 10000, 10000},
                  {180224, 10000, 11000},
                  {1 << 20, 10000, 64000},
                  {2097152, 10000, 128000},
                  {2097152, 200000, 200000},
                  {0, 10000, 10000}})
    {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(simple::WriteTimeoutForBody(c.size, c.timeout_ms), c.expected_ms);
    }
}

// A POST as the server gets it: the multipart type with its boundary, the length, the parts.
TEST(MultipartBodyTest, PostCarriesItsBodyAndEarnsItsWriteTime)
{
    RecordingServer server;
    server.Handle("/upload", SendBody("stored"));
    const std::string big(2 << 20, 'x');
    std::vector<MultipartBodyItem> items = {{"name", "value"}, {"blob", "big.bin", big}};
    std::shared_ptr<simple::HttpContext> posted;
    std::string answer;
    ASSERT_TRUE(simple::Http::Sync::Post(server.Url("/upload"), items, answer, -1,
                                         [&](std::shared_ptr<simple::HttpContext> context)
                                         { posted = context; }));
    EXPECT_EQ(answer, "stored");
    testing_support::SeenRequest seen = server.Seen().at(0);
    std::string boundary = testing_support::BoundaryOf(seen);
    EXPECT_NE(seen.header_lines.find("Content-Type: multipart/form-data; boundary=" + boundary + "\r\n"),
              std::string::npos);
    // rfind from position 0 tests for a prefix. The prefix is 22 characters long, so the next
    // check demands something after it.
    EXPECT_EQ(boundary.rfind("----WebKitFormBoundary", 0), 0u);
    EXPECT_GT(boundary.size(), 22u);
    EXPECT_EQ(seen.body, MultipartBody(items, boundary));
    EXPECT_NE(seen.header_lines.find("Content-Length: " + std::to_string(seen.body.size()) + "\r\n"),
              std::string::npos);
    // Integer division drops the part block before the multiplication: 2 MiB of x plus the part
    // headers still make 128 whole blocks, so 128000 ms.
    EXPECT_EQ(posted->options.write_timeout_ms, seen.body.size() / 16384 * 1000);
}
} // namespace
