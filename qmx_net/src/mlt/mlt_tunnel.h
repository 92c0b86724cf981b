#pragma once
// jxq::MLT_Tunnel: this node's end of one encrypted tunnel to one peer device, over several links
// (mlt_link.h) at once, with a reliable transport of numbered packets on top.
//
// Life cycle: Disconnected (0) until a first link connects, then Connected (1) while any link is;
// Close makes it Closed (2), Awaken or a new session of the peer makes it Disconnected again. Both
// ends name their session by the wall-clock time they made their tunnel; a newer peer session
// resets links and windows, an older one is refused. Links that fall silent go to at most 4
// direct and 4 relayed backups, tried again in turn every 50 ticks while needed; beyond 8
// connected links the slowest goes. With 1 to 3 connected links the tunnel sends its node's
// access points every 5 s, and creates links to the access points its peer sends.
//
// Transport: a reliable packet takes the next serial and a record in a send window of 10240
// slots; the receiver answers with a BatchAck (a bitmap) per 50 ms or per 16 arrivals, and the
// round trip is timed from the earliest arrival it names, less the time the receiver held that
// arrival back. Each reliable packet settles once, acknowledged or lost (by timeout after 2 RTO,
// or by the fast rule), and its owner decides what to send again. A congestion window, grown per
// acknowledged packets and cut on queueing delay beyond 150 ms over the 10-minute minimum RTT and
// on losses, bounds the packets in flight. Member functions of the transport live in
// mlt_tunnel_*.cpp.
//
// All time comes from the core's clock (its wall milliseconds).
//
// Threads: every entry point but GetCreateInfo and GetTunnelUid (set at creation) takes the tunnel's
// recursive lock; the event handler and the core's sends are called with it held, from the thread that drives
// the tunnel (a receiving thread, the tick thread or the caller). On failure: packets that fail to decipher
// or carry refused session ids are dropped (only inconsistent session ids are logged); sends answer false and
// record nothing. The bulk that _SendQueuedData sends goes out in batches of datagrams, their packets
// enciphered together as the batch leaves (the links' packets on direct paths are built in the clear and
// sealed on their way): a reliable packet whose datagram fails there takes back its serial and record and
// goes back to its owner as lost.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mlt/mlt_handles.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/mlt/mlt_link.h"
#include "qmx_net/src/mlt/mlt_link_table.h"
#include "qmx_net/src/mlt/mlt_second_ring.h"
#include "qmx_net/src/net_address.h"
#include "qmx_net/src/node_access_points.h"

#include <deque>
#include <memory>
#include <set>

namespace jxq
{
class NetworkServiceCore;
class MLT_QueuedDataSource;
class MLT_MessageQueue;
class MLT_FileQueue;

class MLT_Tunnel
{
public:
    enum STATE : uint8_t
    {
        STATE_DISCONNECTED = 0,
        STATE_CONNECTED = 1,
        STATE_CLOSED = 2,
    };
    enum PacketAckStatus : uint8_t
    {
        PAS_SENT = 0,
        PAS_ACKNOWLEDGED = 1,
        PAS_SETTLED = 2,
    };
    enum PacketLostStatus : uint8_t
    {
        PLS_NONE = 0,
        PLS_TIMEOUT = 1,
        PLS_FAST = 2,
    };
    static constexpr uint32_t WINDOW_SLOTS = 10240;
    static constexpr uint32_t RECV_WORDS = WINDOW_SLOTS / 64;
    static constexpr uint32_t MAX_CONNECTED_LINKS = 8;
    static constexpr uint32_t BACKUPS_KEPT = 4;
    static constexpr uint32_t DELAY_THRESHOLD_MS = 150;
    static constexpr uint32_t FIRST_DATA_KIND = 256; // kinds below are tunnel-data types

    MLT_Tunnel(NetworkServiceCore* core, const MLT_TunnelCreateInfo& info, uint32_t handle,
               const rt::String_Ref& connection_data);
    ~MLT_Tunnel();
    MLT_Tunnel(const MLT_Tunnel&) = delete;
    MLT_Tunnel& operator=(const MLT_Tunnel&) = delete;

    // Life cycle and links (mlt_tunnel.cpp, mlt_tunnel_links.cpp, mlt_tunnel_receive.cpp).
    void Awaken();
    void CreateLinksFromAPs(const NodeAccessPoints& access_points);
    // relay: null for a direct link. False for a Closed tunnel or a relay equal to the destination.
    bool CreateLinkAndSendHandshake(const NetworkAddress& destination, const NetworkAddress* relay);
    void Close(bool closed_by_peer, bool send_close_packet);
    // A packet that passed the CRC check against this tunnel's uid; relay: null when direct.
    void OnRecv(MLT_IncomingPacketParser& packet, const NetworkAddress& sender, const NetworkAddress* relay);
    void OnTick(uint32_t tick, int64_t network_time);

    // Queries.
    bool IsBusy() const;
    void GetCreateInfo(MLT_TunnelCreateInfo& info) const { info = _create_info; }
    const sec::DataBlock<32, false>& GetTunnelUid() const { return _create_info.tunnel_uid; }
    void GetIdleTime(uint64_t& idle_ms, uint64_t& since_progress_ms) const;
    // period in seconds, 0 taken as 1; loss rate in 1/10000.
    void GetTunnelLatencyAndPacketLossRate(uint32_t period, uint32_t& latency, uint32_t& loss_rate) const;
    uint32_t GetHandle() const { return _handle; }
    MLT_TUNNEL_HANDLE GetTunnelHandle() const { return {int32_t(_handle)}; }
    uint8_t GetState() const;
    uint64_t GetOwnSessionId() const { return _own_session_id; }
    uint64_t GetPeerSessionId() const;
    uint32_t GetPeerTunnelId() const;
    size_t GetLinkCount() const;
    size_t GetConnectedLinkCount() const;
    // The link under the key (the relay for a relayed link, else the destination), or null.
    std::shared_ptr<MLT_Link> FindLink(const NetworkAddress& key) const;
    // The destinations of the backups, oldest first (relayed: relay, destination).
    std::deque<NetworkAddress> GetBackupDirectLinks() const;
    std::deque<std::pair<NetworkAddress, NetworkAddress>> GetBackupRelayedLinks() const;
    os::CriticalSection& GetLock() const { return _lock; }
    // The console's status block, one log line each (mlt_tunnel_status.cpp).
    void PrintStatus() const;
    // Messages (mlt_message_queue.h). False, queuing nothing, for a Closed tunnel or an empty
    // message; the bytes are lent until OnMessageSent.
    bool QueueMessageSend(const uint8_t* data, uint32_t length, void* context, uint32_t priority);
    // Caps the incoming message bytes assembled at once.
    void SetMaxIncomingMessageBytes(uint64_t bytes);
    // Files (mlt_file_queue.h, mlt_tunnel_files.cpp). The writer belongs to the download from here
    // on; the download id, or 0xFFFFFFFF when none was queued (a Closed tunnel, a failed start or a
    // download complete at once), the writer then released.
    uint32_t QueueFileDownload(const MLT_TunnelEventHandler::FileHash& hash, uint64_t size,
                               MLT_IncomingFileWriter* writer, uint32_t priority);
    bool StopFileDownload(uint32_t id);
    bool GetDownloadStatus(uint32_t id, MLT_FileDownloadStatus& status) const;
    void StopFileServing(MLT_OutgoingFileReader* reader);
    void _NoteProgress() { _last_progress_time = _Now(); }
    void _LogInvalid(const char* what) const;

    // Called by the links, with the lock held.
    void _OnLinkConnect(uint32_t link_id);
    void _OnLinkDisconnect(uint32_t link_id);
    uint64_t _Now() const;

    // The reliable transport.
    // Until the message and file queues exist, what plugs into _SendQueuedData; not owned.
    void _SetQueuedDataSource(MLT_QueuedDataSource* source);
    // The data starts with a PKT_TUNNEL_DATA_HEADER whose serial and ack are filled here. A record
    // marked `files` settles with the file queue, any other of a kind from 256 with the queued
    // data source, so a served file's slice and a message's slice of the same id settle apart.
    bool _SendTunnelData(uint8_t* data, uint16_t len, bool reliable, bool try_all_links, uint32_t kind,
                         uint32_t aux, bool files = false);
    void _OnRecvTunnelData(const uint8_t* data, uint16_t len);
    void _ProcessIncomingPacketQoS(const MLT_Packet::PKT_TUNNEL_DATA_HEADER& header);
    void _SendBatchAckPacket(bool force);
    void _PerformNextAckCheck(bool all_lost, bool force_lost);
    void _UpdateRTT(uint32_t rtt);
    void _CalcCongestionWindow(uint32_t acked, PacketLostStatus lost);
    uint32_t _GetLast10MinMinimalRTT() const;
    void _SendQueuedData();
    void _ResetRecvBuffer();
    bool _IsSendWindowFull() const { return _in_flight >= _congestion_window; }

    // Transport state, for the status report and tests; read with the lock held.
    uint32_t GetNextSerial() const { return _next_serial; }
    uint32_t GetWindowBase() const { return _window_base; }
    uint32_t GetInFlight() const { return _in_flight; }
    uint32_t GetCongestionWindow() const { return _congestion_window; }
    uint32_t GetSavedWindow() const { return _saved_window; }
    bool IsInRecovery() const { return _recovery; }
    uint32_t GetSmoothedRtt() const { return _srtt; }
    uint32_t GetRttDeviation() const { return _rtt_deviation; }
    uint32_t GetRto() const { return _rto; }
    uint32_t GetHighestReceived() const { return _recv_highest; }
    uint32_t GetRecvWindowStart() const { return _recv_window_start; }
    uint32_t GetWaitingArrivals() const { return _recv_waiting; }

private:
    friend class MLT_Link;
    struct SendRecord
    {
        PacketAckStatus status;
        uint32_t kind;
        uint32_t aux;
        uint32_t sent_time; // ms since creation
        bool files;         // the file queue's
    };
    using LinkPtr = std::shared_ptr<MLT_Link>;

    // What every received packet touches comes first, in the object's first few cache lines: with
    // thousands of tunnels each of them is a miss.
    MLT_TunnelCreateInfo _create_info;
    mutable os::CriticalSection _lock;
    NetworkServiceCore* _core;
    uint32_t _handle;
    uint8_t _state = STATE_DISCONNECTED;
    uint32_t _peer_tunnel_id = MLT_Packet::UNKNOWN_ID;
    uint64_t _own_session_id;
    uint64_t _peer_session_id = MLT_Packet::UNKNOWN_SESSION;
    MLT_LinkTable _links;
    rt::String _connection_data;
    uint64_t _creation_time;
    uint32_t _next_link_id = 0;
    std::set<uint32_t> _connected_links;
    std::set<uint32_t> _removed_links;
    std::deque<NetworkAddress> _backup_direct;
    std::deque<std::pair<NetworkAddress, NetworkAddress>> _backup_relayed; // relay, destination
    uint64_t _last_access_points_time = 0;
    uint64_t _idle_since;
    uint64_t _last_progress_time;
    uint32_t _min_rtt[10] = {};
    uint8_t _min_rtt_slot = 0;
    MLT_QueuedDataSource* _queue = nullptr;
    std::unique_ptr<MLT_MessageQueue> _messages;
    std::unique_ptr<MLT_FileQueue> _files;

    // Send side.
    uint32_t _next_serial = 0;
    uint32_t _window_base = 0;
    uint32_t _in_flight = 0;
    bool _holding = false; // while this tunnel's bulk goes through a batch of held sends
    uint32_t _highest_acked = 0;
    uint8_t _stall_count = 0;
    uint32_t _stall_base = 0;
    uint32_t _congestion_window = 2;
    uint32_t _saved_window = 64;
    bool _recovery = true;
    uint64_t _acked_counter = 0;
    uint64_t _last_window_change;
    uint64_t _last_ack_check = 0;
    std::unique_ptr<SendRecord[]> _records;
    uint32_t _srtt = 0, _rtt_deviation = 0, _rto = 10000;
    MLT_SecondRing _acked_ring, _lost_ring;

    // Receive side.
    uint32_t _recv_highest = 0;
    uint32_t _recv_window_start = 0;
    uint64_t _recv_bitmap[RECV_WORDS] = {};
    uint32_t _recv_earliest = MLT_Packet::UNKNOWN_ID, _recv_latest = MLT_Packet::UNKNOWN_ID;
    uint64_t _recv_earliest_time = 0, _recv_latest_time = 0;
    uint32_t _recv_waiting = 0;
    uint64_t _last_batch_ack_time = 0;

    // Among thousands of tunnels the state a packet touches is seldom in cache: OnRecv starts its
    // lines on their way first, so they arrive together while the body deciphers.
    void _PrefetchReceiveState() const
    {
        __builtin_prefetch(&_lock);
        __builtin_prefetch(&_peer_session_id);
        _links.Prefetch();
    }
    // Links (mlt_tunnel_links.cpp).
    // Every connected link is in the table until it is removed, which also takes it off that list.
    const LinkPtr& _ConnectedLink(uint32_t id) const { return *_links.FindById(id); }
    LinkPtr _CreateLink(const NetworkAddress& destination, const NetworkAddress* relay);
    void _RemoveLink(uint32_t link_id);
    void _AddBackupLink(const MLT_Link& link);
    void _MaintainConnectedLinkList(uint32_t tick);
    void _ReviveBackups(uint32_t tick);
    void _DropAllLinks(bool to_backups);
    // Access points (mlt_tunnel_access_points.cpp).
    bool _GetOwnAccessPoints(NodeAccessPoints& aps) const;
    void _SendAccessPointsPacket();
    void _FilterIllegalLinks(const NodeAccessPoints& received, NodeAccessPoints& filtered) const;
    void _OnRecvAccessPoints(const uint8_t* record, uint32_t len);
    // Receive path (mlt_tunnel_receive.cpp).
    bool _ProcessIncomingSessionId(uint64_t sender, uint64_t receiver, bool& notify, bool& accept_data);
    void _OnDestinationSessionIdChange(uint64_t new_id);
    // Closing (mlt_tunnel_close.cpp).
    void _SendCloseTunnelPacket();
    // Transport (mlt_tunnel_*.cpp).
    void _OnRecvBatchAck(const uint8_t* data, uint16_t len);
    bool _Settle(uint32_t serial, bool acknowledged);
    // Gives the packet back to its owner as settled; whether the owner still knew it.
    bool _HandBack(const SendRecord& record, bool acknowledged);
    // The last `count` reliable packets never left: their serials and records go back, and their
    // owners get them back as lost, to send again.
    void _TakeBack(uint32_t count);
    LinkPtr _BestLink() const;
    void _PrintMessageStatus() const;
    void _PrintFileStatus() const;
    bool _HasWork() const;
};
} // namespace jxq
