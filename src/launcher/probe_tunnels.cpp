/*
 * Opens and accepts probe tunnels and logs when they connect or disconnect. Attach registers one
 * object as both the console's "probe" extension and the tunnel callback for APP_ID. A command
 * goes through _OnExecuteCommand to _Open, which draws a uid, derives the key from it and opens
 * the tunnel; for an incoming connection, IdentifyIncomingConnection reads the uid and
 * ResolveIncomingConnection derives the same key. Both directions check _held, which the attach
 * and detach events move.
 */
#include "src/launcher/probe_tunnels.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/address_parse.h"
#include "qmx_net/src/api/api_handlers.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/netsvc_core.h"

#include <cstring>
#include <string>

namespace qmx
{
namespace
{
using Uid = sec::DataBlock<32, false>;

// The connection data, which both ends send: the tunnel's uid, then the opener's node identifier.
constexpr uint32_t CONNECTION_DATA_SIZE = Uid::LEN + jxq::DhtAddress::LEN;
// Both ends must hash the same label, or their keys differ. sizeof counts the closing zero, so the
// hash input is 21 + 32 = 53 bytes.
constexpr char KEY_LABEL[] = "Quorvel probe tunnel";

bool KeyOf(const Uid& uid, sec::DataBlock<32, true>& key)
{
    uint8_t input[sizeof(KEY_LABEL) + Uid::LEN];
    std::memcpy(input, KEY_LABEL, sizeof(KEY_LABEL));
    std::memcpy(input + sizeof(KEY_LABEL), uid.Bytes, Uid::LEN);
    return ext::ipp::Sha256(input, sizeof(input), key.Bytes);
}

void Log(const std::string& line)
{
    os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_NORMAL);
}
} // namespace

void ProbeTunnels::Attach(jxq::NetworkServiceCore& core)
{
    jxq::LocalApi* api = core.GetLocalApi();
    std::lock_guard<std::mutex> hold(_lock);
    _tunnels = core.GetMultiLinkTunnels();
    if(!_tunnels || !api)
        return;
    // Set before the callback is registered, since IdentifyIncomingConnection compares against
    // _node_id and may run on a core thread from then on.
    _node_id = core.GetNodeId();
    _random = core.GetSeam().random;
    _tunnels->SetIncomingConnectionCallback(APP_ID, this);
    api->GetCommandHandler().SetExtension("probe", this, &ProbeTunnels::_OnExecuteCommand);
}

void ProbeTunnels::Detach()
{
    // Waits for a command that is inside _Open; a later one finds _tunnels null and answers that
    // the node is stopping.
    std::lock_guard<std::mutex> hold(_lock);
    if(_tunnels)
        _tunnels->SetIncomingConnectionCallback(APP_ID, nullptr);
    _tunnels = nullptr;
}

bool ProbeTunnels::_OnExecuteCommand(const os::CommandLine& command, rt::String& out)
{
    if(command.GetText(0) != rt::String_Ref("probe.open"))
        return false;
    rt::String_Ref endpoint =
        command.GetTextCount() > 1 ? rt::String_Ref(command.GetText(1)) : rt::String_Ref();
    // The answer is true even when _Open reports an error, because the command was recognised and
    // its text is the output.
    out += rt::String_Ref(_Open(endpoint));
    return true;
}

std::string ProbeTunnels::_Open(const rt::String_Ref& endpoint)
{
    jxq::NetworkAddress peer;
    if(!jxq::TextToNetworkAddress(peer, endpoint))
        return "ERR: probe.open needs the peer's ADDRESS:PORT, such as 10.0.0.2:8050";
    std::lock_guard<std::mutex> hold(_lock);
    if(!_tunnels)
        return "ERR: the node is stopping";
    // _held also counts tunnels that peers opened, so those can use up the limit for this command.
    if(_held >= HELD_MAX)
        return "ERR: " + std::to_string(HELD_MAX) + " probe tunnels are open already";
    jxq::MLT_TunnelCreateInfo info;
    info.app_id = APP_ID;
    info.event_handler = this;
    uint8_t connection_data[CONNECTION_DATA_SIZE];
    if(!_random->FillKey(info.tunnel_uid.Bytes, Uid::LEN) || !KeyOf(info.tunnel_uid, info.cipher_key))
        return "ERR: no random uid or key for the tunnel";
    // The uid comes first and the node identifier second, the order in which
    // IdentifyIncomingConnection copies them out.
    std::memcpy(connection_data, info.tunnel_uid.Bytes, Uid::LEN);
    std::memcpy(connection_data + Uid::LEN, _node_id.Bytes, jxq::DhtAddress::LEN);
    jxq::NodeAccessPoints none{};
    jxq::MLT_TUNNEL_HANDLE tunnel = _tunnels->OpenTunnel(
        info, none, rt::String_Ref(reinterpret_cast<const char*>(connection_data), sizeof(connection_data)));
    if(!tunnel.IsValid())
        return "ERR: the tunnels refused to open one";
    // The endpoint is added only now because it needs a valid handle; the tunnel was opened with
    // an empty set of access points.
    _tunnels->AddTunnelAccessPoint(tunnel, peer);
    return "Probe tunnel " + std::to_string(tunnel.handle) + " opened to " +
           std::string(endpoint.Begin(), endpoint.GetLength()) + "; it logs when it connects";
}

bool ProbeTunnels::IdentifyIncomingConnection(void* connection_data, uint32_t length, Uid* uid,
                                              jxq::DhtAddress* device)
{
    // Only the exact length is accepted, so both copies below stay inside the data.
    if(length != CONNECTION_DATA_SIZE)
        return false;
    const auto* data = static_cast<const uint8_t*>(connection_data);
    std::memcpy(uid->Bytes, data, Uid::LEN);
    std::memcpy(device->Bytes, data + Uid::LEN, jxq::DhtAddress::LEN);
    // The peer's packets carry the opener's connection data back: the opener's own tunnel has no
    // device, since an endpoint is all it knew of the peer.
    if(*device == _node_id)
        *device = jxq::DhtAddress::ZeroValue();
    return true;
}

bool ProbeTunnels::ResolveIncomingConnection(void*, uint32_t, jxq::MLT_TunnelCreateInfo* info)
{
    // The key is derived from info->tunnel_uid, which must therefore be filled in before this
    // call.
    if(_held >= HELD_MAX || !KeyOf(info->tunnel_uid, info->cipher_key))
        return false;
    // With this handler an accepted tunnel is counted in _held and logged like an opened one.
    info->event_handler = this;
    return true;
}

void ProbeTunnels::OnConnected(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    Log("[APP]: Probe tunnel " + std::to_string(tunnel.handle) + " connected");
}

void ProbeTunnels::OnDisconnected(jxq::MLT_TUNNEL_HANDLE tunnel, bool closed_by_peer)
{
    Log("[APP]: Probe tunnel " + std::to_string(tunnel.handle) + " disconnected" +
        (closed_by_peer ? " by its peer" : ""));
}
} // namespace qmx
