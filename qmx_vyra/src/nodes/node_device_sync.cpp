/*
 * Runs device sync from a user's sign-in to the sign-out. Init derives the secret, starts
 * MyDevices with a description of this device, joins the swarm and then registers the service with
 * the node; Term undoes this in the opposite order. In between, packets to the other devices go
 * out through Broadcast to _swarm, and the host methods here supply time, storage, events and
 * access points from the node.
 */
#include "qmx_vyra/src/nodes/node_device_sync.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

namespace osn
{
namespace
{
constexpr const char* DEVICE_ID_KEY = "device_uid";
// Every kind of access point, and the relaying peers of join-swarm 1.
constexpr uint32_t ACCESS_POINT_KINDS = 0x0FFFFFFF;
} // namespace

NodeDeviceSync::NodeDeviceSync(QuorvelFullNode& node, PeerTunnelsCore& tunnels)
    : _node(node), _tunnels(tunnels), _swarm(node.QuorvelCore::GetNetworkCore(), _devices)
{
}

jxq::DhtAddress NodeDeviceSync::_DeviceId()
{
    ext::RocksDB& runtime = _node.GetUserStorage().GetRuntime();
    std::string stored;
    jxq::DhtAddress id;
    // A stored value of the wrong length counts as none, since the copy below reads exactly LEN
    // bytes; a new id then replaces it.
    if(runtime.Get(DEVICE_ID_KEY, stored) && stored.size() == jxq::DhtAddress::LEN)
    {
        std::memcpy(id.Bytes, stored.data(), jxq::DhtAddress::LEN);
        return id;
    }
    os::LogWrite("MyDevices::Init() device id renewed", __FILE__, __LINE__, __func__,
                 os::LOG_NORMAL | os::LOG_CONSOLE);
    if(!ext::ipp::SecureRandomBytes(id.Bytes, jxq::DhtAddress::LEN))
        id.Random();
    (void)runtime.Set(DEVICE_ID_KEY, ext::SliceValue(id.Bytes, jxq::DhtAddress::LEN));
    return id;
}

bool NodeDeviceSync::Init()
{
    uint8_t secret[32];
    if(!_node.GetUserStorage().IsOpen() || !_node.DeriveCipherSecret(rt::String_Ref(SECRET_LABEL), secret))
        return false;
    OwnDevice own;
    own.id = _DeviceId();
    own.sign_in_time = _node.GetUserSessions().GetSignInTime();
    if(!own.sign_in_time)
        own.sign_in_time = _node.GetNetworkTime();
    own.location = _node.GetLocation();
    own.model = _node.GetDeviceModel();
    own.locale = uint8_t(_node.GetLocale());
    _devices.Start(secret, own);
    const bool joined = _swarm.Join(secret, own.id);
    // Wiped before the result is looked at, so the stack copy is cleared whether the join worked
    // or not.
    ext::ipp::SecureWipe(secret, sizeof(secret));
    if(!joined)
    {
        // Start has already run, so a failed join must stop the devices again; the node has not
        // been given a pointer to them yet.
        Term();
        return false;
    }
    _node.SetUserDevices(&_devices);
    _devices._Broadcast();
    return true;
}

void NodeDeviceSync::Term()
{
    // Cleared only while the node still points here, so a repeated Term, such as the destructor's,
    // does not unhook another service.
    if(_node.GetUserDevices() == &_devices)
        _node.SetUserDevices(nullptr);
    _swarm.Leave();
    _devices.Stop();
}

int64_t NodeDeviceSync::GetNetworkTime() const { return _node.GetNetworkTime(); }

ext::RocksDB* NodeDeviceSync::GetRuntimeStore()
{
    return _node.GetUserStorage().IsOpen() ? &_node.GetUserStorage().GetRuntime() : nullptr;
}

void NodeDeviceSync::PushEvent(osn_event event) { _node.PushEvent(event, nullptr); }

void NodeDeviceSync::OnAccessPointsObserved(const jxq::DhtAddress& device, const jxq::NodeAccessPoints& aps,
                                            int64_t time)
{
    _tunnels.OnAccessPointsObserved(CONTACT_MYSELF, device, aps, time);
}

bool NodeDeviceSync::GetNodeAccessPoints(jxq::NodeAccessPoints& out)
{
    return _node.QuorvelCore::GetNetworkCore().GetNodeAccessPoints(out, ACCESS_POINT_KINDS, 1);
}

void NodeDeviceSync::ClearAutoLogin() { _node.GetUserSessions().UserClearAutoLogin(); }
} // namespace osn
