#include "qmx_net/src/mrc/mnemonic.h"

#include "qmx_net/src/mrc/mnemonic_word_text.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace jxq
{
namespace _details
{
rt::String_Ref g_MnemonicDict[MNEMONIC_DICT_SIZE];
} // namespace _details

namespace
{
using _details::g_MnemonicDict;
using _details::MNEMONIC_DICT_SIZE;

constexpr uint32_t BITS_PER_WORD = 12;
constexpr uint32_t PREFIX_LEN = 4; // every word is at least this long, and its first four are its own

// Each word's first four letters as one big-endian number: as the words are sorted and no two
// share those letters, the numbers rise strictly, and one search over 16 KiB finds the only word a
// token can be.
uint32_t g_prefix_keys[MNEMONIC_DICT_SIZE];

uint32_t _PrefixKey(const char* p)
{
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 |
           uint8_t(p[3]);
}

// Fills the dictionary from the program text when the library starts.
struct DictionaryFill
{
    DictionaryFill()
    {
        const char* p = _details::MNEMONIC_WORD_TEXT;
        for(uint32_t i = 0; i < MNEMONIC_DICT_SIZE && *p; i++)
        {
            const char* end = std::strchr(p, ' ');
            g_MnemonicDict[i] = rt::String_Ref(p, end);
            g_prefix_keys[i] = _PrefixKey(p);
            p = end + 1;
        }
    }
} g_dictionary_fill;

uint32_t _WordCount(uint32_t bytes) { return (8 * uint64_t(bytes) + BITS_PER_WORD - 1) / BITS_PER_WORD; }

// Stream bits 12k to 12k + 11; bytes past the count read as zero.
uint32_t _IndexAt(const uint8_t* bytes, uint32_t count, uint32_t k)
{
    uint64_t bit = uint64_t(BITS_PER_WORD) * k, at = bit / 8;
    uint32_t pair = bytes[at] | (at + 1 < count ? uint32_t(bytes[at + 1]) << 8 : 0);
    return (pair >> (bit % 8)) & (MNEMONIC_DICT_SIZE - 1);
}

// The index of the word the token is, or -1.
int _Find(const char* token, uint64_t len)
{
    if(len < PREFIX_LEN)
        return -1;
    const uint32_t* end = g_prefix_keys + MNEMONIC_DICT_SIZE;
    const uint32_t* at =
        std::lower_bound(static_cast<const uint32_t*>(g_prefix_keys), end, _PrefixKey(token));
    if(at == end)
        return -1;
    int i = int(at - g_prefix_keys);
    const rt::String_Ref& word = g_MnemonicDict[i];
    return word.GetLength() == len && std::memcmp(word.Begin(), token, len) == 0 ? i : -1;
}

bool _IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Byte order, a prefix before the longer text.
bool _Less(const rt::String_Ref& a, const rt::String_Ref& b)
{
    uint64_t n = std::min(a.GetLength(), b.GetLength());
    int c = n ? std::memcmp(a.Begin(), b.Begin(), n) : 0;
    return c < 0 || (c == 0 && a.GetLength() < b.GetLength());
}

// Decodes into the working buffer (zeroed, count + 2 bytes); false as the decoder answers.
bool _DecodeInto(const rt::String_Ref& text, uint8_t* work, uint32_t count)
{
    uint32_t needed = _WordCount(count), placed = 0;
    const char *p = text.Begin(), *end = text.End();
    while(placed < needed)
    {
        while(p < end && _IsSeparator(*p))
            p++;
        if(p == end)
            return false;
        const char* token = p;
        while(p < end && !_IsSeparator(*p))
            p++;
        int index = _Find(token, uint64_t(p - token));
        if(index < 0)
            return false;
        uint64_t bit = uint64_t(BITS_PER_WORD) * placed++, at = bit / 8;
        uint32_t shifted = uint32_t(index) << (bit % 8);
        work[at] |= uint8_t(shifted);
        work[at + 1] |= uint8_t(shifted >> 8);
    }
    return true;
}
} // namespace

bool MnemonicEncode(const void* bytes, uint32_t count, rt::String& out)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    uint32_t words = _WordCount(count);
    uint64_t len = 0;
    for(uint32_t k = 0; k < words; k++)
        len += g_MnemonicDict[_IndexAt(b, count, k)].GetLength() + 1;
    out.SetLength(0); // so that growing copies nothing
    if(len == 0 || !out.SetLength(len))
        return true; // out of memory leaves the empty text

    char* w = out.Begin();
    for(uint32_t k = 0; k < words; k++)
    {
        const rt::String_Ref& word = g_MnemonicDict[_IndexAt(b, count, k)];
        std::memcpy(w, word.Begin(), word.GetLength());
        w += word.GetLength();
        *w++ = ' ';
    }
    return true;
}

bool MnemonicDecode(const rt::String_Ref& text, void* bytes, uint32_t count)
{
    if(count == 0)
        return true;
    constexpr uint32_t ON_STACK = 64;
    uint8_t stack[ON_STACK + 2] = {};
    std::vector<uint8_t> heap;
    uint8_t* work = stack;
    if(count > ON_STACK)
        heap.assign(uint64_t(count) + 2, 0), work = heap.data();
    if(!_DecodeInto(text, work, count))
        return false;
    std::memcpy(bytes, work, count);
    return true;
}

uint32_t MnemonicAutoComplete(const rt::String_Ref& prefix, rt::String_Ref* out, uint32_t capacity)
{
    const rt::String_Ref* end = g_MnemonicDict + MNEMONIC_DICT_SIZE;
    const rt::String_Ref* at =
        std::lower_bound(static_cast<const rt::String_Ref*>(g_MnemonicDict), end, prefix, _Less);
    uint32_t n = 0;
    for(; at != end && n < capacity; at++, n++)
    {
        if(at->GetLength() < prefix.GetLength() ||
           (prefix.NotEmpty() && std::memcmp(at->Begin(), prefix.Begin(), prefix.GetLength()) != 0))
            break;
        out[n] = *at;
    }
    return n;
}
} // namespace jxq
