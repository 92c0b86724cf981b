// The JSON reader over random text: the first line is a key path, the rest the text. Every way this
// processor can find where an object or array ends must give the same end, and every scan the same
// answer whatever bytes follow the view.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Nubo/core/rt/json_bracket_end.h"
#include "Nubo/core/rt/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* begin = reinterpret_cast<const char*>(data);
    size_t path_len = 0;
    while(path_len < size && begin[path_len] != '\n')
        path_len++;
    // Exact copies, so that a read past either one is caught.
    std::vector<char> path(begin, begin + path_len);
    std::vector<char> text(begin + (path_len < size ? path_len + 1 : size), begin + size);
    rt::String_Ref path_view(path.data(), path.size());
    rt::String_Ref text_view(text.data(), text.size());

    rt::JsonObject o(text_view);
    bool found;
    for(bool dot_in_key : {false, true})
    {
        rt::String_Ref v = o.GetValue(path_view, found, dot_in_key);
        if(found && v.GetLength() > text.size())
            std::abort();
        o.GetValueRaw(path_view, found, dot_in_key);
    }
    o.GetValueAs<int>(path_view, 0);
    o.GetValueAs<double>(path_view, 0);
    o.GetValueAs<unsigned char>(path_view, 0);
    o.IsEmptyObject();
    rt::JsonKeyValuePair pair;
    while(o.GetNextKeyValuePair(pair))
        pair.GetValueRaw(), rt::JsonKeyValuePair::GetValueType(pair.GetValue());
    rt::JsonArray array(text_view);
    for(rt::String_Ref item; array.GetNextObject(item);)
        ;
    array.GetSize();
    rt::JsonObject::ValidateObject(text_view);
    rt::JsonObject::GetFirstObject(text_view);

    // The same text followed by bytes that would each change an answer, which the scans may load
    // with the view's last bytes but must not heed.
    std::vector<char> followed(text);
    for(int i = 0; i < 8; i++)
        followed.insert(followed.end(), {']', '}', '"', '\'', '\\', '<', ']', '}'});
    const char* end = text.data() + text.size();
    const char* followed_end = followed.data() + text.size();
    using rt::_details::BracketKernel;
    auto in_text = [&](const char* r) { return r ? r - text.data() : -1; };
    auto in_followed = [&](const char* r) { return r ? r - followed.data() : -1; };
    int starts = 0;
    for(size_t i = 0; i < text.size() && starts < 64; i++)
    {
        const char* p = text.data() + i;
        const char* q = followed.data() + i;
        if(in_followed(rt::JsonObject::_scan_text(q, followed_end)) !=
           in_text(rt::JsonObject::_scan_text(p, end)))
            std::abort();
        for(char quote : {'"', '\''})
            if(in_followed(rt::JsonObject::_seek_char_escape(q, followed_end, quote)) !=
               in_text(rt::JsonObject::_seek_char_escape(p, end, quote)))
                std::abort();
        if(*p != '{' && *p != '[')
            continue;
        starts++;
        const char* expected = rt::_details::BracketEnd(BracketKernel::BYTES, p, end);
        for(BracketKernel kernel : {BracketKernel::BYTES, BracketKernel::SSE2, BracketKernel::AVX2})
            if(rt::_details::BracketKernelAvailable(kernel) &&
               (rt::_details::BracketEnd(kernel, p, end) != expected ||
                in_followed(rt::_details::BracketEnd(kernel, q, followed_end)) != in_text(expected)))
                std::abort();
    }
    return 0;
}
