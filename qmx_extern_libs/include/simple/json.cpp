#include "simple/json.h"

namespace simple
{
namespace
{
// Whether no array or object of the text lies deeper than limit. Brackets inside strings do not
// count; on a text that is not JSON the answer does not matter, the parser refuses it anyway.
bool NestedWithin(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool in_string = false;
    for(size_t i = 0; i < text.size(); i++)
    {
        char c = text[i];
        if(in_string)
        {
            if(c == '\\')
                i++;
            else if(c == '"')
                in_string = false;
        }
        else if(c == '"')
            in_string = true;
        else if(c == '[' || c == '{')
        {
            if(++depth > limit)
                return false;
        }
        else if((c == ']' || c == '}') && depth > 0)
            depth--;
    }
    return true;
}
} // namespace

json::json(std::string_view text)
{
    if(!text.empty())
        parse(text);
}

json& json::operator=(const nlohmann::json& value)
{
    nlohmann::json::operator=(value);
    return *this;
}

bool json::parse(std::string_view text)
{
    if(!NestedWithin(text, MAX_DEPTH))
    {
        nlohmann::json::operator=(value_t::discarded);
        return false;
    }
    nlohmann::json::operator=(nlohmann::json::parse(text, nullptr, false, false));
    return !is_discarded();
}

const nlohmann::json* json::_find(std::string_view key) const
{
    if(is_object())
    {
        auto member = find(key);
        if(member != end())
            return &*member;
    }
    if(key.empty() || key[0] != '/')
        return nullptr;
    // The library throws for a malformed pointer ("~" without "0" or "1") and for an array index
    // it cannot hold or an empty one; to a reader each is a path that does not resolve.
    try
    {
        json_pointer pointer{std::string(key)};
        return contains(pointer) ? &at(pointer) : nullptr;
    }
    catch(const nlohmann::json::exception&)
    {
        return nullptr;
    }
}

bool json::_read(const nlohmann::json& value, json& out)
{
    if(!value.is_object() && !value.is_array())
        return false;
    out = value;
    return true;
}

bool json::_read(const nlohmann::json& value, std::string& out)
{
    if(!value.is_string())
        return false;
    out = value.get_ref<const string_t&>();
    return true;
}

bool json::_read(const nlohmann::json& value, bool& out)
{
    if(!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}
} // namespace simple
