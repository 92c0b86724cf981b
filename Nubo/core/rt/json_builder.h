#pragma once
//     const rt::_JTag name("name"), age("age");
//     rt::String out;
//     out = (name = "Ada", age = 36); // {"name":"Ada","age":36}, measured once, written in one pass
//
// Builder expressions: a key tag assigned a value gives a term, terms joined with ',' give a chain,
// a compile-time typed object that refers to its texts and holds its numbers already formatted.
// A sink measures a chain once and lets it write itself in one pass as a compact object. Keys and
// texts are written verbatim: a text that may hold '"', '\' or a control byte must be given as
// a JsonEscaped (escaped as it is written) or a JsonEscapeString. A term whose tag is empty is left
// out.
#include <cmath>
#include <concepts>
#include <type_traits>

#include "Nubo/core/rt/json_reader.h"
#include "Nubo/core/rt/json_writer.h"
#include "Nubo/core/rt/string_expr.h"
#include "Nubo/core/rt/string_fixed.h"

namespace rt
{
class _JArray;
class _JVal;

namespace _details
{
// Number and boolean values as terms hold them (number_format.h): every ',' that joins a term, or a
// chain around it, to a longer chain copies the chain built so far.
using _JDouble = FixedText<17>; // four decimals: ftoa's room
struct _JBool
{
    uint64_t _v; // a whole word (see IntegerTerm)
};
// Four decimals; NaN and the infinities, which JSON cannot hold, as null.
_JDouble _JsonDouble(double x);
} // namespace _details

class _JTag
{
public:
    String_Ref _tag;

    // Refers to an object that stands as a term's value without being copied.
    template <typename T> struct _O
    {
        T* _p;

        // A wrapped chain is a sink's term like the chain itself.
        void _GetLength(uint32_t& n) const
            requires _details::JsonChain<T>
        {
            _p->_GetLength(n);
        }
        uint32_t CopyTo(char* out) const
            requires _details::JsonChain<T>
        {
            return _p->CopyTo(out);
        }
    };

    explicit _JTag(const String_Ref& tag) : _tag(tag) {}
    bool IsEmpty() const { return _tag.IsEmpty(); }

    _JVar<void*, _details::_JBool, JSON_TERM_BARE> operator=(bool x) const;
    _JVar<void*, _details::IntegerTerm<int>, JSON_TERM_BARE> operator=(int x) const;
    _JVar<void*, _details::IntegerTerm<unsigned int>, JSON_TERM_BARE> operator=(unsigned int x) const;
    _JVar<void*, _details::IntegerTerm<long long>, JSON_TERM_BARE> operator=(long long x) const;
    _JVar<void*, _details::IntegerTerm<unsigned long long>, JSON_TERM_BARE>
    operator=(unsigned long long x) const;
    // int64_t and size_t are long on this platform.
    _JVar<void*, _details::IntegerTerm<long long>, JSON_TERM_BARE> operator=(long x) const;
    _JVar<void*, _details::IntegerTerm<unsigned long long>, JSON_TERM_BARE> operator=(unsigned long x) const;
    // Four decimals; NaN and the infinities, which JSON cannot hold, as null.
    _JVar<void*, _details::_JDouble, JSON_TERM_BARE> operator=(double x) const;
    _JVar<void*, String_Ref, JSON_TERM_STRING> operator=(const String_Ref& x) const;
    _JVar<void*, String_Ref, JSON_TERM_STRING> operator=(const char* x) const;
    _JVar<void*, JsonEscaped, JSON_TERM_STRING> operator=(const JsonEscaped& x) const;
    _JVar<void*, _O<const _JVal>, JSON_TERM_OBJECT> operator=(const _JVal& x) const;
    _JVar<void*, _O<const _JArray>, JSON_TERM_ARRAY> operator=(const _JArray& x) const;
    _JVar<void*, _O<const String_Ref>, JSON_TERM_OBJECT> operator=(const Json& x) const;
    template <typename P, typename V, int K>
    _JVar<void*, _O<const _JVar<P, V, K>>, JSON_TERM_OBJECT> operator=(const _JVar<P, V, K>& x) const;
    template <typename L, typename R>
    _JVar<void*, _O<const _SE<L, R>>, JSON_TERM_STRING> operator=(const _SE<L, R>& x) const;
};

// The array term's text: '[' and the elements so far; the term that carries it writes the ']'.
class _JArray
{
    StringFixed<1024> _text;

public:
    _JArray() { (void)(_text += '['); } // an empty buffer always has room
    const StringFixed<1024>& GetText() const { return _text; }
    // Adds one element; an element that would take the text past 1023 characters is dropped.
    template <typename T> void Append(const T& value);
};

// A finished JSON value spliced in as it is (trimmed; null when blank), or raw bytes written in
// the reader's length-prefixed form <N/...>.
class _JVal
{
    String _owned;
    String_Ref _text;
    bool _length_prefixed;
    char _digits[11];
    uint32_t _digit_count = 0;

public:
    _JVal(const String_Ref& text, bool length_prefixed);
    void _SetBinLen();
    uint32_t GetLength() const;
    uint32_t CopyTo(char* out) const;
};

namespace _details
{
// Length and text of a term's value, after its key and colon.
template <typename T> uint32_t _JValueLength(const IntegerTerm<T>& v) { return uint32_t(v.GetLength()); }
inline uint32_t _JValueLength(const _JBool& v) { return v._v ? 4 : 5; }
inline uint32_t _JValueLength(const _JDouble& v) { return v._len; }
inline uint32_t _JValueLength(const String_Ref& v) { return uint32_t(v.GetLength() + 2); }
inline uint32_t _JValueLength(const JsonEscaped& v)
{
    return uint32_t(_json_escaped_length(v._text.Begin(), v._text.GetLength()) + 2);
}
template <typename L, typename R> uint32_t _JValueLength(const _JTag::_O<const _SE<L, R>>& v)
{
    return uint32_t(v._p->GetLength() + 2);
}
inline uint32_t _JValueLength(const _JTag::_O<const _JArray>& v)
{
    return uint32_t(v._p->GetText().GetLength() + 1);
}
template <typename P, typename V, int K> uint32_t _JValueLength(const _JTag::_O<const _JVar<P, V, K>>& v)
{
    return v._p->GetLength();
}
inline uint32_t _JValueLength(const _JTag::_O<const String_Ref>& v) { return uint32_t(v._p->GetLength()); }
inline uint32_t _JValueLength(const _JTag::_O<const _JVal>& v) { return v._p->GetLength(); }

inline uint32_t _JCopy(char* out, const String_Ref& text) { return uint32_t(CopyView(text, out)); }
template <typename T> uint32_t _JValueCopy(char* out, const IntegerTerm<T>& v)
{
    return uint32_t(v.CopyTo(out));
}
inline uint32_t _JValueCopy(char* out, const _JBool& v)
{
    if(v._v)
        return std::memcpy(out, "true", 4), 4;
    return std::memcpy(out, "false", 5), 5;
}
inline uint32_t _JValueCopy(char* out, const _JDouble& v) { return uint32_t(v.CopyTo(out)); }
inline uint32_t _JValueCopy(char* out, const String_Ref& v)
{
    out[0] = '"';
    uint32_t n = _JCopy(out + 1, v);
    out[n + 1] = '"';
    return n + 2;
}
inline uint32_t _JValueCopy(char* out, const JsonEscaped& v)
{
    out[0] = '"';
    uint32_t n = uint32_t(_json_escape(out + 1, v._text.Begin(), v._text.GetLength()));
    out[n + 1] = '"';
    return n + 2;
}
template <typename L, typename R> uint32_t _JValueCopy(char* out, const _JTag::_O<const _SE<L, R>>& v)
{
    out[0] = '"';
    uint32_t n = uint32_t(v._p->CopyTo(out + 1));
    out[n + 1] = '"';
    return n + 2;
}
inline uint32_t _JValueCopy(char* out, const _JTag::_O<const _JArray>& v)
{
    uint32_t n = _JCopy(out, v._p->GetText());
    out[n] = ']';
    return n + 1;
}
template <typename P, typename V, int K>
uint32_t _JValueCopy(char* out, const _JTag::_O<const _JVar<P, V, K>>& v)
{
    return v._p->CopyTo(out);
}
inline uint32_t _JValueCopy(char* out, const _JTag::_O<const String_Ref>& v) { return _JCopy(out, *v._p); }
inline uint32_t _JValueCopy(char* out, const _JTag::_O<const _JVal>& v) { return v._p->CopyTo(out); }

// The value part of a one-term chain, as a term of its own: how a bare value is written.
template <typename TERM> struct _JValuePart
{
    const TERM& term;
    uint64_t GetLength() const { return _JValueLength(term._value); }
    uint64_t CopyTo(char* out) const { return _JValueCopy(out, term._value); }
};
} // namespace _details

template <typename Prev, typename Value, int kind> class _JVar
{
public:
    Prev _prev;
    String_Ref _tag;
    Value _value;

    _JVar(const Prev& prev, const String_Ref& tag, const Value& value) : _prev(prev), _tag(tag), _value(value)
    {
    }

    // Characters of the members without the braces, added to n.
    void _GetLength(uint32_t& n) const
    {
        if constexpr(!std::is_same_v<Prev, void*>)
            _prev._GetLength(n);
        if(_tag.IsEmpty())
            return;
        n += (n ? 1 : 0) + uint32_t(_tag.GetLength()) + 3 + _details::_JValueLength(_value);
    }

    // Writes the members at base + n, n counting what is written.
    void _CopyTo(char* base, uint32_t& n) const
    {
        if constexpr(!std::is_same_v<Prev, void*>)
            _prev._CopyTo(base, n);
        if(_tag.IsEmpty())
            return;
        if(n)
            base[n++] = ',';
        base[n++] = '"';
        n += _details::_JCopy(base + n, _tag);
        base[n++] = '"';
        base[n++] = ':';
        n += _details::_JValueCopy(base + n, _value);
    }

    uint32_t GetLength() const
    {
        uint32_t n = 0;
        _GetLength(n);
        return n + 2;
    }

    // The object with its braces, no NUL; answers GetLength().
    uint32_t CopyTo(char* out) const
    {
        out[0] = '{';
        uint32_t n = 0;
        _CopyTo(out + 1, n);
        out[n + 1] = '}';
        return n + 2;
    }

    // The terms of the right chain follow, the last of them first.
    template <typename P2, typename V2, int K2> auto operator,(const _JVar<P2, V2, K2>& right) const
    {
        _JVar<_JVar, V2, K2> joined(*this, right._tag, right._value);
        if constexpr(std::is_same_v<P2, void*>)
            return joined;
        else
            return (joined, right._prev);
    }
};

// A chain is copied as one block of bytes.
static_assert(std::is_trivially_copyable_v<
              _JVar<_JVar<_JVar<void*, _details::_JDouble, JSON_TERM_BARE>, JsonEscaped, JSON_TERM_STRING>,
                    _details::IntegerTerm<int>, JSON_TERM_BARE>>);

inline _JVar<void*, _details::_JBool, JSON_TERM_BARE> _JTag::operator=(bool x) const
{
    return {nullptr, _tag, {x}};
}
inline _JVar<void*, _details::IntegerTerm<int>, JSON_TERM_BARE> _JTag::operator=(int x) const
{
    return {nullptr, _tag, {x}};
}
inline _JVar<void*, _details::IntegerTerm<unsigned int>, JSON_TERM_BARE>
_JTag::operator=(unsigned int x) const
{
    return {nullptr, _tag, {x}};
}
inline _JVar<void*, _details::IntegerTerm<long long>, JSON_TERM_BARE> _JTag::operator=(long long x) const
{
    return {nullptr, _tag, {x}};
}
inline _JVar<void*, _details::IntegerTerm<unsigned long long>, JSON_TERM_BARE>
_JTag::operator=(unsigned long long x) const
{
    return {nullptr, _tag, {x}};
}
inline _JVar<void*, _details::IntegerTerm<long long>, JSON_TERM_BARE> _JTag::operator=(long x) const
{
    return *this = (long long)x;
}
inline _JVar<void*, _details::IntegerTerm<unsigned long long>, JSON_TERM_BARE>
_JTag::operator=(unsigned long x) const
{
    return *this = (unsigned long long)x;
}
inline _JVar<void*, _details::_JDouble, JSON_TERM_BARE> _JTag::operator=(double x) const
{
    return {nullptr, _tag, IsEmpty() ? _details::_JDouble{} : _details::_JsonDouble(x)};
}
inline _JVar<void*, String_Ref, JSON_TERM_STRING> _JTag::operator=(const String_Ref& x) const
{
    return {nullptr, _tag, IsEmpty() ? String_Ref() : x};
}
inline _JVar<void*, String_Ref, JSON_TERM_STRING> _JTag::operator=(const char* x) const
{
    return *this = String_Ref(x);
}
inline _JVar<void*, JsonEscaped, JSON_TERM_STRING> _JTag::operator=(const JsonEscaped& x) const
{
    return {nullptr, _tag, IsEmpty() ? JsonEscaped(String_Ref()) : x};
}
inline _JVar<void*, _JTag::_O<const _JVal>, JSON_TERM_OBJECT> _JTag::operator=(const _JVal& x) const
{
    return {nullptr, _tag, {&x}};
}
inline _JVar<void*, _JTag::_O<const _JArray>, JSON_TERM_ARRAY> _JTag::operator=(const _JArray& x) const
{
    return {nullptr, _tag, {&x}};
}
inline _JVar<void*, _JTag::_O<const String_Ref>, JSON_TERM_OBJECT> _JTag::operator=(const Json& x) const
{
    return {nullptr, _tag, {&x}};
}
template <typename P, typename V, int K>
_JVar<void*, _JTag::_O<const _JVar<P, V, K>>, JSON_TERM_OBJECT>
_JTag::operator=(const _JVar<P, V, K>& x) const
{
    return {nullptr, _tag, {&x}};
}
template <typename L, typename R>
_JVar<void*, _JTag::_O<const _SE<L, R>>, JSON_TERM_STRING> _JTag::operator=(const _SE<L, R>& x) const
{
    return {nullptr, _tag, {&x}};
}

namespace _details
{
// Appends a bare value in its JSON form: numbers and booleans as their text, texts quoted, a chain
// as its object, a Json writer's text as it is.
template <typename V, typename D> void _AppendJsonValueToString(const V& value, D& dest)
{
    if constexpr(std::is_same_v<V, Json>)
        dest += String_Ref(value);
    else if constexpr(JsonChain<V>)
        dest += value;
    else
    {
        static const _JTag _t("_");
        auto term = (_t = value);
        dest += _JValuePart<decltype(term)>{term};
    }
}
} // namespace _details

template <typename T> void _JArray::Append(const T& value)
{
    static const _JTag tag("_");
    auto term = (tag = value);
    _details::_JValuePart<decltype(term)> element{term};
    uint64_t comma = _text.GetLength() > 1 ? 1 : 0;
    if(_text.GetLength() + comma + element.GetLength() > 1023)
        return;
    // Both fit: measured above.
    if(comma)
        (void)(_text += ',');
    (void)(_text += element);
}

template <typename V> void Json::Object(const V& value) { _details::_AppendJsonValueToString(value, *this); }

template <typename CHAIN>
    requires _details::JsonChain<CHAIN>
Json& Json::MergeObject(const CHAIN& chain)
{
    _MergingObject scope(*this);
    *this += chain;
    return *this;
}

template <typename V> Json& Json::AppendKey(const String_Ref& key, const V& value)
{
    _AppendingKeyedValue scope(*this, key);
    _details::_AppendJsonValueToString(value, *this);
    return *this;
}

template <typename V> Json& Json::AppendElement(const V& value)
{
    _AppendingElement scope(*this);
    _details::_AppendJsonValueToString(value, *this);
    return *this;
}

template <typename CHAIN>
    requires _details::JsonChain<CHAIN>
Json& Json::operator<<(const CHAIN& chain)
{
    if(NotEmpty() && Last() == '}')
        return MergeObject(chain);
    return AppendElement(chain);
}

inline Json& Json::MergeArray(const JsonArray& array)
{
    _AppendingArray scope(*this);
    *this += array.GetString();
    return *this;
}

inline Json& Json::Number(unsigned long long value)
{
    *this += tos::S_<1, 21>(value);
    return *this;
}
} // namespace rt
