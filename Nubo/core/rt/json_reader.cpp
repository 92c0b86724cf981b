#include "Nubo/core/rt/json_reader.h"

#include "Nubo/core/rt/json_bracket_end.h"
#include "Nubo/core/rt/json_view_load.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rt
{
namespace
{
constexpr int MAX_PATH_SEGMENTS = 256;

struct ByteSet
{
    bool has[256] = {};
    constexpr ByteSet(const char* members, int count)
    {
        for(int i = 0; i < count; i++)
            has[uint8_t(members[i])] = true;
    }
    bool operator()(char c) const { return has[uint8_t(c)]; }
};

// Ends unquoted keys and plain values. NUL and bytes from 0x80 on never do.
constexpr ByteSet kSeparators("\x07\t\n\x0B\x0C\r '\",:{}[]", 15);

bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

[[gnu::always_inline]] inline const char* SkipWhitespace(const char* p, const char* end)
{
    while(p < end && uint8_t(*p) <= 0x20)
        p++;
    return p;
}

bool Inside(const char* p, const String_Ref& doc) { return p && p >= doc.Begin() && p < doc.End(); }

// The decimal count after a '<': digits read, or 0 when there are none or it cannot fit the text.
int ReadBinaryCount(const char* p, const char* end, uint64_t& count)
{
    count = 0;
    int digits = 0;
    for(; p < end && IsDigit(*p); p++, digits++)
    {
        count = count * 10 + uint64_t(*p - '0');
        if(count > uint64_t(end - p))
            return 0;
    }
    return digits;
}

constexpr CharacterSet kPathSeparators(".[]");
constexpr CharacterSet kPathSeparatorsDotInKey("[]");

// The segments of a key path, cut like the quote-aware merging split of a text into at most 256
// pieces, taken one at a time so that a lookup needs no table. The empty segment after a closing
// ']' is dropped.
class PathSegments
{
    _details::SplitCursor<true, '"', '\'', String_Ref> _cursor;
    const CharacterSet& _separators;
    int _taken = 0;
    String_Ref _ahead, _after;
    bool _has_ahead, _has_after = false;

    bool _Take(String_Ref& segment)
    {
        return _taken < MAX_PATH_SEGMENTS && _cursor.Next(_separators, segment) && ++_taken;
    }

public:
    PathSegments(const String_Ref& path, const CharacterSet& separators)
        : _cursor(path.Begin(), path.GetLength()), _separators(separators)
    {
        _has_ahead = _Take(_ahead);
        if(_has_ahead)
            _has_after = _Take(_after);
    }

    bool Next(String_Ref& segment)
    {
        if(!_has_ahead)
            return false;
        segment = _ahead;
        _ahead = _after, _has_ahead = _has_after;
        _has_after = _has_ahead && _Take(_after);
        if(_has_ahead && !_has_after && _ahead.IsEmpty())
            _has_ahead = false;
        return true;
    }
    bool IsLast() const { return !_has_ahead; }
};

// A segment right after '[' is an array index; one in quotes is a key, since a quote stands
// before it. The empty segment after a closing ']' is dropped.
bool IsIndexSegment(const String_Ref& path, const String_Ref& segment)
{
    return segment.Begin() > path.Begin() && segment.Begin()[-1] == '[';
}

// The first c in [p, end) not escaped by an odd run of backslashes, which may start at begin.
const char* SeekUnescaped(const char* begin, const char* p, const char* end, char c)
{
    for(; p < end; p++)
    {
        p = static_cast<const char*>(std::memchr(p, c, size_t(end - p)));
        if(!p)
            return end;
        const char* q = p;
        while(q > begin && q[-1] == '\\')
            q--;
        if((p - q) % 2 == 0)
            return p;
    }
    return end;
}

#if defined(__SSE2__)
uint32_t Mask16(__m128i v, char c)
{
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// The bytes among 16 that may be separators: every separator is a byte up to ',', a ':' or a
// bracket ('{' and '[' differ by 0x20, so do '}' and ']'). Few other bytes up to ',' stand in plain
// values, so each candidate is checked against the set itself.
uint32_t SeparatorCandidates(__m128i v)
{
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(',')), v);
    __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    __m128i brackets =
        _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
    __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
    return uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, colon), brackets)));
}
#endif

// The first separator in [begin, end), or end.
[[gnu::always_inline]] inline const char* ScanText(const char* begin, const char* end)
{
#if defined(__SSE2__)
    for(; end - begin >= 16; begin += 16)
        for(uint32_t candidates =
                SeparatorCandidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(begin)));
            candidates; candidates &= candidates - 1)
            if(kSeparators(begin[__builtin_ctz(candidates)]))
                return begin + __builtin_ctz(candidates);
#endif
    while(begin < end && !kSeparators(*begin))
        begin++;
    return begin;
}

// The first c in [begin, end) not escaped by an odd run of backslashes, or end.
[[gnu::always_inline]] inline const char* SeekCharEscape(const char* begin, const char* end, char c)
{
#if defined(__SSE2__)
    // Most strings are short: the first 16 bytes are looked at at once, and when they hold the
    // character with no backslash in front of it, that is the end.
    if(end - begin >= 16)
    {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
        uint32_t hits = Mask16(v, c), backslashes = Mask16(v, '\\');
        if(hits && !(backslashes & ((hits & -hits) - 1)))
            return begin + __builtin_ctz(hits);
        if(!hits && !backslashes)
            return SeekUnescaped(begin, begin + 16, end, c);
    }
#endif
    // A plain loop finds a short string's end before a library call would start.
    const char* p = begin;
    for(const char* stop = end - begin > 16 ? begin + 16 : end; p < stop; p++)
    {
        if(*p == '\\')
            p++;
        else if(*p == c)
            return p;
    }
    return SeekUnescaped(begin, p, end, c);
}

// The closing quote of a string opened by quote (either kind), or end; each kind gets its own
// constant masks.
[[gnu::always_inline]] inline const char* SeekQuote(const char* begin, const char* end, char quote)
{
    return quote == '"' ? SeekCharEscape(begin, end, '"') : SeekCharEscape(begin, end, '\'');
}

[[gnu::always_inline]] inline const char* ValueEnd(const char* begin, const char* end)
{
    if(begin >= end)
        return nullptr;
    char open = *begin;
    if(IsQuote(open))
    {
        const char* q = SeekQuote(begin + 1, end, open);
        return q < end ? q + 1 : nullptr;
    }
    if(open == '<')
    {
        uint64_t count;
        int digits = ReadBinaryCount(begin + 1, end, count);
        if(!digits || count + digits + 2 >= uint64_t(end - begin))
            return nullptr;
        const char* close = begin + digits + count + 2;
        return *close == '>' ? close + 1 : nullptr;
    }
    if(open != '{' && open != '[')
        return ScanText(begin, end);
    return _details::BracketEnd(begin, end);
}

// Reads the key at p (after the '{' or comma and whitespace) and the colon after it; answers the
// value's first byte, or null.
[[gnu::always_inline]] inline const char* ReadMember(const char* p, const char* end, String_Ref& key)
{
    const char* key_end;
    if(IsQuote(*p))
    {
        key_end = SeekQuote(p + 1, end, *p);
        if(key_end >= end)
            return nullptr;
        key = String_Ref(p + 1, key_end);
        key_end++;
    }
    else
    {
        key_end = ScanText(p, end);
        key = String_Ref(p, key_end);
    }
    if(key.IsEmpty() || key_end >= end)
        return nullptr;
    const char* colon = SkipWhitespace(key_end, end);
    if(colon < end && *colon != ':')
        colon = static_cast<const char*>(std::memchr(colon, ':', size_t(end - colon)));
    return colon && colon < end ? SkipWhitespace(colon + 1, end) : nullptr;
}

#if defined(__SSE2__)
// The member at p (a double quote) in its common compact form, "key":value with no backslash in the
// key, read from one 32-byte window rather than byte after dependent byte: answers the value's
// first byte and sets key, or null when the member is not in that form within the window (for
// ReadMember to read it). When the value is a double-quoted string without backslash whose end is
// in the window too, known_end receives its closing quote, else null.
[[gnu::always_inline]] inline const char* ReadCompactMember(const char* p, const char* end, String_Ref& key,
                                                            const char*& known_end)
{
    if(end - p < 32 && !_details::LoadStaysInPage(p, 32))
        return nullptr;
    __m128i low = _details::ViewLoad16(p), high = _details::ViewLoad16(p + 16);
    uint64_t valid = _details::LowBits(end - p);
    uint64_t quotes = (Mask16(low, '"') | uint64_t(Mask16(high, '"')) << 16) & valid & ~1ull;
    uint64_t backslashes = (Mask16(low, '\\') | uint64_t(Mask16(high, '\\')) << 16) & valid;
    if(!quotes)
        return nullptr;
    int close = __builtin_ctzll(quotes);
    if(close < 2 || close + 2 >= end - p || (backslashes & _details::LowBits(close)) || p[close + 1] != ':' ||
       uint8_t(p[close + 2]) <= 0x20)
        return nullptr;
    key = String_Ref(p + 1, p + close);
    const char* value = p + close + 2;
    known_end = nullptr;
    if(*value == '"')
    {
        if(uint64_t after = quotes & ~_details::LowBits(close + 3))
            if(!(backslashes & _details::LowBits(__builtin_ctzll(after))))
                known_end = p + __builtin_ctzll(after);
    }
    return value;
}
#endif

// The element of the array at p with the given index, or null.
const char* LocateElement(const char* p, const char* end, uint64_t index)
{
    JsonArray array(String_Ref(p, end));
    String_Ref item;
    for(uint64_t i = 0; array.GetNextObjectRaw(item); i++)
        if(i == index)
            return item.Begin();
    return nullptr;
}

// The value of the first member of the object at p whose key is the segment, or null.
const char* LocateMember(const char* p, const char* end, const String_Ref& segment)
{
    for(;;)
    {
        p = SkipWhitespace(p + 1, end);
        if(p >= end || *p == '}')
            return nullptr;
        String_Ref key;
        const char* value = ReadMember(p, end, key);
        if(!value || value >= end)
            return nullptr;
        if(key.GetLength() == segment.GetLength() &&
           std::memcmp(key.Begin(), segment.Begin(), key.GetLength()) == 0)
            return value;
        p = ValueEnd(value, end);
        if(!p)
            return nullptr;
        p = SkipWhitespace(p, end);
        if(p >= end || *p != ',')
            return nullptr;
    }
}

} // namespace

const char* JsonObject::_scan_text(const char* begin, const char* end) { return ScanText(begin, end); }

const char* JsonObject::_seek_char_escape(const char* begin, const char* end, char c)
{
    return SeekCharEscape(begin, end, c);
}

const char* JsonObject::_seek_json_object_closure(const char* begin, const char* end)
{
    return ValueEnd(begin, end);
}

namespace
{
// The view from the first opening character of the text to its end; empty without one.
String_Ref FromFirst(const String_Ref& text, char open)
{
    // The text's pointer and length are read, and the view made, one at a time: most texts are
    // views the caller has just written that way, and one wide copy of them would wait for both
    // writes to finish.
    const char* begin = text.Begin();
    uint64_t length = text.GetLength();
    if(length == 0)
        return String_Ref();
    if(*begin == open)
        return String_Ref(begin, length);
    const char* first = static_cast<const char*>(std::memchr(begin, open, length));
    return first ? String_Ref(first, begin + length) : String_Ref();
}
} // namespace

JsonObject::JsonObject(const String_Ref& text) : _doc(FromFirst(text, '{')) {}

JsonArray::JsonArray(const String_Ref& text) : _doc(FromFirst(text, '[')) {}

void JsonObject::_cook_raw_value(const char*& begin, const char*& end)
{
    if(end - begin >= 2 && IsQuote(*begin))
        begin++, end--;
    else if(end - begin >= 3 && *begin == '<')
    {
        const char* slash =
            static_cast<const char*>(std::memchr(begin + 2, '/', size_t(end - 1 - (begin + 2))));
        end--;
        begin = slash ? slash + 1 : end;
    }
}

const char* JsonObject::_LocateValue(const String_Ref& path, bool dot_in_key) const
{
    if(_doc.IsEmpty() || _doc[0] != '{')
        return nullptr;
    PathSegments segments(path, dot_in_key ? kPathSeparatorsDotInKey : kPathSeparators);
    const char* p = _doc.Begin();
    const char* end = _doc.End();
    for(String_Ref segment; segments.Next(segment);)
    {
        if(IsIndexSegment(path, segment))
        {
            if(*p != '[')
                return nullptr;
            unsigned long long index;
            segment.ToNumber(index);
            p = LocateElement(p, end, index);
        }
        else
            p = LocateMember(p, end, segment);
        if(!p)
            return nullptr;
        if(segments.IsLast())
            return p;
        if(*p != '{' && *p != '[')
            return nullptr;
    }
    return nullptr;
}

String_Ref JsonObject::_Lookup(const String_Ref& path, bool& found, bool dot_in_key, bool cook) const
{
    found = true;
    if(path.IsEmpty())
        return _doc;
    const char* begin = _LocateValue(path, dot_in_key);
    const char* end = begin ? _seek_json_object_closure(begin, _doc.End()) : nullptr;
    found = end != nullptr;
    if(!found)
        return String_Ref();
    if(cook)
        _cook_raw_value(begin, end);
    return String_Ref(begin, end);
}

String_Ref JsonObject::_LookupOr(const String_Ref& path, const String_Ref& def, bool dot_in_key,
                                 bool cook) const
{
    bool found;
    String_Ref v = _Lookup(path, found, dot_in_key, cook);
    return found ? v : def;
}

String_Ref JsonObject::GetValue(const String_Ref& path, const String_Ref& def, bool dot_in_key) const
{
    return _LookupOr(path, def, dot_in_key, true);
}

String_Ref JsonObject::GetValue(const String_Ref& path, bool& found, bool dot_in_key) const
{
    return _Lookup(path, found, dot_in_key, true);
}

String_Ref JsonObject::GetValueRaw(const String_Ref& path, const String_Ref& def, bool dot_in_key) const
{
    return _LookupOr(path, def, dot_in_key, false);
}

String_Ref JsonObject::GetValueRaw(const String_Ref& path, bool& found, bool dot_in_key) const
{
    return _Lookup(path, found, dot_in_key, false);
}

bool JsonObject::GetNextKeyValuePair(JsonKeyValuePair& pair) const
{
    if(_doc.IsEmpty())
        return false;
    const char* end = _doc.End();
    const char* p;
    if(!Inside(pair._key.Begin(), _doc))
        p = _doc.Begin() + 1;
    else
    {
        p = pair._value.End();
        if(p < end && (IsQuote(*p) || *p == '>'))
            p++;
    }
    p = SkipWhitespace(p, end);
    if(p >= end || *p == '}')
        return false;
    if(*p == ',')
    {
        p = SkipWhitespace(p + 1, end);
        if(p >= end)
            return false;
    }
    String_Ref key;
    const char* value = nullptr;
    const char* known_end = nullptr;
#if defined(__SSE2__)
    if(*p == '"')
        value = ReadCompactMember(p, end, key, known_end);
#endif
    if(!value)
    {
        value = ReadMember(p, end, key);
        if(!value || value >= end)
            return false;
    }
    const char* value_end;
    char first = *value;
    if(IsQuote(first))
    {
        // Strings, the most common values, are cooked here: the view between the quotes, and an
        // empty one counts only when double-quoted.
        const char* quote = known_end ? known_end : SeekQuote(value + 1, end, first);
        if(quote >= end)
            return false;
        pair._key = key;
        pair._value = String_Ref(value + 1, quote);
        return quote > value + 1 || first == '"';
    }
    if(first == '<')
    {
        value_end = ValueEnd(value, end);
        if(!value_end)
            return false;
        _cook_raw_value(value, value_end);
    }
    else if(first == '{' || first == '[')
    {
        value_end = _details::BracketEnd(value, end);
        if(!value_end)
            return false;
    }
    else
        value_end = ScanText(value, end);
    pair._key = key;
    pair._value = String_Ref(value, value_end);
    return value_end > value;
}

bool JsonObject::IsEmptyObject() const
{
    if(_doc.IsEmpty())
        return true;
    const char* p = SkipWhitespace(_doc.Begin(), _doc.End());
    if(p >= _doc.End() || *p != '{')
        return false;
    JsonKeyValuePair pair;
    return !GetNextKeyValuePair(pair);
}

bool JsonObject::ValidateObject(const String_Ref& text)
{
    String_Ref trimmed = text.TrimSpace();
    const char* begin = trimmed.Begin();
    const char* end = trimmed.End();
    if(end - begin < 2)
        return false;
    char open = *begin;
    char close = open == '{' ? '}' : open == '[' ? ']' : open;
    if(!(IsQuote(open) || open == '{' || open == '[') || end[-1] != close)
        return false;
    return _seek_json_object_closure(begin, end) == end;
}

JsonObject JsonObject::GetFirstObject(const String_Ref& text)
{
    JsonObject first;
    const char* begin = SkipWhitespace(text.Begin(), text.End());
    if(text.End() - begin >= 2)
    {
        const char* end = _seek_json_object_closure(begin, text.End());
        if(end)
            first._doc = String_Ref(begin, end);
    }
    return first;
}

String_Ref JsonKeyValuePair::GetValueRaw() const
{
    const char* begin = _value.Begin();
    if(!begin)
        return _value;
    if(IsQuote(begin[-1]))
        return String_Ref(begin - 1, _value.End() + 1);
    if(begin[-1] == '/')
    {
        const char* open = begin - 1;
        while(IsDigit(open[-1]))
            open--;
        if(open[-1] == '<')
            return String_Ref(open - 1, _value.End() + 1);
    }
    return _value;
}

int JsonKeyValuePair::GetValueType(const String_Ref& value)
{
    const char* p = value.Begin();
    if(!p)
        return JSON_NULL;
    if(IsQuote(p[-1]))
        return JSON_STRING;
    if(p[-1] == '/')
        return JSON_BINARY;
    if(value.IsEmpty())
        return JSON_OTHER;
    switch(p[0])
    {
    case 'F':
    case 'T':
    case 'f':
    case 't': return JSON_BOOLEAN;
    case '[': return JSON_ARRAY;
    case '{': return JSON_OBJECT;
    case '-': return JSON_NUMBER;
    default:
        if(IsDigit(p[0]))
            return JSON_NUMBER;
        return value.GetLength() == 4 && std::memcmp(p, "null", 4) == 0 ? JSON_NULL : JSON_OTHER;
    }
}

bool JsonArray::GetNextObjectRaw(String_Ref& item) const
{
    if(_doc.IsEmpty())
        return false;
    const char* end = _doc.End();
    const char* p = _doc.Begin();
    if(Inside(item.Begin(), _doc))
    {
        p = item.End();
        if(p < end && *p == '"' && item.Begin() > _doc.Begin() && item.Begin()[-1] == '"')
            p++;
        p = SkipWhitespace(p, end);
        if(p >= end || *p != ',')
            return false;
    }
    p = SkipWhitespace(p + 1, end);
    if(p >= end || *p == ']')
        return false;
    const char* element_end = ValueEnd(p, end);
    if(!element_end)
        return false;
    item = String_Ref(p, element_end);
    return true;
}

bool JsonArray::GetNextObject(String_Ref& item) const
{
    if(!GetNextObjectRaw(item))
        return false;
    const char* begin = item.Begin();
    const char* end = item.End();
    JsonObject::_cook_raw_value(begin, end);
    item = String_Ref(begin, end);
    return true;
}

uint64_t JsonArray::GetSize() const
{
    uint64_t size = 0;
    for(String_Ref item; GetNextObjectRaw(item);)
        size++;
    return size;
}

} // namespace rt
