#pragma once
// rt::TopWeightedValues<T, N, W>: the N heaviest distinct values of a stream of weighted samples,
// in fixed memory, each with its number of samples and summed weight, kept sorted heaviest first
// (between equal weights, the entry that reached the weight first stays in front). Used for votes
// such as the node's external address as peers report it. An entry of weight 0 is free. The
// holder serialises the samples and may lower counts and weights directly. B is false in every
// use and changes nothing.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace rt
{
template <typename T, int N, typename W = int, bool B = false> class TopWeightedValues
{
    static_assert(N >= 1 && std::is_trivially_copyable_v<T>);
    static_assert(std::is_same_v<W, int> || std::is_same_v<W, double>);

public:
    struct Entry
    {
        T Val;
        uint32_t Count;
        W Wei;
    };
    Entry entries[N] = {}; // heaviest first

    static constexpr uint32_t COUNT_LIMIT = 0xDFFFFFF9;
    static constexpr W WEIGHT_LIMIT = std::is_same_v<W, int> ? W(0x6FFFFFF9) : W(1.5729814930045262e308);

    // 2 when the value is in the first entry afterwards, 1 when it is held further down, 0 when it
    // was not held and no entry was free (it may still have replaced the lightest entry).
    int Sample(const T& value, W weight)
    {
        int r = _Match(value, weight);
        if(r == 0 && weight > entries[N - 1].Wei)
            _ReplaceLightest(value, weight);
        if(r == 2 && (entries[0].Count > COUNT_LIMIT || entries[0].Wei > WEIGHT_LIMIT))
            _HalveAll();
        return r;
    }

    // Position of the value counted from 0 at the heaviest, searching up to the first entry with
    // no sample; -1 when absent.
    int FindValue(const T& value) const
    {
        for(int i = 0; i < N && entries[i].Count; i++)
            if(_Equal(entries[i].Val, value))
                return i;
        return -1;
    }

    // The number of occupied entries: the leading ones with samples.
    int GetSize() const
    {
        int n = 0;
        while(n < N && entries[n].Count)
            n++;
        return n;
    }

private:
    static bool _Equal(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

    // Adds the sample to the entry holding the value, or to the first free entry, then lets that
    // entry rise past every entry it now strictly outweighs.
    int _Match(const T& value, W weight)
    {
        int i = 0;
        while(!_Equal(entries[i].Val, value) && entries[i].Wei != 0)
            if(++i == N)
                return 0;
        if(!_Equal(entries[i].Val, value))
            entries[i] = Entry{value, 0, 0};
        entries[i].Count++;
        entries[i].Wei += weight;
        for(; i > 0 && entries[i - 1].Wei < entries[i].Wei; i--)
            std::swap(entries[i - 1], entries[i]);
        return i == 0 ? 2 : 1;
    }

    // The lightest entry is dropped; the new value lands in front of every lighter entry.
    void _ReplaceLightest(const T& value, W weight)
    {
        int pos = N - 1;
        for(; pos > 0 && entries[pos - 1].Wei < weight; pos--)
            entries[pos] = entries[pos - 1];
        entries[pos] = Entry{value, 1, weight};
    }

    void _HalveAll()
    {
        for(Entry& e : entries)
        {
            e.Count >>= 1;
            if constexpr(std::is_same_v<W, int>)
                e.Wei /= 2;
            else
                e.Wei *= 0.5;
        }
    }
};
} // namespace rt
