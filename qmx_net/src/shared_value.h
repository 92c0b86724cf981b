#pragma once
// jxq::_details::SharedValue<T>: a small plain value (an endpoint, an address) that one thread
// writes now and then while any thread reads it, without a lock: a reader never sees half of one
// write. The value lives in atomic words behind a sequence count; a reader that overlaps a write
// reads again.
//
// Threads: one writer at a time (the owner serialises writes); readers from any thread.
// On failure: nothing fails; a reader that keeps meeting writes keeps reading.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace jxq
{
namespace _details
{
template <typename T> class SharedValue
{
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr size_t WORDS = (sizeof(T) + 7) / 8;

    std::atomic<uint32_t> _sequence{0}; // odd while a write is under way
    std::atomic<uint64_t> _words[WORDS] = {};

public:
    SharedValue() = default;
    explicit SharedValue(const T& v) { Store(v); }

    T Load() const
    {
        uint64_t words[WORDS];
        for(;;)
        {
            uint32_t before = _sequence.load(std::memory_order_acquire);
            for(size_t i = 0; i < WORDS; i++)
                words[i] = _words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if(!(before & 1) && _sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        T v;
        std::memcpy(&v, words, sizeof(T));
        return v;
    }

    void Store(const T& v)
    {
        uint64_t words[WORDS] = {};
        std::memcpy(words, &v, sizeof(T));
        uint32_t s = _sequence.load(std::memory_order_relaxed);
        _sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for(size_t i = 0; i < WORDS; i++)
            _words[i].store(words[i], std::memory_order_relaxed);
        _sequence.store(s + 2, std::memory_order_release);
    }
};
} // namespace _details
} // namespace jxq
