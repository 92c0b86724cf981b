/*
 * Smooths one latency sample into a node's running value: latency 8 and sample 100 give min(19.5,
 * 9.6) = 9.6.
 */
#include "qmx_net/src/dht/dht_node_base.h"

#include <algorithm>
#include <cmath>

namespace jxq
{
void DhtNodeBase::UpdateLatency(float sample)
{
    // NaN fails the comparison, so negating it rejects NaN too.
    if(!(sample >= -1.1920929e-6f))
        return;
    const float l = latency;
    if(l < 0 || std::isnan(l))
        latency = sample;
    else if(sample > l)
        latency = std::min((7 * l + sample) / 8, l + std::max(0.2f * l, 0.05f));
    else if(sample > l / 3)
        latency = (7 * l + sample) / 8;
    else
        latency = (l + sample) / 2;
}
} // namespace jxq
