/*
 * Grows JSON text at its tail, where the last byte tells what is due: an opening bracket means an
 * empty container and no comma. Scope objects take the closing bracket off when constructed and
 * restore it when destroyed, so the text is complete again only after the scope ends. Keys are not
 * looked up, so appending an equal key leaves both members in the text.
 */
#include "Nubo/core/rt/json_writer.h"

#include <cstring>

#include "Nubo/core/os/codec/encoding.h"

namespace rt
{
namespace
{
constexpr uint64_t NO_POSITION = 0xFFFFFFFF;
} // namespace

Json& Json::Object()
{
    *this += "{}";
    return *this;
}

Json& Json::Array()
{
    *this += "[]";
    return *this;
}

Json& Json::MergeObject(const String_Ref& object)
{
    String_Ref text = object.TrimSpace();
    // Braces around mere whitespace must be refused here, because joining them would leave a stray
    // comma: {"a":1} and { } would become {"a":1, }.
    if(text.GetLength() < 3 || text[0] != '{' || text.Last() != '}' ||
       text.SubStr(1, text.GetLength() - 2).TrimSpace().IsEmpty())
        return *this;
    _MergingObject scope(*this);
    *this += text;
    return *this;
}

Json& Json::AppendKeyWithString(const String_Ref& key, const String_Ref& value)
{
    JsonEscapeString escaped(value);
    _AppendingKeyedValue scope(*this, key);
    *this += "\"";
    *this += escaped;
    *this += "\"";
    return *this;
}

Json& Json::AppendKeyWithBinary(const String_Ref& key, const String_Ref& bytes)
{
    _AppendingKeyedValue scope(*this, key);
    return Binary(bytes.Begin(), uint32_t(bytes.GetLength()));
}

Json& Json::String(const String_Ref& text)
{
    *this += "\"";
    JsonEscapeString::Concat(text, *this);
    *this += "\"";
    return *this;
}

Json& Json::AppendString(const String_Ref& text)
{
    JsonEscapeString::Concat(text, *this);
    return *this;
}

Json& Json::Binary(const void* data, uint32_t len)
{
    uint64_t at = _len;
    // Each started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8,
    // or 10 with the quotes.
    uint64_t encoded = (uint64_t(len) + 2) / 3 * 4;
    if(!SetLength(at + encoded + 2))
        return *this;
    char* out = Begin() + at;
    out[0] = '"';
    os::Base64Encode(out + 1, data, len);
    out[encoded + 1] = '"';
    return *this;
}

Json::_AppendingKeyedValue::_AppendingKeyedValue(Json& json, const String_Ref& key) : _json(&json)
{
    json._OpenKey(key);
}

Json::_AppendingKeyedValue::~_AppendingKeyedValue() { *_json += "}"; }

Json::_AppendingElement::_AppendingElement(Json& json) : _json(&json)
{
    json._DropLast();
    if(json.Last() != '[')
        json += ",";
}

Json::_AppendingElement::~_AppendingElement() { *_json += "]"; }

Json::_MergingValue::_MergingValue(Json& json, char open) : _json(&json), _at(NO_POSITION)
{
    json._DropLast();
    // An empty container is dropped whole, so the appended value takes its place and _Close has
    // nothing to join.
    if(json.Last() == open)
        json._DropLast();
    else
        _at = json.GetLength();
}

// The appended value's opening bracket becomes the separator, or, when it was empty, the
// closing bracket the scope took away.
void Json::_MergingValue::_Close(char close)
{
    if(_at == NO_POSITION)
        return;
    // For {"a":1} _at is 6. Appending {"b":2} makes the length 13, above 8, so byte 6 turns into a
    // comma; appending {} makes it 8, so the text is cut to 7 and byte 6 closes the object.
    if(_json->GetLength() > _at + 2)
        _json->Begin()[_at] = ',';
    else if(_json->SetLength(_at + 1))
        _json->Begin()[_at] = close;
}

Json::_WritingStringAtKey::_WritingStringAtKey(Json& json, const String_Ref& key) : _json(&json)
{
    json._OpenKey(key);
    json += "\"";
}

Json::_WritingStringAtKey::~_WritingStringAtKey() { *_json += "\"}"; }

Json::_WritingStringEscaped::_WritingStringEscaped(Json& json) : _json(&json)
{
    // Dropping the closing quote lets new content continue that string: "ab" and then cd give
    // "abcd".
    if(json.Last() == '"')
        json._DropLast();
    else
        json += "\"";
}

Json::_WritingStringEscaped::~_WritingStringEscaped() { *_json += "\""; }

void Json::_OpenKey(const String_Ref& key)
{
    _DropLast();
    if(Last() != '{')
        *this += ",";
    *this += "\"";
    JsonEscapeString::Concat(key, *this);
    *this += "\":";
}
} // namespace rt
