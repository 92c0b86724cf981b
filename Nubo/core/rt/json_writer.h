#pragma once
// rt::Json: the compact JSON writer. Its text always ends in a closed value; members and elements
// are added by reopening the last closing bracket, writing the new part and closing it again,
// which the scope objects below do around one append each. No whitespace is written.
#include "Nubo/core/rt/json_escape.h"

#include <type_traits>

namespace rt
{
class JsonArray;
template <typename Prev, typename Value, int kind> class _JVar;

// The kind of value a builder term carries, the last parameter of _JVar. Kept: the term types
// spell the kind as the numbers 0 to 3, so these names only say which is which.
inline constexpr int JSON_TERM_BARE = 0;   // numbers and booleans, written as they are
inline constexpr int JSON_TERM_STRING = 1; // text, written in quotes
inline constexpr int JSON_TERM_ARRAY = 2;
inline constexpr int JSON_TERM_OBJECT = 3; // objects and finished values, spliced in

namespace _details
{
template <typename T> inline constexpr bool _IsJsonChain = false;
template <typename P, typename V, int K> inline constexpr bool _IsJsonChain<_JVar<P, V, K>> = true;
// A builder chain (json_builder.h).
template <typename T>
concept JsonChain = _IsJsonChain<std::remove_cv_t<T>>;
} // namespace _details

class Json : public String
{
public:
    Json& Object();
    Json& Array();
    // Merges the members of an object text into the object at the end; {} and non-objects are
    // ignored.
    Json& MergeObject(const String_Ref& object);
    Json& AppendKeyWithString(const String_Ref& key, const String_Ref& value);
    // The member's value is the Base64 text of the bytes.
    Json& AppendKeyWithBinary(const String_Ref& key, const String_Ref& bytes);
    // A quoted text with key escaping.
    Json& String(const String_Ref& text);
    // The text with key escaping, unquoted.
    Json& AppendString(const String_Ref& text);
    // The quoted Base64 text of the bytes.
    Json& Binary(const void* data, uint32_t len);

    // Builder values and chains (json_builder.h). Object and Number add text without a separator;
    // the others expect the object or array at the end that their scope reopens.
    template <typename V> void Object(const V& value);
    template <typename CHAIN>
        requires _details::JsonChain<CHAIN>
    Json& MergeObject(const CHAIN& chain);
    template <typename V> Json& AppendKey(const String_Ref& key, const V& value);
    template <typename V> Json& AppendElement(const V& value);
    Json& MergeArray(const JsonArray& array);
    // Merges the chain into the object at the end, or appends it to the array at the end.
    template <typename CHAIN>
        requires _details::JsonChain<CHAIN>
    Json& operator<<(const CHAIN& chain);
    Json& Number(unsigned long long value);

    // The text must end with an object's '}': writes the separator and "key": for one value.
    class _AppendingKeyedValue
    {
        Json* _json;

    public:
        _AppendingKeyedValue(Json& json, const String_Ref& key);
        ~_AppendingKeyedValue();
    };

    // The text must end with an array's ']': writes the separator for one element.
    class _AppendingElement
    {
        Json* _json;

    public:
        explicit _AppendingElement(Json& json);
        ~_AppendingElement();
    };

    // Joins the complete object (array) appended in the scope to the object (array) at the end.
    class _MergingValue
    {
    protected:
        Json* _json;
        uint64_t _at;
        _MergingValue(Json& json, char open);
        void _Close(char close);
    };

    class _MergingObject : _MergingValue
    {
    public:
        explicit _MergingObject(Json& json) : _MergingValue(json, '{') {}
        ~_MergingObject() { _Close('}'); }
    };

    class _AppendingArray : _MergingValue
    {
    public:
        explicit _AppendingArray(Json& json) : _MergingValue(json, '[') {}
        ~_AppendingArray() { _Close(']'); }
    };

    // Opens a string value at the key; the caller appends escaped content.
    class _WritingStringAtKey
    {
        Json* _json;

    public:
        _WritingStringAtKey(Json& json, const String_Ref& key);
        ~_WritingStringAtKey();
    };

    // Reopens the string at the end, or opens one; closes it at the end of the scope.
    class _WritingStringEscaped
    {
        Json* _json;

    public:
        explicit _WritingStringEscaped(Json& json);
        ~_WritingStringEscaped();
    };

    // Reopens the object at the end and writes the separator and "key":.
    void _OpenKey(const String_Ref& key);
    void _DropLast()
    {
        if(_len)
            SetLength(_len - 1);
    }
};
} // namespace rt
