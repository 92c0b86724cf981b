/*
 * Reads single fields out of a caller's file description that may not be JSON at all. Both
 * functions parse without exceptions and treat whatever is not an object as having no fields.
 */
#include "qmx_vyra/src/nodes/media_description.h"

#include <algorithm>

namespace osn
{
namespace
{
nlohmann::json Parsed(const char* begin, const char* end)
{
    // With exceptions off, malformed text gives a discarded value, and a null pointer gives a JSON
    // null; neither passes the callers' is_object check.
    return begin ? nlohmann::json::parse(begin, end, nullptr, false) : nlohmann::json();
}
} // namespace

bool HasTextPreview(const osn_cstr& description, bool any)
{
    const nlohmann::json parsed = Parsed(description.text, description.text + description.length);
    if(!parsed.is_object())
        return false;
    const auto found = parsed.find("text_preview");
    if(found == parsed.end())
        return false;
    return any || (found->is_string() && !found->get_ref<const std::string&>().empty());
}

nlohmann::json LargeFileServiceText(const osn_cstr& description)
{
    nlohmann::json text = nlohmann::json::object();
    const char* end = description.text + description.length;
    // Text before the first brace is skipped, but the rest must be one complete JSON value:
    // anything but white space after the closing brace makes the parse fail. Without a brace the
    // input is empty and fails too.
    const nlohmann::json parsed =
        Parsed(description.text ? std::find(description.text, end, '{') : nullptr, end);
    if(!parsed.is_object())
        return text;
    const auto duration = parsed.find("duration");
    // The value is copied as it stands, so an integer stays an integer.
    if(duration != parsed.end() && duration->is_number() && duration->get<double>() >= 0)
        text["duration"] = *duration;
    return text;
}
} // namespace osn
