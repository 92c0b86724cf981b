#pragma once
// jxq::GdpSourceBudget: how many answer bytes a source that this node cannot vouch for may draw:
// a token bucket per source address (a rate and a burst), so that a pull under a forged source
// address cannot turn this node into an amplifier aimed at a third party. Sources past the table's
// bound share one bucket.
//
// Threads: any; one lock guards the table.
// On failure: a draw the bucket cannot cover answers false and takes nothing.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/net_address.h"

#include <cstdint>
#include <unordered_map>

namespace jxq
{
struct GdpSourceBudgetSettings
{
    uint32_t bytes_per_second = 2 << 20;
    uint32_t burst = 8 << 20;
    uint32_t max_sources = 4096;
};

class GdpSourceBudget
{
public:
    explicit GdpSourceBudget(const GdpSourceBudgetSettings& settings) : _settings(settings) {}

    bool Draw(const NetworkAddress& source, uint32_t bytes, int64_t now_ms);
    // Forgets the buckets that have filled up again.
    void Clean(int64_t now_ms);

private:
    struct Bucket
    {
        double tokens;
        int64_t last_ms;
    };
    const GdpSourceBudgetSettings _settings;
    os::CriticalSection _lock;
    std::unordered_map<NetworkAddress, Bucket> _buckets;
    Bucket _shared{-1, 0};

    void _Refill(Bucket& b, int64_t now_ms) const;
};
} // namespace jxq
