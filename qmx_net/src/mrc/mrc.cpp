#include "qmx_net/src/mrc/mrc.h"

#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/node_access_points.h"

namespace jxq
{
namespace
{
constexpr uint32_t ACCESS_POINTS_SWARM = 1;
} // namespace

int64_t MessageRelayCore::GetTime() const { return _core.GetNetworkTime(); }

bool MessageRelayCore::GetAccessPoints(NodeAccessPoints& out, uint32_t limit) const
{
    return _core.GetNodeAccessPoints(out, limit, ACCESS_POINTS_SWARM);
}

void MessageRelayCore::UpdateContactPoints(bool full)
{
    MrcContactsRepository* repository = GetContactsRepository();
    if(repository && repository->GetMyself())
        _contacts.UpdateContactPoints(GetTime(), full);
}
} // namespace jxq
