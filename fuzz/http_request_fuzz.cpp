// Requests from any client of the embedded HTTP server, fed to a request thread's parser at
// receive boundaries drawn from the first two bytes: the verdict and the request found are the
// same as for the whole text in one receive, the body and header lines are the received bytes
// themselves, and a path never holds a NUL byte.
#include "Nubo/core/inet/tiny_httpd_response.h"

#include "fuzz/fuzz_check.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
using Parser = inet::TinyHttpd::_Response;

struct Found
{
    int verdict = Parser::NEED_MORE;
    std::string method, path, query, headers, body;
    bool has_query = false;
    uint32_t header_length = 0;

    bool operator==(const Found&) const = default;
};

std::string Copy(const rt::String_Ref& view)
{
    return view.Begin() ? std::string(view.Begin(), view.GetLength()) : std::string();
}

// Receives of 1 to 64 bytes from a small generator seeded with seed; seed 0 takes everything at
// once.
Found Feed(const char* text, size_t size, uint32_t seed)
{
    Parser parser;
    Found found;
    for(size_t done = 0; done < size && found.verdict == Parser::NEED_MORE;)
    {
        seed = seed * 1103515245u + 12345u;
        size_t piece = seed ? 1 + (seed >> 16) % 64 : size;
        uint32_t room;
        char* at = parser.GetRecvRoom(room);
        piece = std::min({piece, size_t(room), size - done});
        std::memcpy(at, text + done, piece);
        done += piece;
        found.verdict = parser.OnBytesReceived(uint32_t(piece));
    }
    if(found.verdict != Parser::COMPLETE)
        return found;
    found.method = Copy(parser.GetMethod());
    found.path = Copy(parser.GetPath());
    found.query = Copy(parser.GetQuery());
    found.has_query = parser.GetQuery().Begin() != nullptr;
    found.headers = Copy(parser.GetHeaderLines());
    found.body = Copy(parser.GetBody());
    found.header_length = parser.GetHeaderLength();
    return found;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size < 2)
        return 0;
    uint32_t seed = (uint32_t(data[0]) | uint32_t(data[1]) << 8) | 1;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size -= 2;
    Found whole = Feed(text, size, 0);
    fuzz::Check(whole == Feed(text, size, seed));
    fuzz::Check(whole.verdict >= Parser::BAD_REQUEST_LINE && whole.verdict <= Parser::NEED_MORE);
    if(whole.verdict != Parser::COMPLETE)
        return 0;
    fuzz::Check(whole.method == "GET" || whole.method == "POST");
    fuzz::Check(whole.path.find('\0') == std::string::npos);
    std::string received(text, size);
    fuzz::Check(whole.header_length >= 17 && whole.header_length + whole.body.size() <= size);
    fuzz::Check(received.compare(whole.header_length, whole.body.size(), whole.body) == 0);
    fuzz::Check(received.compare(whole.header_length - 2 - whole.headers.size(), whole.headers.size(),
                                 whole.headers) == 0);
    return 0;
}
