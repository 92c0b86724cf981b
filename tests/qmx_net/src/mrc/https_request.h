#pragma once
// One HTTP request as a local HTTPS stand-in reads it from its TLS stream: the head up to its
// blank line, the body as long as Content-Length says, the target of the request line, a header
// field by name, and the parts of a multipart body. For the cloud service fakes.
#include "tests/support/tls_front.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace mrc_test
{
struct HttpsRequest
{
    // One part of a multipart body; the name as it was sent, quotes inside it too.
    struct Part
    {
        std::string name;
        std::string filename; // empty when the part has none
        std::string content;
    };

    std::string head; // the request line and fields, each ending in CRLF
    std::string target;
    std::string body;

    bool Is(const char* method) const { return head.rfind(std::string(method) + " ", 0) == 0; }
    std::string Field(const std::string& name) const
    {
        const size_t at = head.find("\r\n" + name + ": ");
        if(at == std::string::npos)
            return {};
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
    // False when the stream ended before the head or the body did.
    bool Read(testing_support::TlsStream& s)
    {
        const std::string start = s.ReadUntil("\r\n\r\n");
        const size_t end = start.find("\r\n\r\n");
        if(end == std::string::npos)
            return false;
        head = start.substr(0, end + 2);
        body = start.substr(end + 4);
        const size_t length = size_t(std::atoll(Field("Content-Length").c_str()));
        char buffer[16384];
        for(int n; body.size() < length && (n = s.Read(buffer, sizeof(buffer))) > 0;)
            body.append(buffer, size_t(n));
        const size_t sp = head.find(' ');
        target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
        return body.size() >= length;
    }
    // The parts between the boundary lines that Content-Type names, up to the closing one.
    std::vector<Part> Parts() const
    {
        const std::string type = Field("Content-Type");
        const size_t named = type.find("boundary=");
        if(named == std::string::npos)
            return {};
        std::vector<Part> parts;
        const std::string mark = "\r\n--" + type.substr(named + 9);
        const std::string text = "\r\n" + body;
        for(size_t at = text.find(mark); at != std::string::npos;)
        {
            const size_t head_at = at + mark.size();
            const size_t content = text.find("\r\n\r\n", head_at), next = text.find(mark, head_at);
            if(text.compare(head_at, 2, "--") == 0 || content == std::string::npos ||
               next == std::string::npos)
                break;
            parts.push_back(_Disposition(text.substr(head_at, content - head_at)));
            parts.back().content = text.substr(content + 4, next - content - 4);
            at = next;
        }
        return parts;
    }

private:
    // The name runs to the filename's opening, or to the last quote of its line.
    static Part _Disposition(const std::string& lines)
    {
        const size_t from = lines.find("; name=\"");
        if(from == std::string::npos)
            return {};
        const size_t line_end = lines.find("\r\n", from);
        const std::string line =
            lines.substr(from + 8, line_end == std::string::npos ? line_end : line_end - from - 8);
        const size_t file = line.find("\"; filename=\"");
        if(file == std::string::npos)
            return {line.substr(0, line.rfind('"')), {}, {}};
        return {line.substr(0, file), line.substr(file + 13, line.rfind('"') - file - 13), {}};
    }
};
} // namespace mrc_test
