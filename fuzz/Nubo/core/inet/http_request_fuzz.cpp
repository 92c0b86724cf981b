// Requests from any client of the embedded HTTP server, fed to a request thread's parser at
// receive boundaries drawn from the first two bytes: the verdict and the request found are the
// same as for the whole text in one receive, the body and header lines are the received bytes
// themselves, a path never holds a NUL byte, and the bytes behind a complete request parse as the
// next request just as they would alone (pipelining).
#include "Nubo/core/inet/tiny_httpd_response.h"

#include "fuzz/fuzz_check.h"
#include "tests/support/http_request_feed.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Parser = inet::TinyHttpd::_Response;

// Receives of 1 to 64 bytes from a small generator seeded with seed; seed 0 takes everything at
// once.
testing_support::RequestFields Feed(const char* text, size_t size, uint32_t seed)
{
    std::vector<std::string> pieces;
    const bool at_once = seed == 0;
    for(size_t done = 0; done < size;)
    {
        seed = seed * 1103515245u + 12345u;
        size_t piece = std::min(at_once ? size : 1 + (seed >> 16) % 64, size - done);
        pieces.emplace_back(text + done, piece);
        done += piece;
    }
    return testing_support::ParseRequest(pieces);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 2)
        return 0;
    uint32_t seed = (uint32_t(data[0]) | uint32_t(data[1]) << 8) | 1;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    testing_support::RequestFields whole = Feed(text, size, 0);
    fuzz::Check(whole == Feed(text, size, seed));
    fuzz::Check(whole.verdict >= Parser::BAD_FRAMING && whole.verdict <= Parser::NEED_MORE);
    if(whole.verdict != Parser::COMPLETE)
        return 0;
    fuzz::Check(whole.method == "GET" || whole.method == "POST");
    fuzz::Check(whole.path.find('\0') == std::string::npos);
    std::string received(text, size);
    fuzz::Check(whole.header_length >= 17 && whole.header_length + whole.body.size() <= size);
    fuzz::Check(received.compare(whole.header_length, whole.body.size(), whole.body) == 0);
    fuzz::Check(received.compare(whole.header_length - 2 - whole.headers.size(), whole.headers.size(),
                                 whole.headers) == 0);

    Parser parser;
    size_t held = 0;
    testing_support::FeedRequest(parser, received, &held);
    size_t used = whole.header_length + whole.body.size();
    testing_support::RequestFields next = testing_support::FieldsOf(parser, parser.NextHeldRequest());
    fuzz::Check(next == testing_support::ParseRequest({received.substr(used, held - used)}));
    return 0;
}
