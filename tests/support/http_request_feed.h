#pragma once
// Feeds request text to a request thread's parser the way the receives would bring it in.
#include "Nubo/core/inet/tiny_httpd_response.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support
{
// Each piece is one receive (several when it is larger than the room); answers the parser's last
// result (NEED_MORE when every piece was taken without a verdict). taken, when given, counts the
// bytes the parser received: a verdict stops the receives.
inline int FeedRequest(inet::TinyHttpd::_Response& parser, const std::vector<std::string>& pieces,
                       size_t* taken = nullptr)
{
    int result = inet::TinyHttpd::_Response::NEED_MORE;
    size_t total = 0;
    for(const std::string& piece : pieces)
    {
        for(size_t done = 0; done < piece.size() && result == inet::TinyHttpd::_Response::NEED_MORE;)
        {
            uint32_t room;
            char* at = parser.GetRecvRoom(room);
            uint32_t n = uint32_t(std::min<size_t>(room, piece.size() - done));
            std::memcpy(at, piece.data() + done, n);
            done += n;
            total += n;
            result = parser.OnBytesReceived(n);
        }
    }
    if(taken)
        *taken = total;
    return result;
}

inline int FeedRequest(inet::TinyHttpd::_Response& parser, const std::string& text, size_t* taken = nullptr)
{
    return FeedRequest(parser, std::vector<std::string>{text}, taken);
}

// What the parser found, copied out of its buffer; only the verdict unless it is COMPLETE.
struct RequestFields
{
    int verdict = inet::TinyHttpd::_Response::NEED_MORE;
    std::string method, path, query, headers, body;
    bool has_query = false;
    uint32_t header_length = 0;

    bool operator==(const RequestFields&) const = default;
};

inline std::string CopyOf(const rt::String_Ref& view)
{
    return view.Begin() ? std::string(view.Begin(), view.GetLength()) : std::string();
}

inline RequestFields FieldsOf(const inet::TinyHttpd::_Response& parser, int verdict)
{
    RequestFields found;
    found.verdict = verdict;
    if(verdict != inet::TinyHttpd::_Response::COMPLETE)
        return found;
    found.method = CopyOf(parser.GetMethod());
    found.path = CopyOf(parser.GetPath());
    found.query = CopyOf(parser.GetQuery());
    found.has_query = parser.GetQuery().Begin() != nullptr;
    found.headers = CopyOf(parser.GetHeaderLines());
    found.body = CopyOf(parser.GetBody());
    found.header_length = parser.GetHeaderLength();
    return found;
}

// The fields of a request brought in by the given receives.
inline RequestFields ParseRequest(const std::vector<std::string>& pieces)
{
    inet::TinyHttpd::_Response parser;
    int verdict = FeedRequest(parser, pieces);
    return FieldsOf(parser, verdict);
}

// A parser holding one complete request, for the tests of the request view.
struct ParsedRequest
{
    inet::TinyHttpd::_Response parser;
    int result;

    explicit ParsedRequest(const std::string& text) : result(FeedRequest(parser, text)) {}
};
} // namespace testing_support
