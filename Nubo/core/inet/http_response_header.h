#pragma once
// inet::HttpResponseHeader: the status line and fields of an HTTP response, parsed from an owned
// copy of the header text; every view points into that copy. HttpSession::ResponseHeader names it.
//
// Threads: none of its own; a parsed header is read-only.
// On failure: a status line that does not parse leaves status -1 and no fields, and GetHeaderField
// answers false; a field that does not parse leaves its derived value absent.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <vector>

namespace inet
{
struct HttpHeaderField
{
    rt::String_Ref name; // lower case
    rt::String_Ref value;
};

struct HttpResponseHeader
{
    static constexpr uint32_t NO_RANGE = 0xFFFFFFFF;

    int32_t status = -1;
    int32_t major_version = 0;
    int32_t minor_version = 0;
    bool keep_alive = false;     // a "connection" field not beginning with 'c' ("close")
    int64_t content_length = -1; // -1: no "content-length", or one without digits
    bool chunked = false;
    rt::String_Ref charset;    // lower case
    rt::String_Ref media_type; // "type/subtype"
    rt::String_Ref type;
    rt::String_Ref subtype;
    rt::String_Ref location;         // statuses 300 to 399 only
    rt::String_Ref attachment;       // file name of a "content-disposition", statuses 200 to 299 only
    rt::String header_text;          // status line and field lines, each with its CRLF
    uint32_t range_start = NO_RANGE; // from "content-range"; values past 32 bits count as absent
    uint32_t range_total = NO_RANGE;
    std::vector<HttpHeaderField> fields;

    HttpResponseHeader() = default;
    // The views point into header_text, whose buffer moves along but is never copied.
    HttpResponseHeader(const HttpResponseHeader&) = delete;
    HttpResponseHeader& operator=(const HttpResponseHeader&) = delete;
    HttpResponseHeader(HttpResponseHeader&&) = default;
    HttpResponseHeader& operator=(HttpResponseHeader&&) = default;

    // Replaces everything by what text holds.
    void ParseHeader(const rt::String_Ref& text);
    // Compares names in lower case.
    bool GetHeaderField(rt::String_Ref& value, const rt::String_Ref& name) const;
    void Clear() { *this = HttpResponseHeader(); }
    bool IsSuccess() const { return status >= 200 && status <= 299; }
    bool IsRedirect() const { return status >= 300 && status <= 399; }

private:
    void _ParseFields(char* text, uint64_t length);
    void _DeriveValues();
    void _ParseContentRange(const rt::String_Ref& value);
    void _ParseContentType(const rt::String_Ref& value);
    void _ParseDisposition(const rt::String_Ref& value);
};
} // namespace inet
