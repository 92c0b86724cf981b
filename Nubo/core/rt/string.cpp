/*
 * Manages the buffer of a String: moves hand it over, while growth fills a new block from
 * _NewBlock before _Replace frees the old one, so a failed allocation leaves the text intact. The
 * length stays within _cap, and the block holds one byte more for the NUL.
 */
#include "Nubo/core/rt/string.h"

#include "Nubo/core/rt/mem_alloc.h"

namespace rt
{
String::String(String&& other) noexcept : String_Ref(other), _cap(other._cap)
{
    // Emptied so that the source's destructor does not free the block now owned here.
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

char* String::_NewBlock(uint64_t capacity)
{
    // Strictly below the limit, so that the block with its NUL still fits in GUARDED_BLOCK_MAX.
    if(capacity >= _details::GUARDED_BLOCK_MAX)
    {
        if(IsMemoryExceptionEnabledInThread())
            throw std::bad_alloc();
        return nullptr;
    }
    return static_cast<char*>(_details::Malloc32AL(capacity + 1));
}

void String::_Replace(char* block, uint64_t capacity)
{
    _details::Free32AL(Begin());
    _p = block, _cap = capacity;
}

void String::_Empty()
{
    // A string of length zero may have no buffer to write to.
    if(_len)
        Begin()[0] = '\0', _len = 0;
}

String& String::operator=(const String_Ref& text)
{
    if(text.IsEmpty())
    {
        _Empty();
        return *this;
    }
    uint64_t n = text.GetLength();
    // When the capacity suffices, the buffer is reused; text may overlap it, hence memmove.
    if(n > _cap)
    {
        // The new block is filled before the old one goes, so a view of our own text stays valid.
        char* block = _NewBlock(n);
        if(!block)
            return *this;
        std::memcpy(block, text.Begin(), n);
        _Replace(block, n);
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
    // From capacity 16, length 17 gives 32 and length 40 gives 40; an empty string asked for 5
    // gets 16.
    uint64_t cap = len > 16 ? len : 16;
    if(cap < _cap * 2)
        cap = _cap * 2;
    char* block = _NewBlock(cap);
    if(!block)
        return false;
    if(_len)
        std::memcpy(block, _p, _len);
    _Replace(block, cap);
    _len = len;
    return true;
}

bool String::SetLength(uint64_t len)
{
    // Handled apart because a string without a buffer would pass _ChangeLength(0) and then write
    // its NUL through null.
    if(len == 0)
    {
        _Empty();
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
    // Saved first, since SetLength changes _len.
    uint64_t at = _len;
    if(SetLength(at + 1))
        Begin()[at] = c;
    return false;
}
} // namespace rt
