// The request view's helpers: header values, query parameters, byte ranges, the rest of the path
// and the work space.
#include "Nubo/core/inet/http_response.h"

namespace inet
{
rt::String_Ref HttpResponse::GetHeaderField(const char* name) const
{
    // name is the literal text in front of the value, punctuation included: "Range: bytes=" finds
    // "0-99" in "Range: bytes=0-99".
    long long at = _header_lines.FindString(name);
    if(at < 0)
        return rt::String_Ref();
    const char* p = _header_lines.Begin() + at + std::strlen(name);
    const char* end = _header_lines.End();
    // Bytes of 128 and above count as signed characters: they are skipped before the value and
    // end it.
    while(p < end && static_cast<signed char>(*p) <= 32)
        p++;
    const char* value = p;
    while(p < end && static_cast<signed char>(*p) >= 32)
        p++;
    return rt::String_Ref(value, p).TrimSpace();
}

rt::String_Ref HttpResponse::GetQueryParam(const rt::String_Ref& name) const
{
    const uint64_t n = name.GetLength();
    const char* q = _query.Begin();
    const uint64_t len = _query.GetLength();
    // Starting at n guarantees that n bytes stand before the equals sign, so the comparison never
    // reaches in front of the query.
    for(uint64_t eq = n; eq < len; eq++)
    {
        if(q[eq] != '=' || (n && std::memcmp(q + eq - n, name.Begin(), n) != 0))
            continue;
        // The byte before the name must be a separator such as '&' (38); letters and digits lie
        // above 47. In "xid=1&id=2" the name "id" skips the first match and gives "2". The value
        // is returned undecoded.
        if(eq > n && uint8_t(q[eq - n - 1]) > 47)
            continue;
        const char* value = q + eq + 1;
        const char* amp = static_cast<const char*>(std::memchr(value, '&', len - eq - 1));
        return rt::String_Ref(value, amp ? amp : q + len);
    }
    return rt::String_Ref();
}

bool HttpResponse::ParseRequestRange(unsigned long long total, unsigned long long* first,
                                     unsigned long long* count) const
{
    // With a total of 1000, "100-199" gives first 100 and count 100, "900-" gives 900 and 100, and
    // "-200" gives 800 and 200. On false neither output is written.
    rt::String_Ref range = GetHeaderField("Range: bytes=");
    if(range.IsEmpty() || total == 0)
        return false;
    long long dash = range.FindString("-");
    if(dash < 0 || range.FindString("-", dash + 1) >= 0)
        return false; // a single range only
    rt::String_Ref from = range.SubStr(0, dash), to = range.SubStr(dash + 1);
    unsigned long long start = 0, end = 0;
    if(from.NotEmpty())
    {
        if(from.ToNumber(start) < 0 || (to.NotEmpty() && to.ToNumber(end) < 0))
            return false;
        if(to.IsEmpty())
            end = total - 1;
    }
    else if(to.NotEmpty())
    {
        unsigned long long suffix;
        if(to.ToNumber(suffix) < 0)
            return false;
        // A suffix longer than the resource means the whole of it. "-0" puts start at total,
        // behind end, and the check below refuses it.
        start = suffix > total ? 0 : total - suffix;
        end = total - 1;
    }
    if(end < start || end >= total)
        return false; // a last byte beyond the resource is refused, not clipped
    *first = start;
    *count = end - start + 1;
    return true;
}

rt::String_Ref HttpResponse::GetLnPath(const HttpEndpoint* endpoint) const
{
    uint64_t own = endpoint->path.GetLength();
    // An endpoint at "/" owns no prefix, so the whole path is returned. Otherwise "/files" with
    // "/files/a.txt" gives "/a.txt". The prefix is cut by length without a comparison, so the
    // endpoint must already have been matched to this path.
    if(own < 2)
        return _path;
    if(own < _path.GetLength())
        return _path.SubStr(own);
    return rt::String_Ref();
}

void* HttpResponse::GetWorkSpace(uint32_t size, bool keep_content)
{
    // The space grows but does not shrink here. Pointers from earlier calls should be taken as
    // stale after a call that asks for more.
    if(_work_space.GetSize() < size &&
       !(keep_content ? _work_space.ChangeSize(size) : _work_space.SetSizeWith(size)))
        return nullptr;
    return _work_space.Begin();
}
} // namespace inet
