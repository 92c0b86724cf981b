#pragma once
// simple::json: an nlohmann::json value whose parse never throws, with one typed reader, get_kv,
// that finds a value by member name or, for a key beginning with "/", by JSON pointer, and never
// converts between kinds: no float read as an integer, no string as a number, no negative number
// as an unsigned type, no null as anything.
//
//     simple::json config(text);
//     uint16_t port = 443;
//     config.get_kv("/service/port", port); // stays 443 unless an unsigned number is there
//
// Threads: a plain value; concurrent reads are safe, a write needs the readers to stop.
// On failure: a text that is not JSON leaves the discarded value, on which every get_kv answers
// false; get_kv answers false, leaving its output alone, for a missing key, a pointer that does not
// resolve or is malformed, or a value of another kind.
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace simple
{
class json;

// The types get_kv reads, each from the JSON kinds of the table in its comment. long and unsigned
// long are there because int64_t and uint64_t are those types here, not the long long ones.
template <typename T>
concept JsonReadable =
    std::same_as<T, json> || std::same_as<T, int> || std::same_as<T, long> || std::same_as<T, long long> ||
    std::same_as<T, unsigned char> || std::same_as<T, unsigned short> || std::same_as<T, unsigned long> ||
    std::same_as<T, unsigned long long> || std::same_as<T, std::string> || std::same_as<T, bool>;

class json : public nlohmann::json
{
public:
    // Texts nested deeper than this, counting arrays and objects, do not parse: copying, comparing
    // and dumping a value recurse once per level, and a hostile text must not exhaust the stack.
    static constexpr size_t MAX_DEPTH = 512;

    json() = default;
    // Null for an empty text, else as parse leaves it (the discarded value when it is not JSON).
    explicit json(std::string_view text);
    json(const char* text, size_t length) : json(std::string_view(text, length)) {}

    json& operator=(const nlohmann::json& value);

    // Replaces the value with the parsed text (strict JSON, no comments); false, leaving the
    // discarded value, when the text is not JSON or is nested deeper than MAX_DEPTH.
    bool parse(std::string_view text);

    // Reads the member named key, or else, for a key beginning with "/", the value at that JSON
    // pointer; the name wins, so a member called "/x" is found before the path /x is tried.
    //   json               object or array, copied
    //   int, long, long long
    //                      signed or unsigned integer, as by static_cast
    //   unsigned char, unsigned short, unsigned long, unsigned long long
    //                      unsigned integer only, as by static_cast (300 gives 44 in a char)
    //   std::string        string
    //   bool               boolean
    template <JsonReadable T> bool get_kv(std::string_view key, T& out) const
    {
        const nlohmann::json* value = _find(key);
        return value && _read(*value, out);
    }

private:
    const nlohmann::json* _find(std::string_view key) const;

    static bool _read(const nlohmann::json& value, json& out);
    static bool _read(const nlohmann::json& value, std::string& out);
    static bool _read(const nlohmann::json& value, bool& out);
    template <std::integral T> static bool _read(const nlohmann::json& value, T& out)
    {
        if(value.is_number_unsigned())
            out = static_cast<T>(value.get_ref<const number_unsigned_t&>());
        else if(value.is_number_integer() && std::is_signed_v<T>)
            out = static_cast<T>(value.get_ref<const number_integer_t&>());
        else
            return false;
        return true;
    }
};
} // namespace simple
