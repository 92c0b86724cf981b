// The request view's helpers on any header and query text: a name, header lines, a query and a
// path separated by NUL bytes, and a resource size taken from the name's length. Every value found
// lies inside the text it was found in, and an accepted byte range lies inside the resource.
#include "Nubo/core/inet/http_response.h"
#include "Nubo/core/inet/tiny_httpd.h"

#include "fuzz/fuzz_check.h"

#include <string>

namespace
{
struct View : inet::HttpResponse
{
    View(const rt::String_Ref& header_lines, const rt::String_Ref& query, const rt::String_Ref& path)
    {
        _header_lines = header_lines;
        _query = query;
        _path = path;
    }
};

// The next NUL-separated field of the input.
rt::String_Ref NextField(rt::String_Ref& rest)
{
    long long nul = rest.FindString(rt::String_Ref("\0", 1));
    rt::String_Ref field = nul < 0 ? rest : rest.SubStr(0, uint64_t(nul));
    rest = nul < 0 ? rt::String_Ref() : rest.SubStr(uint64_t(nul) + 1);
    return field;
}

bool IsTableType(const char* mime)
{
    for(const char* known : inet::TinyHttpd::_MIMEs)
        if(mime == known)
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref rest = fuzz::Text(data, size);
    rt::String_Ref name_field = NextField(rest);
    std::string name(name_field.Begin() ? name_field.Begin() : "", name_field.GetLength());
    rt::String_Ref headers = NextField(rest), query = NextField(rest), path = rest;
    View view(headers, query, path);

    fuzz::CheckInside(view.GetHeaderField(name.c_str()), headers);
    fuzz::CheckInside(view.GetHeaderField("Connection:"), headers);
    fuzz::CheckInside(view.GetQueryParam(name_field), query);

    unsigned long long total = name.size() * 1000003ull, first = 0, count = 0;
    if(view.ParseRequestRange(total, &first, &count))
        fuzz::Check(count >= 1 && first < total && count <= total - first);

    inet::HttpEndpoint endpoint;
    endpoint.path = name_field;
    fuzz::CheckInside(view.GetLnPath(&endpoint), path);

    const char* mime = inet::TinyHttpd::_GetMIME(path);
    fuzz::Check(!mime || IsTableType(mime));
    return 0;
}
