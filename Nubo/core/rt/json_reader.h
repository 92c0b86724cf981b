#pragma once
// Reads values out of JSON text where it lies: no tree, no allocation. Every result is a view into
// the caller's text (escapes unresolved), found by scanning forward from the object's start on
// each call. The accepted text is wider than JSON: single-quoted strings, unquoted keys and
// length-prefixed raw bytes written <N/...>. Every scan is bounded by the view's end.
#include "Nubo/core/rt/string.h"

#include <type_traits>

namespace rt
{
// Value types of GetValueType.
enum JsonValueType : int
{
    JSON_STRING = 0,
    JSON_NUMBER = 1,
    JSON_BOOLEAN = 2,
    JSON_NULL = 3,
    JSON_OBJECT = 4,
    JSON_ARRAY = 5,
    JSON_BINARY = 6,
    JSON_OTHER = 7,
};

// One member: the key without its quotes and the cooked value. Also the cursor of
// JsonObject::GetNextKeyValuePair; a default one starts an iteration.
class JsonKeyValuePair
{
public:
    String_Ref _key;
    String_Ref _value;

    const String_Ref& GetKey() const { return _key; }
    const String_Ref& GetValue() const { return _value; }
    // The value with its quotes or length prefix again.
    String_Ref GetValueRaw() const;
    // Classifies a cooked value that the reader gave out: the byte before it tells strings and
    // length-prefixed bytes apart, so it must be a view into the text it was read from.
    static int GetValueType(const String_Ref& value);
};

class JsonObject
{
    String_Ref _doc;

public:
    JsonObject() = default;
    // The view from the first '{' of the text to its end; empty without '{'.
    JsonObject(const String_Ref& text);
    const String_Ref& GetString() const { return _doc; }

    // The cooked value at a key path such as a.b[2].c; with dot_in_key, '.' is a key character.
    String_Ref GetValue(const String_Ref& path, const String_Ref& def = String_Ref(),
                        bool dot_in_key = false) const;
    String_Ref GetValue(const String_Ref& path, bool& found, bool dot_in_key = false) const;
    // The same, with quotes and length prefix kept.
    String_Ref GetValueRaw(const String_Ref& path, const String_Ref& def = String_Ref(),
                           bool dot_in_key = false) const;
    String_Ref GetValueRaw(const String_Ref& path, bool& found, bool dot_in_key = false) const;
    // The value read as a decimal number; def when it is absent or empty, 0 when it holds no digit.
    // Numbers only: a boolean is read with GetValue and compared.
    template <typename T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
    T GetValueAs(const String_Ref& path, T def) const;

    bool GetNextKeyValuePair(JsonKeyValuePair& pair) const;
    bool IsEmptyObject() const;

    // Writes the unescaped form of a string value into out, replacing its content: \uXXXX becomes
    // the unit's UTF-8 bytes (surrogate halves each on their own), any other escaped character
    // stands for its control byte or itself (json_unescape.cpp).
    static void UnescapeStringValue(const String_Ref& escaped, String& out);

    // Object rewriting (json_rewrite.cpp). Members are written as their raw text, in an order that
    // is not defined for Override; keep leaves the output's content in front of what is written.
    // The members of both objects, those of over replacing those of base with the same key.
    static void Override(const String_Ref& base, const String_Ref& over, String& out, bool keep = false);
    // The object with the member of that key set to a raw value (quoted and escaped when a string).
    static void Override(const String_Ref& object, const String_Ref& key, const String_Ref& raw_value,
                         String& out, bool keep = false);
    // The object without (with only) the members whose key is in a list cut at ',', ';' and '|'.
    static void RemoveKeys(const String_Ref& object, const String_Ref& names, String& out);
    static void RetainKeys(const String_Ref& object, const String_Ref& names, String& out);

    // True when the trimmed text is one complete object, array or quoted string.
    static bool ValidateObject(const String_Ref& text);
    // The first complete value at the start of the text.
    static JsonObject GetFirstObject(const String_Ref& text);

    const char* _LocateValue(const String_Ref& path, bool dot_in_key) const;
    // One past the end of the value starting at begin, or null when it has no end before end.
    static const char* _seek_json_object_closure(const char* begin, const char* end);
    // The first separator in [begin, end), or end.
    static const char* _scan_text(const char* begin, const char* end);
    static void _cook_raw_value(const char*& begin, const char*& end);
    // The first occurrence of c in [begin, end) not escaped by an odd run of backslashes, or end.
    static const char* _seek_char_escape(const char* begin, const char* end, char c);

private:
    String_Ref _Lookup(const String_Ref& path, bool& found, bool dot_in_key, bool cook) const;
    String_Ref _LookupOr(const String_Ref& path, const String_Ref& def, bool dot_in_key, bool cook) const;
};

class JsonArray
{
    String_Ref _doc;

public:
    JsonArray() = default;
    // The view from the first '[' of the text to its end; empty without '['.
    JsonArray(const String_Ref& text);
    const String_Ref& GetString() const { return _doc; }

    // item is the cursor and the result; an empty one starts at the first element.
    bool GetNextObjectRaw(String_Ref& item) const;
    bool GetNextObject(String_Ref& item) const;
    uint64_t GetSize() const;
};

template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
T JsonObject::GetValueAs(const String_Ref& path, T def) const
{
    String_Ref v = GetValue(path, String_Ref(), false);
    if(v.IsEmpty())
        return def;
    T value{};
    v.ToNumber(value);
    return value;
}
} // namespace rt
