#pragma once
// Reading a command's parameters from its request body: the JSON object that begins at the
// body's first "{" (none: an empty object); keys with dots name nested members.
//
// Threads: plain functions over the caller's text. On failure: a missing value reads as empty,
// false, or the given default.
#include "Nubo/core/rt/json_reader.h"

#include <cstdint>
#include <string>

namespace jxq
{
// The value's text, escapes as written.
std::string EvssText(const rt::JsonObject& body, const char* key);
// The value's text with its escapes resolved.
std::string EvssUnescaped(const rt::JsonObject& body, const char* key);
// False when missing, empty or starting with "0", "F" or "f".
bool EvssFlag(const rt::JsonObject& body, const char* key);
template <typename T> T EvssNumber(const rt::JsonObject& body, const char* key, T def = 0)
{
    return body.GetValueAs<T>(key, def);
}
// The raw value when it is an object, otherwise {}: how members are merged into an answer.
std::string EvssObject(const rt::String_Ref& raw);
// The text as a JSON string, quoted.
std::string EvssQuoted(const std::string& text);
// A size in steps of 1024 with its unit letter, such as "2.00KB".
std::string EvssFileSize(uint64_t n, char unit);
// The text with a "/" at its end.
std::string EvssWithSlash(std::string host);

// The episode a command names: "show_id", "number" and "data_host".
struct EvssEpisodeRef
{
    std::string show_id;
    int32_t number = -1;
    std::string host; // ending in "/"

    // False when any of the three is missing.
    bool Read(const rt::JsonObject& body);
    std::string Url() const { return host + show_id + "/" + std::to_string(number) + "/"; }
    std::string Key() const { return show_id + "/" + std::to_string(number); }
};
} // namespace jxq

namespace jxq
{
// An array element or member as the reader gives it raw: a string without its quotes and with
// its escapes resolved, anything else as written.
std::string EvssCooked(const rt::String_Ref& raw);
} // namespace jxq
