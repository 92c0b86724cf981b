#pragma once
// jxq::GdpTaskInfo: what a request for an item carries from its probe to its download task: the
// key, the options, the swarm it is probed in and its times (monotonic ms, 32 bits).
#include "qmx_net/src/gdp/gdp_base.h"

#include <cstdint>

namespace jxq
{
inline constexpr uint32_t GDP_NO_SWARM = UINT32_MAX;

struct GdpTaskInfo
{
    GdpKey Key{};
    GdpOptions Options;
    uint32_t SwarmId = GDP_NO_SWARM;
    uint32_t Created = 0;
    uint32_t LastProbe = 0; // 0: never probed
};

// Probes: the higher priority first.
inline bool GreaterSort(const GdpTaskInfo& a, const GdpTaskInfo& b)
{
    return a.Options.Priority > b.Options.Priority;
}
} // namespace jxq
