#include "Nubo/core/rt/json_bracket_end.h"
#include "Nubo/core/rt/json_reader.h"
#include "Nubo/core/rt/json_view_load.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rt::_details
{
namespace
{
bool IsQuote(char c) { return c == '"' || c == '\''; }

// What a bracket scan must stop at.
struct BracketScanSet
{
    bool has[256] = {};
    constexpr BracketScanSet()
    {
        for(char c : {'{', '}', '[', ']', '"', '\'', '<'})
            has[uint8_t(c)] = true;
    }
    bool operator()(char c) const { return has[uint8_t(c)]; }
};
constexpr BracketScanSet kBracketScan;

// The bracket scan from p with the given depth, byte by byte: counts the brackets of the value's
// own kind, skips quoted strings and length-prefixed values.
const char* ByteBracketEnd(const char* p, const char* end, char open, char close, int64_t depth)
{
    while(p < end)
    {
        while(p < end && !kBracketScan(*p))
            p++;
        if(p >= end)
            break;
        char c = *p;
        if(c == open)
            depth++;
        else if(c == close)
        {
            if(--depth == 0)
                return p + 1;
        }
        else if(IsQuote(c))
        {
            p = JsonObject::_seek_char_escape(p + 1, end, c);
            if(p >= end)
                return nullptr;
        }
        else if(c == '<')
        {
            p = JsonObject::_seek_json_object_closure(p, end);
            if(!p)
                return nullptr;
            continue;
        }
        p++;
    }
    return nullptr;
}

#if defined(__x86_64__)
// Skipping large values is most of a lookup, so plain JSON is scanned 64 bytes at a time: bit
// masks of the block's quotes, backslashes and brackets give the bytes inside double-quoted
// strings at once, and only brackets outside them are counted. A block holding what this does not
// model (a single quote or '<' outside a string, an escaped quote outside one) is handed to the
// byte-by-byte scan, which goes on to the value's end.
#define QUORVEL_AVX2 __attribute__((target("avx2,pclmul,popcnt,bmi")))

QUORVEL_AVX2 QUORVEL_VIEW_LOAD __m256i ViewLoad32(const char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

struct BlockMasks
{
    uint64_t quote = 0, backslash = 0, open = 0, close = 0, other = 0;
};

// Whether the next block starts inside a double-quoted string, and right after a backslash that
// escapes its first byte.
struct StringCarry
{
    bool in_string = false, escaped = false;
};

// A block's brackets outside strings, and its bytes outside strings that the block scan does not
// model.
struct BlockBrackets
{
    uint64_t opens, closes, unmodelled;
};

// The bytes escaped by a backslash; carry says the block's first byte is, and receives whether
// the next block's first byte is. Blocks hold few backslashes, so they are stepped one by one.
uint64_t EscapedBytes(uint64_t backslash, bool& carry)
{
    uint64_t escaped = carry ? 1 : 0;
    uint64_t pending = backslash & ~escaped;
    carry = false;
    while(pending)
    {
        int i = __builtin_ctzll(pending);
        pending &= pending - 1;
        if(i == 63)
        {
            carry = true;
            break;
        }
        escaped |= 1ull << (i + 1);
        pending &= ~(1ull << (i + 1));
    }
    return escaped;
}

// Bit i set when an odd number of x's bits 0 to i are set.
uint64_t PrefixXorShifts(uint64_t x)
{
    for(int shift = 1; shift < 64; shift *= 2)
        x ^= x << shift;
    return x;
}

// The same, as a carry-less product with all ones.
QUORVEL_AVX2 uint64_t PrefixXorClmul(uint64_t x)
{
    __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(x)), _mm_set1_epi8(char(0xFF)), 0);
    return uint64_t(_mm_cvtsi128_si64(product));
}

// From the masks and the carry to the brackets outside strings.
template <uint64_t (*PREFIX_XOR)(uint64_t)>
[[gnu::always_inline]] inline BlockBrackets Brackets(const BlockMasks& m, StringCarry& carry)
{
    uint64_t quotes_escaped = m.quote & EscapedBytes(m.backslash, carry.escaped);
    uint64_t inside = PREFIX_XOR(m.quote & ~quotes_escaped) ^ (carry.in_string ? ~0ull : 0);
    carry.in_string = inside >> 63;
    return {m.open & ~inside, m.close & ~inside, (m.other | quotes_escaped) & ~inside};
}

uint64_t Mask16(__m128i v, char c)
{
    return uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// Long strings are most of some texts: a block that starts inside one and holds no quote or
// backslash (among the bytes valid marks) changes nothing and is passed once those two masks are
// known, with no brackets.
bool PassedInString(const BlockMasks& m, uint64_t valid, StringCarry& carry)
{
    if(!carry.in_string || ((m.quote | m.backslash) & valid))
        return false;
    carry.escaped = false;
    return true;
}

BlockBrackets ScanSse2(const char* block, char open, char close, uint64_t valid, StringCarry& carry)
{
    BlockMasks m;
    __m128i v[4];
    for(int k = 0; k < 4; k++)
    {
        v[k] = ViewLoad16(block + 16 * k);
        m.quote |= Mask16(v[k], '"') << (16 * k);
        m.backslash |= Mask16(v[k], '\\') << (16 * k);
    }
    if(PassedInString(m, valid, carry))
        return {0, 0, 0};
    for(int k = 0; k < 4; k++)
    {
        m.open |= Mask16(v[k], open) << (16 * k);
        m.close |= Mask16(v[k], close) << (16 * k);
        m.other |= (Mask16(v[k], '\'') | Mask16(v[k], '<')) << (16 * k);
    }
    return Brackets<PrefixXorShifts>(m, carry);
}

QUORVEL_AVX2 uint64_t Mask64(__m256i low, __m256i high, __m256i c)
{
    uint64_t l = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, c)));
    uint64_t h = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, c)));
    return l | h << 32;
}

QUORVEL_AVX2 BlockBrackets ScanAvx2(const char* block, char open, char close, uint64_t valid,
                                    StringCarry& carry)
{
    __m256i low = ViewLoad32(block);
    __m256i high = ViewLoad32(block + 32);
    BlockMasks m;
    m.quote = Mask64(low, high, _mm256_set1_epi8('"'));
    m.backslash = Mask64(low, high, _mm256_set1_epi8('\\'));
    if(PassedInString(m, valid, carry))
        return {0, 0, 0};
    m.open = Mask64(low, high, _mm256_set1_epi8(open));
    m.close = Mask64(low, high, _mm256_set1_epi8(close));
    m.other = Mask64(low, high, _mm256_set1_epi8('\'')) | Mask64(low, high, _mm256_set1_epi8('<'));
    return Brackets<PrefixXorClmul>(m, carry);
}

// Most nested values are short ([0,1], {"n":2}): when the first bytes after the opening bracket
// that valid marks (up to 16) hold no backslash, single quote or '<', the end is looked for there
// first. Null when it is not there.
[[gnu::always_inline]] inline const char* ShortBracketEnd(const char* p, char open, char close,
                                                          uint32_t valid)
{
    __m128i v = ViewLoad16(p);
    __m128i unmodelled = _mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
    if(uint32_t(_mm_movemask_epi8(unmodelled)) & valid)
        return nullptr;
    // Bytes inside strings (a quote's parity up to each byte), then the depth after each byte as a
    // running sum of +1 for an opening and -1 for a closing bracket outside strings: the value
    // ends at the first byte where it comes back to 0, which 16 signed bytes hold.
    __m128i inside = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 1));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 2));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 4));
    inside = _mm_xor_si128(inside, _mm_slli_si128(inside, 8));
    __m128i opens = _mm_andnot_si128(inside, _mm_cmpeq_epi8(v, _mm_set1_epi8(open)));
    __m128i closes = _mm_andnot_si128(inside, _mm_cmpeq_epi8(v, _mm_set1_epi8(close)));
    __m128i change = _mm_sub_epi8(closes, opens);
    change = _mm_add_epi8(change, _mm_slli_si128(change, 1));
    change = _mm_add_epi8(change, _mm_slli_si128(change, 2));
    change = _mm_add_epi8(change, _mm_slli_si128(change, 4));
    change = _mm_add_epi8(change, _mm_slli_si128(change, 8));
    uint32_t ends = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(change, _mm_set1_epi8(-1)))) & valid;
    return ends ? p + __builtin_ctz(ends) + 1 : nullptr;
}

// The index of the close that brings depth to 0 in the block, or -1 with depth carried past it.
template <bool POPCOUNT> [[gnu::always_inline]] inline int EndInBlock(const BlockBrackets& b, int64_t& depth)
{
    if constexpr(POPCOUNT)
    {
        // After the k-th close the depth is depth + (opens before it) - k, so only closes are
        // stepped, and a block with fewer closes than the depth is passed at once.
        int64_t closes = __builtin_popcountll(b.closes);
        if(closes >= depth)
            for(uint64_t c = b.closes, k = uint64_t(1 - depth); c; c &= c - 1, k++)
                if(uint64_t(__builtin_popcountll(b.opens & (c ^ (c - 1)))) == k)
                    return __builtin_ctzll(c);
        depth += __builtin_popcountll(b.opens) - closes;
    }
    else
    {
        // Without a population count (not in the baseline instruction set) every bracket is
        // stepped.
        for(uint64_t brackets = b.opens | b.closes; brackets; brackets &= brackets - 1)
        {
            int i = __builtin_ctzll(brackets);
            depth += (b.opens >> i & 1) ? 1 : -1;
            if(depth == 0)
                return i;
        }
    }
    return -1;
}

template <BlockBrackets (*SCAN)(const char*, char, char, uint64_t, StringCarry&), bool POPCOUNT>
const char* BlockBracketEnd(const char* begin, const char* end)
{
    char open = *begin, close = open == '{' ? '}' : ']';
    int64_t depth = 1;
    StringCarry carry;
    char tail[64];
    for(const char* p = begin + 1; p < end; p += 64)
    {
        const char* block = p;
        // The last block is read where it lies when it may be (json_view_load.h), its bits past
        // the end cleared.
        uint64_t valid = LowBits(end - p);
        if(end - p < 64 && !LoadStaysInPage(p, 64))
        {
            std::memset(tail, 0, sizeof(tail));
            std::memcpy(tail, p, size_t(end - p));
            block = tail;
        }
        StringCarry before = carry;
        BlockBrackets b = SCAN(block, open, close, valid, carry);
        b.opens &= valid, b.closes &= valid, b.unmodelled &= valid;
        if(b.unmodelled)
        {
            if(before.in_string)
            {
                p = JsonObject::_seek_char_escape(p + before.escaped, end, '"');
                if(p >= end)
                    return nullptr;
                p++;
            }
            return ByteBracketEnd(p, end, open, close, depth);
        }
        if(int i = EndInBlock<POPCOUNT>(b, depth); i >= 0)
            return p + i + 1;
    }
    return nullptr;
}

// Each kernel's loop compiled as one function, its block scan inlined, and kept out of the short
// values' path.
[[gnu::flatten, gnu::noinline]] const char* BracketEndSse2(const char* begin, const char* end)
{
    return BlockBracketEnd<ScanSse2, false>(begin, end);
}

[[gnu::flatten, gnu::noinline]] QUORVEL_AVX2 const char* BracketEndAvx2(const char* begin, const char* end)
{
    return BlockBracketEnd<ScanAvx2, true>(begin, end);
}
#endif

BracketKernel Fastest()
{
    for(BracketKernel kernel : {BracketKernel::AVX2, BracketKernel::SSE2})
        if(BracketKernelAvailable(kernel))
            return kernel;
    return BracketKernel::BYTES;
}
} // namespace

bool BracketKernelAvailable(BracketKernel kernel)
{
    switch(kernel)
    {
    case BracketKernel::BYTES: return true;
#if defined(__x86_64__)
    case BracketKernel::SSE2: return true;
    case BracketKernel::AVX2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
#else
    default: return false;
#endif
    }
    return false;
}

const BracketKernel FASTEST_BRACKET_KERNEL = Fastest();

const char* BracketEnd(BracketKernel kernel, const char* begin, const char* end)
{
    switch(kernel)
    {
#if defined(__x86_64__)
    case BracketKernel::AVX2:
    case BracketKernel::SSE2:
    {
        // Most nested values are short, so their end is looked for in 16 bytes first, before the
        // block kernel (and its larger frame) is called.
        char open = *begin, close = open == '{' ? '}' : ']';
        if(end - begin <= 16)
        {
            // A value nested in a short one is walked within its parent's view: the bytes after
            // the view are masked off (or, at a page's end, a copy is read), and the bytes scan
            // answers when the end is not found within it.
            if(end - begin < 2)
                return nullptr;
            const char* from = begin + 1;
            char copy[16] = {};
            if(!LoadStaysInPage(from, 16))
                from = static_cast<const char*>(std::memcpy(copy, from, size_t(end - from)));
            const char* short_end = ShortBracketEnd(from, open, close, uint32_t(LowBits(end - begin - 1)));
            return short_end ? begin + 1 + (short_end - from)
                             : ByteBracketEnd(begin + 1, end, open, close, 1);
        }
        if(const char* short_end = ShortBracketEnd(begin + 1, open, close, 0xFFFF))
            return short_end;
        return kernel == BracketKernel::AVX2 ? BracketEndAvx2(begin, end) : BracketEndSse2(begin, end);
    }
#endif
    default: return ByteBracketEnd(begin + 1, end, *begin, *begin == '{' ? '}' : ']', 1);
    }
}
} // namespace rt::_details
