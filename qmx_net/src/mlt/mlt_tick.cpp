// The manager's tick: drives every tunnel and tells the core event bus when they turn busy or idle.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/netsvc_events.h"

#include <algorithm>

namespace jxq
{
void MultiLinkTunnels::_OnTick(uint32_t tick, int64_t network_time)
{
    std::vector<TunnelPtr> tunnels = _Snapshot();
    for(const TunnelPtr& tunnel : tunnels)
        tunnel->OnTick(tick, network_time);
    if(tick % 10)
        return;
    bool busy = std::any_of(tunnels.begin(), tunnels.end(), [](const TunnelPtr& t) { return t->IsBusy(); });
    if(busy == _busy)
        return;
    _busy = busy;
    CoreEvent(MODULE_NETWORK, busy ? NETWORK_MULTILINK_BUSY : NETWORK_MULTILINK_IDLE);
}
} // namespace jxq
