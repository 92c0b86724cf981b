#include "Nubo/core/rt/string.h"

#include "Nubo/core/rt/mem_alloc.h"

namespace rt
{
String::String(String&& other) noexcept : String_Ref(other), _cap(other._cap)
{
    other._p = nullptr, other._len = 0, other._cap = 0;
}

String::~String()
{
    _details::Free32AL(Begin());
    _p = nullptr;
}

String& String::operator=(String&& other) noexcept
{
    if(this != &other)
    {
        _details::Free32AL(Begin());
        _p = other._p, _len = other._len, _cap = other._cap;
        other._p = nullptr, other._len = 0, other._cap = 0;
    }
    return *this;
}

String& String::operator=(const String_Ref& text)
{
    if(text.IsEmpty())
    {
        if(_len)
            Begin()[0] = '\0', _len = 0;
        return *this;
    }
    uint64_t n = text.GetLength();
    if(n > _cap)
    {
        // The new block is filled before the old one goes, so a view of our own text stays valid.
        char* block = static_cast<char*>(_details::Malloc32AL(n + 1));
        if(!block)
            return *this;
        std::memcpy(block, text.Begin(), n);
        _details::Free32AL(Begin());
        _p = block, _cap = n;
    }
    else
        std::memmove(Begin(), text.Begin(), n);
    _len = n;
    Begin()[n] = '\0';
    return *this;
}

bool String::_ChangeLength(uint64_t len)
{
    if(len <= _cap)
    {
        _len = len;
        return true;
    }
    uint64_t cap = len > 16 ? len : 16;
    if(cap < _cap * 2)
        cap = _cap * 2;
    if(cap > _details::GUARDED_BLOCK_MAX - 1)
    {
        if(IsMemoryExceptionEnabledInThread())
            throw std::bad_alloc();
        return false;
    }
    char* block = static_cast<char*>(_details::Malloc32AL(cap + 1));
    if(!block)
        return false;
    if(_len)
        std::memcpy(block, _p, _len);
    _details::Free32AL(Begin());
    _p = block, _cap = cap, _len = len;
    return true;
}

bool String::SetLength(uint64_t len)
{
    if(len == 0)
    {
        if(_len)
            Begin()[0] = '\0', _len = 0;
        return true;
    }
    if(!_ChangeLength(len))
        return false;
    Begin()[len] = '\0';
    return true;
}

bool String::EndClosure(char c)
{
    if(_len)
    {
        char& last = Begin()[_len - 1];
        if(last == ',' || last == '.' || last == ';')
        {
            last = c;
            return true;
        }
    }
    uint64_t at = _len;
    if(SetLength(at + 1))
        Begin()[at] = c;
    return false;
}
} // namespace rt
