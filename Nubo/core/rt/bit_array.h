#pragma once
// The storage of a growable bit array: a bit count and the 32-bit words that hold the bits.
#include "Nubo/core/rt/buffer.h"

#include <cstdint>

namespace rt
{
namespace _details
{
class BooleanArrayStg
{
public:
    uint32_t GetBitSize() const { return _bits; }
    uint32_t GetWordCount() const { return _word_count; }
    const uint32_t* Words() const { return _words.Begin(); }
    uint32_t* Words() { return _words.Begin(); }

    // Sizes the array to bits bits. With keep, the existing words keep their values and added words
    // are unset; without it the words are sized anew. The bits of the last word beyond the size are
    // cleared. When the words cannot grow, the array stays as it was (keep) or becomes empty.
    void SetBitSize(uint32_t bits, bool keep)
    {
        uint32_t words = uint32_t((uint64_t(bits) + 31) / 32);
        bool sized = keep ? _words.ChangeSize(words) : _words.SetSizeWith(words);
        if(!sized)
        {
            if(!keep)
                _bits = _word_count = 0;
            return;
        }
        _bits = bits, _word_count = words;
        if(words)
        {
            unsigned shift = (0u - bits) % 32;
            _words[words - 1] = uint32_t(_words[words - 1] << shift) >> shift;
        }
    }

private:
    uint32_t _bits = 0;
    uint32_t _word_count = 0;
    BufferOpBase<BufStgAdjustable<uint32_t, uint64_t>> _words;
};
} // namespace _details
} // namespace rt
