#pragma once
// jxq::DhtPreparedQuery<CAPACITY>: a query composed once and sent many times, whose 8 bytes after
// the kind byte of its transaction identifier (token, index, tick) the tick thread rewrites in
// place while other threads send it. The bytes are atomic words under a sequence counter, so a
// sender's copy is never half rewritten, whatever the identifier's alignment.
// Threads: Set and Patch from one writer at a time; CopyTo from any thread.
// On failure: Set refuses (false) a message longer than CAPACITY.
#include <atomic>
#include <cstdint>
#include <cstring>

namespace jxq
{
template <uint32_t CAPACITY> class DhtPreparedQuery
{
    static constexpr uint32_t WORDS = (CAPACITY + 7) / 8;
    std::atomic<uint32_t> _sequence{0}; // odd while a writer is at work
    std::atomic<uint32_t> _length{0};
    std::atomic<uint64_t> _words[WORDS] = {};
    uint32_t _patch_at = 0; // the writer's own

public:
    static constexpr uint32_t MAX_LENGTH = CAPACITY;

    // The whole message, and where the 8 patched bytes start in it.
    bool Set(const uint8_t* message, uint32_t length, uint32_t patch_at)
    {
        if(length > CAPACITY || patch_at + 8 > length)
            return false;
        uint64_t words[WORDS] = {};
        std::memcpy(words, message, length);
        _Write(
            [&]
            {
                for(uint32_t i = 0; i < WORDS; i++)
                    _words[i].store(words[i], std::memory_order_relaxed);
                _length.store(length, std::memory_order_relaxed);
            });
        _patch_at = patch_at;
        return true;
    }

    void Patch(const uint8_t tail[8])
    {
        const uint32_t first = _patch_at / 8, shift = _patch_at % 8;
        uint64_t words[2] = {_words[first].load(std::memory_order_relaxed),
                             shift ? _words[first + 1].load(std::memory_order_relaxed) : 0};
        std::memcpy(reinterpret_cast<uint8_t*>(words) + shift, tail, 8);
        _Write(
            [&]
            {
                _words[first].store(words[0], std::memory_order_relaxed);
                if(shift)
                    _words[first + 1].store(words[1], std::memory_order_relaxed);
            });
    }

    // Copies the message as one consistent whole into out (CAPACITY bytes); its length, 0 before
    // the first Set.
    uint32_t CopyTo(uint8_t* out) const
    {
        uint64_t words[WORDS];
        for(;;)
        {
            uint32_t before = _sequence.load(std::memory_order_acquire);
            if(before & 1)
                continue;
            uint32_t length = _length.load(std::memory_order_relaxed);
            for(uint32_t i = 0; i < (length + 7) / 8; i++)
                words[i] = _words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if(_sequence.load(std::memory_order_relaxed) == before)
            {
                std::memcpy(out, words, length);
                return length;
            }
        }
    }

private:
    template <typename F> void _Write(F&& write)
    {
        uint32_t s = _sequence.load(std::memory_order_relaxed);
        _sequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        write();
        _sequence.store(s + 2, std::memory_order_release);
    }
};
} // namespace jxq
