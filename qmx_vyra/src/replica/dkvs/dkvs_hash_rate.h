#pragma once
// osn::DkvsHashRate: the last 1000 slices of proof of work (start and end in wall-clock
// milliseconds, hashes done), and the rate they give: the hashes of the slices that ended within
// the last 5 seconds, per second.
//
// Threads: one at a time (the owner's work lock).
// On failure: nothing fails.
#include <cstdint>

namespace osn
{
class DkvsHashRate
{
public:
    static constexpr uint32_t SLICES = 1000;
    static constexpr uint64_t WINDOW_MS = 5000;

    void Add(uint64_t start_ms, uint64_t end_ms, uint64_t hashes)
    {
        _slices[_next] = {start_ms, end_ms, hashes};
        _next = (_next + 1) % SLICES;
    }
    // Walks back from the newest slice to the first that ended before the window.
    uint64_t GetRate(uint64_t now_ms) const
    {
        uint64_t sum = 0;
        for(uint32_t i = 1; i <= SLICES; i++)
        {
            const Slice& s = _slices[(_next + SLICES - i) % SLICES];
            if(s.end_ms + WINDOW_MS < now_ms)
                break;
            sum += s.hashes;
        }
        return sum * 1000 / WINDOW_MS;
    }

private:
    struct Slice
    {
        uint64_t start_ms, end_ms, hashes;
    };
    Slice _slices[SLICES] = {};
    uint32_t _next = 0;
};
} // namespace osn
