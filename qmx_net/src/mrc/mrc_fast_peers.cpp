/*
 * Sweeps the peer map once, listing the peers recorded within the freshness window and erasing the
 * stale ones on the way.
 */
#include "qmx_net/src/mrc/mrc_fast_peers.h"

namespace jxq
{
uint32_t MrcFastModeSync::GetFastPeer(std::vector<NetworkAddress>& list, int64_t now)
{
    list.clear();
    for(auto it = _peers.begin(); it != _peers.end();)
    {
        if(it->second >= now - FRESH_MS)
        {
            list.push_back(it->first);
            ++it;
        }
        else
            it = _peers.erase(it);
    }
    return uint32_t(list.size());
}
} // namespace jxq
