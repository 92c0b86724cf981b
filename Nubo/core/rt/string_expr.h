#pragma once
//     rt::String path;
//     path = rt::String_Ref(folder) + '/' + id + ".json"; // one block of the final length
//     uint64_t n = (rt::String_Ref("v") + 2).GetLength();  // 2, and nothing allocated
//
// Concatenation expressions: each `+` builds a node that holds its operands (texts as views,
// integers and characters as they are, floats formatted, JSON object terms by value, a node on the
// left as its own operands). A consumer measures the whole once with GetLength() and lets it write
// itself with CopyTo(); nothing is allocated until then. Expressions nest to the left and never
// outlive the statement whose operands they view.
//
// Threads: an expression belongs to the statement, and so to the thread, that builds it.
// On failure: GetSafeString hands out _ExprTextUnavailable when the copy cannot get its block, unless
// the calling thread has turned memory exceptions on, which makes it throw std::bad_alloc instead.
#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/number_format.h"
#include "Nubo/core/rt/string_term.h"

namespace rt
{
template <typename L, typename R> class _SE;

namespace _details
{
// Numbers and characters an expression takes; double never stands in one.
template <typename T>
concept ExprNumber = std::same_as<T, char> || std::same_as<T, int> || std::same_as<T, unsigned int> ||
                     std::same_as<T, long> || std::same_as<T, unsigned long> || std::same_as<T, long long> ||
                     std::same_as<T, unsigned long long> || std::same_as<T, float>;

template <typename T>
concept ExprOperand = ExprNumber<T> || ViewTerm<T> || ObjectTerm<T>;

// At least one operand of `+` must be one of ours, so built-in arithmetic is left alone.
template <typename T>
concept OwnTerm = std::is_base_of_v<String_Ref, T> || ObjectTerm<T>;

// A character operand, held in a whole word (see IntegerTerm).
struct ExprChar
{
    uint64_t _c;
    ExprChar(char c) : _c(uint8_t(c)) {}
    uint64_t GetLength() const { return 1; }
    uint64_t CopyTo(char* out) const { return out[0] = char(_c), 1; }
};

// A float operand's text, two decimals (ftoa's room).
struct ExprFloat : FixedText<15>
{
    ExprFloat(float x) { _len = uint8_t(string_ops::ftoa<float>(x, _text, 2)); }
};

// What an operand is held as inside a node (number_format.h): integers as they are, at 64 bits
// unless they are 32-bit ones.
template <typename T>
using ExprNumberTerm = std::conditional_t<
    std::same_as<T, char>, ExprChar,
    std::conditional_t<
        std::same_as<T, float>, ExprFloat,
        std::conditional_t<std::same_as<T, int> || std::same_as<T, unsigned int>, IntegerTerm<T>,
                           std::conditional_t<std::is_signed_v<T>, IntegerTerm<long long>,
                                              IntegerTerm<unsigned long long>>>>>;
template <typename T>
using ExprStored =
    std::conditional_t<ExprNumber<T>, ExprNumberTerm<T>, std::conditional_t<ViewTerm<T>, String_Ref, T>>;

// The two operands of a node side by side, which is all the node above keeps of it: trivially
// copied, so that building an expression copies no more than its operands.
template <typename L, typename R> struct ExprPair
{
    L _left;
    R _right;

    uint64_t GetLength() const { return TermLength(_left) + TermLength(_right); }
    uint64_t CopyTo(char* out) const
    {
        uint64_t k = TermCopy(_left, out);
        return k + TermCopy(_right, out + k);
    }
};

template <typename L, typename R> class String_AddExpr
{
protected:
    mutable char* _safe_string = nullptr; // the NUL-terminated copy made by GetSafeString
    mutable int64_t _len = -1;            // negative until measured

public:
    ExprPair<L, R> _pair;

    // The operands are stored straight into the node, without a temporary of their stored kind.
    template <typename A, typename B> String_AddExpr(const A& left, const B& right) : _pair{L(left), R(right)}
    {
    }
    // A copy keeps the measured length but never shares the materialised text.
    String_AddExpr(const String_AddExpr& x) : _len(x._len), _pair(x._pair) {}
    String_AddExpr& operator=(const String_AddExpr&) = delete;
    ~String_AddExpr()
    {
        if(_safe_string)
            Free32AL(_safe_string);
    }

    uint64_t GetLength() const
    {
        if(_len < 0)
            _len = int64_t(_pair.GetLength());
        return uint64_t(_len);
    }

    uint64_t CopyTo(char* out) const { return _pair.CopyTo(out); }

    // The whole text, NUL-terminated, made once and owned by the node. When no block can be had
    // (memory-exception switch off) it is _ExprTextUnavailable and the node stays unmaterialised.
    const char* GetSafeString() const
    {
        if(!_safe_string)
        {
            uint64_t n = GetLength();
            auto* block = static_cast<char*>(Malloc32AL(n + 1));
            if(!block)
                return _ExprTextUnavailable;
            CopyTo(block);
            block[n] = '\0';
            _safe_string = block;
        }
        return _safe_string;
    }
};
} // namespace _details

template <typename L, typename R> class _SE : public _details::String_AddExpr<L, R>
{
public:
    using _details::String_AddExpr<L, R>::String_AddExpr;
};

template <typename A, typename B>
    requires _details::ExprOperand<A> && _details::ExprOperand<B> &&
             (_details::OwnTerm<A> || _details::OwnTerm<B>)
_SE<_details::ExprStored<A>, _details::ExprStored<B>> operator+(const A& a, const B& b)
{
    return _SE<_details::ExprStored<A>, _details::ExprStored<B>>(a, b);
}

// A node on the left is kept as its operands.
template <typename L, typename R, typename B>
    requires _details::ExprOperand<B>
_SE<_details::ExprPair<L, R>, _details::ExprStored<B>> operator+(const _SE<L, R>& a, const B& b)
{
    return _SE<_details::ExprPair<L, R>, _details::ExprStored<B>>(a._pair, b);
}
} // namespace rt
