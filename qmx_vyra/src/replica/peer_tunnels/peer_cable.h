#pragma once
// osn::PeerCable: the one event handler of every tunnel of a pair (a contact and a scenario), one
// tunnel per device of the contact. It keeps the pair's endpoints (tunnel handle, device), hands
// file requests and download events to its owner, and lives until the owner's Term; closing all
// tunnels of a contact leaves it in place.
//
// A cable the owner has retired (its Term ran) accepts no tunnel any more: one attaching late is
// closed at once, so no tunnel keeps calling a handler that is about to go.
//
// Threads: the tunnel manager's threads; the endpoint list under the owner's cable lock.
// On failure: refusals are null readers; events of unknown tunnels change nothing.
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"
#include "qmx_vyra/src/replica/peer_tunnels/tunnel_connection_data.h"

#include <atomic>
#include <vector>

namespace jxq
{
class MultiLinkTunnels;
}

namespace osn
{
class PeerTunnelsCore;

struct PeerScenario
{
    osn_contact contact = 0;
    TunnelScenario scenario = 0;

    uint64_t Key() const { return uint64_t(uint32_t(contact)) << 32 | scenario; }
};

class PeerCable final : public jxq::MLT_TunnelEventHandler
{
public:
    struct Endpoint
    {
        jxq::MLT_TUNNEL_HANDLE tunnel;
        jxq::DhtAddress device{};
    };

    PeerCable(PeerTunnelsCore& owner, jxq::MultiLinkTunnels& tunnels, PeerScenario pair,
              const sec::DataBlock<32>& uid)
        : _owner(owner), _tunnels(tunnels), _pair(pair), _uid(uid)
    {
    }

    const PeerScenario& GetPair() const { return _pair; }
    const sec::DataBlock<32>& GetUid() const { return _uid; }
    jxq::MultiLinkTunnels& GetTunnels() const { return _tunnels; }
    // Under the owner's cable lock.
    std::vector<Endpoint>& _Endpoints() { return _endpoints; }
    // Under the owner's cable lock.
    void Retire() { _retired.store(true); }
    bool IsRetired() const { return _retired.load(); }

    void OnFileDownloaded(jxq::MLT_TUNNEL_HANDLE tunnel, const FileHash& hash) override;
    void OnFileDownloadInterrupted(jxq::MLT_TUNNEL_HANDLE tunnel, const FileHash& hash,
                                   FDI_Reason reason) override;
    jxq::MLT_OutgoingFileReader* OnFileRequest(jxq::MLT_TUNNEL_HANDLE tunnel, const FileHash& hash,
                                               uint64_t size) override;
    void OnFileUnrequest(jxq::MLT_TUNNEL_HANDLE tunnel, jxq::MLT_OutgoingFileReader* reader) override;
    void OnAttach(jxq::MLT_TUNNEL_HANDLE tunnel) override;
    void OnDetach(jxq::MLT_TUNNEL_HANDLE tunnel) override;

private:
    PeerTunnelsCore& _owner;
    jxq::MultiLinkTunnels& _tunnels;
    const PeerScenario _pair;
    const sec::DataBlock<32> _uid;
    std::vector<Endpoint> _endpoints;
    std::atomic<bool> _retired{false};
};
} // namespace osn
