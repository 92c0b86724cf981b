#pragma once
// rt::EnumStringify: the text of an enumeration value for log lines and reports, its
// enumerator's name from the enumeration's name table or else its decimal number. The text is
// built in the object's own buffer and read as a view.
#include "Nubo/core/rt/number_format.h"
#include "Nubo/core/rt/string_ref.h"

#include <cstring>
#include <type_traits>

namespace rt
{
namespace _details
{
// The name table of an enumeration, declared beside the enumeration: a specialisation with
// `static bool _Iterate(visitor)`, which calls visitor(value, name) for each entry in order and
// stops at the first entry for which it answers true. EnumNameTable makes one from an array.
template <typename T> struct _EnumStringify;

template <typename T> struct EnumName
{
    T value;
    const char* name;
};

template <typename T, const auto& NAMES> struct EnumNameTable
{
    template <typename V> static bool _Iterate(V&& visit)
    {
        for(const EnumName<T>& entry : NAMES)
            if(visit(entry.value, String_Ref(entry.name)))
                return true;
        return false;
    }
};
} // namespace _details

class EnumStringify : public String_Ref
{
    static constexpr uint64_t CAPACITY = 319; // characters before the NUL
    char _buffer[CAPACITY + 1];

public:
    template <typename T>
        requires std::is_enum_v<T>
    explicit EnumStringify(T value)
    {
        _p = _buffer, _len = 0, _buffer[0] = '\0';
        bool named = _details::_EnumStringify<T>::_Iterate(
            [&](T entry, const String_Ref& name)
            {
                if(entry != value)
                    return false;
                _Append(name);
                return true;
            });
        if(!named)
        {
            // An 8-bit enumeration widens without sign; a 32-bit one with the top bit set is negative.
            char number[12];
            int n = _details::string_ops::itoa(int(std::underlying_type_t<T>(value)), number);
            _Append(String_Ref(number, n));
        }
    }
    EnumStringify(const EnumStringify& other) : String_Ref(_buffer, other._len)
    {
        std::memcpy(_buffer, other._buffer, other._len + 1);
    }
    EnumStringify& operator=(const EnumStringify&) = delete;

private:
    // An item that would pass the capacity is left out.
    void _Append(const String_Ref& item)
    {
        if(_len + item.GetLength() > CAPACITY)
            return;
        std::memcpy(_buffer + _len, item.Begin(), item.GetLength());
        _len += item.GetLength();
        _buffer[_len] = '\0';
    }
};
} // namespace rt
