/*
 * Passes tunnel events on to the owner, which holds the shared state, and drops downloads, file
 * requests and detaches once the cable is retired.
 */
#include "qmx_vyra/src/replica/peer_tunnels/peer_cable.h"

#include "qmx_net/src/mlt/mlt.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_served.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

namespace osn
{
void PeerCable::OnFileDownloaded(jxq::MLT_TUNNEL_HANDLE, const FileHash& hash)
{
    if(!_retired)
        _owner._OnFileDownloaded(hash);
}

void PeerCable::OnFileDownloadInterrupted(jxq::MLT_TUNNEL_HANDLE, const FileHash& hash, FDI_Reason reason)
{
    if(!_retired)
        _owner._OnFileDownloadInterrupted(hash, reason);
}

jxq::MLT_OutgoingFileReader* PeerCable::OnFileRequest(jxq::MLT_TUNNEL_HANDLE tunnel, const FileHash& hash,
                                                      uint64_t size)
{
    return _retired ? nullptr : _owner._OnFileRequest(*this, tunnel, hash, size);
}

// Not tied to retirement, so a binding is undone even during the owner's Term. The cast requires
// that the reader is a FileServed.
void PeerCable::OnFileUnrequest(jxq::MLT_TUNNEL_HANDLE tunnel, jxq::MLT_OutgoingFileReader* reader)
{
    if(reader)
        static_cast<FileServed*>(reader)->UnbindTunnel(tunnel);
}

void PeerCable::OnAttach(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    // Retired under the owner's cable lock, which _OnAttach takes: a tunnel is either listed
    // before Term collects the endpoints or closed here.
    if(!_owner._OnAttach(*this, tunnel))
        _tunnels.CloseTunnel(tunnel);
}

void PeerCable::OnDetach(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    if(!_retired)
        _owner._OnDetach(*this, tunnel);
}
} // namespace osn
