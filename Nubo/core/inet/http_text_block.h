#pragma once
// inet::HttpTextBlock: composes the header block (or the short page) of an HTTP answer. It fills an
// inline buffer of INLINE bytes and moves to the heap when the text grows past it, so a long MIME
// type or many extra header lines are never cut.
//
// Threads: one thread per block.
// On failure: when the heap cannot give the room, IsComplete() answers false and the text must
// not be sent.
#include "Nubo/core/rt/buffer.h"
#include "Nubo/core/rt/number_format.h"
#include "Nubo/core/rt/string_ref.h"

#include <cstdint>
#include <cstring>

namespace inet
{
template <uint32_t INLINE> class HttpTextBlock
{
    rt::BufferOpBase<rt::_details::BufStgEmbeddable<INLINE, char, uint32_t>> _text;
    bool _complete = true;

    char* _Room(uint32_t n)
    {
        if(!_text._expand_entries(n))
        {
            _complete = false;
            return nullptr;
        }
        return _text.End() - n;
    }

public:
    HttpTextBlock& operator<<(const rt::String_Ref& text)
    {
        if(text.IsEmpty())
            return *this;
        if(char* at = _Room(uint32_t(text.GetLength())))
            std::memcpy(at, text.Begin(), text.GetLength());
        return *this;
    }
    HttpTextBlock& operator<<(unsigned long long value)
    {
        char digits[24];
        return *this << rt::String_Ref(digits, rt::_details::string_ops::_digits::Write(digits, value));
    }
    HttpTextBlock& operator<<(long long value)
    {
        char digits[24];
        return *this << rt::String_Ref(digits, rt::_details::string_ops::itoa(value, digits));
    }
    HttpTextBlock& operator<<(unsigned int value) { return *this << (unsigned long long)value; }
    HttpTextBlock& operator<<(int value) { return *this << (long long)value; }

    bool IsComplete() const { return _complete; }
    const char* Begin() const { return _text.Begin(); }
    uint32_t GetLength() const { return _text.GetSize(); }
};
} // namespace inet
