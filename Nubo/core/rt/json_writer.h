#pragma once
// rt::Json: the compact JSON writer. Its text always ends in a closed value; members and elements
// are added by reopening the last closing bracket, writing the new part and closing it again,
// which the scope objects below do around one append each. No whitespace is written.
#include "Nubo/core/rt/json_escape.h"

namespace rt
{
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
    void _Append(const String_Ref& text);
    void _Append(char c);
    void _DropLast()
    {
        if(_len)
            SetLength(_len - 1);
    }
};
} // namespace rt
