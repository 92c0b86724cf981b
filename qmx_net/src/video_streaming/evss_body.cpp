/*
 * Turns request parameters, read from a JSON object by key, into plain strings and flags, and
 * builds JSON text for answers. The helpers keep no state and return copies; EvssEpisodeRef::Read
 * combines them to fill an episode's three parts and reports whether they were all there.
 */
#include "qmx_net/src/video_streaming/evss_body.h"

#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/tos_file_size.h"

namespace jxq
{
std::string EvssText(const rt::JsonObject& body, const char* key)
{
    rt::String_Ref value = body.GetValue(key);
    return std::string(value.Begin(), value.GetLength());
}

std::string EvssUnescaped(const rt::JsonObject& body, const char* key)
{
    rt::String text;
    rt::JsonObject::UnescapeStringValue(body.GetValue(key), text);
    return std::string(text.Begin(), text.GetLength());
}

bool EvssFlag(const rt::JsonObject& body, const char* key)
{
    rt::String_Ref value = body.GetValue(key);
    // Other text counts as true, even "no". The empty test comes first because value[0] needs a
    // character.
    return !value.IsEmpty() && value[0] != '0' && value[0] != 'F' && value[0] != 'f';
}

std::string EvssObject(const rt::String_Ref& raw)
{
    // Checked before it is merged into an answer, where a broken object would make the whole
    // answer invalid JSON.
    if(raw.IsEmpty() || raw[0] != '{' || !rt::JsonObject::ValidateObject(raw))
        return "{}";
    return std::string(raw.Begin(), raw.GetLength());
}

std::string EvssQuoted(const std::string& text)
{
    rt::JsonEscapeString quoted(rt::String_Ref(text.data(), text.size()), true);
    return std::string(quoted.Begin(), quoted.GetLength());
}

std::string EvssFileSize(uint64_t n, char unit)
{
    char text[16];
    int length = rt::_details::FormatFileSize(text, n, true, unit);
    return std::string(text, size_t(length));
}

std::string EvssWithSlash(std::string host)
{
    if(host.empty() || host.back() != '/')
        host += '/';
    return host;
}

bool EvssEpisodeRef::Read(const rt::JsonObject& body)
{
    show_id = EvssText(body, "show_id");
    number = EvssNumber<int32_t>(body, "number", -1);
    host = EvssUnescaped(body, "data_host");
    // Tested before the slash is added, since EvssWithSlash turns an empty host into "/". The
    // default -1 marks a missing number, so a sent -1 is refused too.
    if(show_id.empty() || host.empty() || number == -1)
        return false;
    host = EvssWithSlash(host);
    return true;
}
} // namespace jxq

namespace jxq
{
std::string EvssCooked(const rt::String_Ref& raw)
{
    // The length test keeps GetLength() - 2 from going below zero for a lone quote.
    if(raw.GetLength() < 2 || raw[0] != '"' || raw[raw.GetLength() - 1] != '"')
        return std::string(raw.Begin(), raw.GetLength());
    rt::String text;
    rt::JsonObject::UnescapeStringValue(raw.SubStr(1, raw.GetLength() - 2), text);
    return std::string(text.Begin(), text.GetLength());
}
} // namespace jxq
