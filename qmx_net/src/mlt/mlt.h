#pragma once
// jxq::MultiLinkTunnels: the node's one entry to its tunnels. It takes every packet of kind 61,
// finds the tunnel it belongs to (or accepts a new one through the app callback of the packet's
// app id), ticks every tunnel, tells the core event bus when the tunnels turn busy or idle, and
// offers the applications' API. Handles count up from 0 and are never reused.
//
// A packet with connection data makes a tunnel only when its CRC matches the uid that the app
// callback named for it: the uid is what authenticates a packet, so a packet that fails it must
// leave nothing behind.
//
// Threads: no thread of its own. Entered at once from the core's receiving threads, its ticking
// thread, the console and application threads. The reader/writer lock guards only the two tables
// and the next handle; every call into a tunnel, an app callback or an event handler is made
// after it is released, so handlers may call the manager. The callback slots are atomic and read
// without a lock.
// On failure: bad packets are dropped (only the two "tunnelId of -1" cases are logged); calls
// with an unknown handle or -1 answer false, -1 or 0, or do nothing.
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "Nubo/core/os/sec/data_block.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mlt/mlt_handle_table.h"
#include "qmx_net/src/mlt/mlt_handles.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/node_access_points.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace jxq
{
class NetworkServiceCore;
class MLT_Tunnel;

class MultiLinkTunnels
{
public:
    using TunnelUid = sec::DataBlock<32, false>;

    explicit MultiLinkTunnels(NetworkServiceCore* core);
    // Unbinds kind 61 and the tick, then lets go of every tunnel: one that nothing else holds is
    // closed silently and destroyed at once.
    ~MultiLinkTunnels();
    MultiLinkTunnels(const MultiLinkTunnels&) = delete;
    MultiLinkTunnels& operator=(const MultiLinkTunnels&) = delete;

    // Opening and closing. A (uid, device) pair has one tunnel: opening it again wakes it and adds
    // links, and its first connection data stays. -1 when no tunnel exists afterwards.
    MLT_TUNNEL_HANDLE OpenTunnel(const MLT_TunnelCreateInfo& info, const NodeAccessPoints& peer,
                                 const rt::String_Ref& connection_data);
    // Takes the tunnel out of the tables, then closes it with a close notice to the peer.
    void CloseTunnel(MLT_TUNNEL_HANDLE tunnel);
    void CloseTunnel(const TunnelUid& uid, const DhtAddress& device);
    void CloseTunnels(const TunnelUid& uid);
    // Null empties the slot; the callback must outlive its slot.
    void SetIncomingConnectionCallback(uint8_t app_id, MLT_AppCallback* callback);
    void AddTunnelAccessPoint(MLT_TUNNEL_HANDLE tunnel, const NetworkAddress& destination,
                              const NetworkAddress& relay);
    void AddTunnelAccessPoint(MLT_TUNNEL_HANDLE tunnel, const NetworkAddress& destination);
    void AddTunnelAccessPoint(MLT_TUNNEL_HANDLE tunnel, const NodeAccessPoints& peer);

    // Queues a message (lent until OnMessageSent with the context); false for an unknown or Closed
    // tunnel or an empty message. Lower priority values go first.
    bool SendTunnelMessage(MLT_TUNNEL_HANDLE tunnel, const uint8_t* data, uint32_t length, void* context,
                           uint32_t priority);

    // Files (mlt_files.cpp). The writer belongs to the tunnels from here on, and is released at once
    // when the handle names no tunnel. The download handle, or MLT_NO_FILE_DOWNLOAD when none was
    // queued (see MLT_Tunnel::QueueFileDownload).
    MLT_FILE_DOWNLOAD_HANDLE StartFileDownload(MLT_TUNNEL_HANDLE tunnel,
                                               const MLT_TunnelEventHandler::FileHash& hash, uint64_t size,
                                               MLT_IncomingFileWriter* writer, uint32_t priority);
    // False for -1 on either side, or a download handle of another tunnel.
    bool StopFileDownload(MLT_TUNNEL_HANDLE tunnel, MLT_FILE_DOWNLOAD_HANDLE download);
    void StopFileServing(MLT_TUNNEL_HANDLE tunnel, MLT_OutgoingFileReader* reader);
    bool GetFileDownloadStatus(MLT_TUNNEL_HANDLE tunnel, MLT_FILE_DOWNLOAD_HANDLE download,
                               MLT_FileDownloadStatus& status) const;
    // The bytes a stored resume record stands for, or all ones when it is not valid for the size.
    static uint64_t GetControlBlockNumDownloadedBytes(const uint8_t* record, uint32_t length, uint64_t size);

    // Queries.
    bool GetTunnelCreateInfo(MLT_TUNNEL_HANDLE tunnel, MLT_TunnelCreateInfo& info) const;
    bool IsTunnelConnected(MLT_TUNNEL_HANDLE tunnel) const;
    bool GetTunnelIdleTime(MLT_TUNNEL_HANDLE tunnel, uint32_t& idle_ms, uint32_t& since_progress_ms) const;
    bool GetTunnelDeviceAddress(MLT_TUNNEL_HANDLE tunnel, DhtAddress& device) const;
    // Loss rate in 1/10000 over the last `period` seconds.
    bool GetTunnelLatencyAndLossRate(MLT_TUNNEL_HANDLE tunnel, uint32_t& latency_ms, uint32_t& loss_rate,
                                     uint32_t period) const;
    MLT_TUNNEL_HANDLE GetTunnelHandle(const TunnelUid& uid, const DhtAddress& device) const;
    // Appends (handle, device) per tunnel of the uid, in device order; answers how many.
    uint32_t GetTunnelsById(const TunnelUid& uid, std::vector<MLT_Endpoint>& out) const;

    // The packet kind 61 receiver, the tick subscriber and the console's "mlt" extension.
    void _OnRecv(const void* datagram, uint32_t len, const PacketRecvContext& context);
    void _OnTick(uint32_t tick, int64_t network_time);
    bool _OnExecuteCommand(const os::CommandLine& command, rt::String& output);

    // Null for -1 or an unknown handle.
    std::shared_ptr<MLT_Tunnel> _FindTunnelFromHandle(MLT_TUNNEL_HANDLE tunnel) const;
    // The tunnel of a download handle, checked against the tunnel handle given with it; or null.
    std::shared_ptr<MLT_Tunnel> _FindTunnelOfDownload(MLT_TUNNEL_HANDLE tunnel,
                                                      MLT_FILE_DOWNLOAD_HANDLE download) const;

private:
    using TunnelPtr = std::shared_ptr<MLT_Tunnel>;

    NetworkServiceCore* _core;
    std::atomic<MLT_AppCallback*> _app_callbacks[256] = {};
    std::map<TunnelUid, std::map<DhtAddress, uint32_t>> _by_identity;
    MLT_HandleTable<TunnelPtr> _by_handle;
    uint32_t _next_handle = 0;
    mutable os::ReadWriteMutex _tables_lock;
    bool _busy = false;

    TunnelPtr _CreateTunnel(const MLT_TunnelCreateInfo& info, const rt::String_Ref& connection_data);
    TunnelPtr _FindTunnelFromIdentity(const TunnelUid& uid, const DhtAddress& device) const;
    // Out of both tables; null when the handle named none.
    TunnelPtr _RemoveTunnel(MLT_TUNNEL_HANDLE tunnel);
    // The destination handle of a packet with connection data: the recognised tunnel's, a new
    // tunnel's, or the header's; UNKNOWN_ID to drop it.
    uint32_t _RouteWithConnectionData(const class MLT_IncomingPacketParser& packet);
    bool _IdentifyIncomingConnection(const MLT_IncomingPacketParser& packet, TunnelUid& uid,
                                     DhtAddress& device);
    bool _ResolveIncomingConnection(const MLT_IncomingPacketParser& packet, MLT_TunnelCreateInfo& info);
    std::vector<TunnelPtr> _Snapshot() const;
    void _PrintTunnelList() const;
};
} // namespace jxq
