#pragma once
// rt::String_Ref: the non-owning view in which text is passed around (pointer and length, not
// NUL-terminated). Its read-only operations live in rt::String_Base, shared with rt::String.
//
// Threads: a view owns nothing and takes no lock; any number of threads may read through views of
// one text while none changes it, and the text must outlive every view of it.
// On failure: none of its own; SubStr past the end gives the null view.
#include "Nubo/core/rt/string_compare.h"
#include "Nubo/core/rt/string_number_parse.h"
#include "Nubo/core/rt/string_path.h"
#include "Nubo/core/rt/string_readers.h"
#include "Nubo/core/rt/string_split.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>

namespace rt
{
namespace _details
{
// Pointer and length, the layout shared by the view and the leading fields of rt::String.
template <typename CHAR> struct _StringPtrStore
{
    CHAR* _p = nullptr;
    uint64_t _len = 0;
};
} // namespace _details

// The read-only text operations come from one mixin per kind of operation.
template <typename STORE, typename REF>
class String_Base : public STORE,
                    public _details::StringCompareOps<String_Base<STORE, REF>, REF>,
                    public _details::StringReaderOps<String_Base<STORE, REF>, REF>,
                    public _details::StringSplitOps<String_Base<STORE, REF>, REF>,
                    public _details::StringPathOps<String_Base<STORE, REF>, REF>,
                    public _details::StringNumberOps<String_Base<STORE, REF>, REF>
{
public:
    const char* Begin() const { return this->_p; }
    const char* End() const { return this->_p + this->_len; }
    uint64_t GetLength() const { return this->_len; }
    bool IsEmpty() const { return this->_len == 0; }
    bool NotEmpty() const { return this->_len != 0; }
    char operator[](uint64_t i) const { return this->_p[i]; }
    char Last() const { return this->_len ? this->_p[this->_len - 1] : '\0'; }
    // Bytes [from, from + len) clamped to the text.
    REF SubStr(uint64_t from, uint64_t len = UINT64_MAX) const
    {
        if(from >= this->_len)
            return REF();
        return REF(this->_p + from, len < this->_len - from ? len : this->_len - from);
    }
};

class String_Ref : public String_Base<_details::_StringPtrStore<const char>, String_Ref>
{
public:
    String_Ref() = default;
    // A template, so that a literal 0 length is not taken for a null end pointer.
    template <typename LEN>
        requires std::is_integral_v<LEN>
    String_Ref(const char* p, LEN len)
    {
        _p = p, _len = uint64_t(len);
    }
    String_Ref(const char* begin, const char* end)
    {
        if(end)
            _p = begin, _len = uint64_t(end - begin);
        else if(begin)
            _p = begin, _len = std::strlen(begin);
    }
    String_Ref(const char* text)
    {
        if(text)
            _p = text, _len = std::strlen(text);
    }
    String_Ref(const std::string& s)
    {
        if(!s.empty())
            _p = s.data(), _len = s.size();
    }
    static const String_Ref& EmptyString();
};
static_assert(sizeof(String_Ref) == 16, "the operation mixins must add no field");

template <typename STORE, typename REF>
std::ostream& operator<<(std::ostream& out, const String_Base<STORE, REF>& text)
{
    if(text.GetLength())
        out.write(text.Begin(), std::streamsize(text.GetLength()));
    return out;
}
} // namespace rt
