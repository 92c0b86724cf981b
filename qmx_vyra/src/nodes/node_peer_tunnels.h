#pragma once
// osn::NodePeerTunnels: what the receive road asks of the user's peer tunnels: taking note of how
// a device of a contact (0: one of the user's own) can be reached, and whether a file the tunnels
// serve under a hash may be fetched by a contact. The node has none until the tunnels module
// joins it; without one nothing is noted and no file is served.
//
// Threads: both members from the relay's delivery threads, several at once.
// On failure: IsServedTo answers false for a file not served or a contact its list does not hold.
#include "qmx_net/src/node_access_points.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>

namespace osn
{
class NodePeerTunnels
{
public:
    static constexpr uint32_t DEVICE_ID_SIZE = 20;
    static constexpr uint32_t FILE_HASH_SIZE = 32;

    virtual ~NodePeerTunnels() = default;
    virtual void OnAccessPointsObserved(osn_contact contact, const uint8_t device_id[DEVICE_ID_SIZE],
                                        const jxq::NodeAccessPoints& points, int64_t time) = 0;
    virtual bool IsServedTo(const uint8_t hash[FILE_HASH_SIZE], osn_contact contact) = 0;
};
} // namespace osn
