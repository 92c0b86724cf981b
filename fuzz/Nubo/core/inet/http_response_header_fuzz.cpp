// HTTP response headers from servers: status line, fields and the values derived from them.
#include "fuzz/fuzz_check.h"

#include "Nubo/core/inet/http_response_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    inet::HttpResponseHeader h;
    h.ParseHeader(fuzz::Text(data, size));
    // The views below are checked against the text held in the header object, not against the
    // fuzzer's input.
    const rt::String& text = h.header_text;
    for(const inet::HttpHeaderField& f : h.fields)
    {
        fuzz::CheckInside(f.name, text);
        fuzz::CheckInside(f.value, text);
    }
    for(const rt::String_Ref* view :
        {&h.charset, &h.media_type, &h.type, &h.subtype, &h.location, &h.attachment})
        fuzz::CheckInside(*view, text);
    rt::String_Ref value;
    // A negative length skips this check; zero or more must be backed by a content-length field
    // that the lookup can find.
    if(h.content_length >= 0)
        fuzz::Check(h.GetHeaderField(value, "content-length"));
    return 0;
}
