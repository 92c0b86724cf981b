#pragma once
// jxq::GossipDataPropagation: the gossip data layer of one network service core. Owners push
// content-addressed items to a swarm's peers (Broadcast) and serve their pieces to pulls from the
// pages their slot's handler gives (buffered in a jxq::GdpDataBufferManager); a node that wants an
// item probes the swarm for it in batch requests every 3 s (Request) and pulls it piece by piece
// from every peer that answers, through a jxq::GdpDownloadTask, or takes it from the cloud client.
// Eight application slots, chosen by the hint's low three bits, each have a handler and their own
// permissions and size limits.
//
// Answers to pulls and batch requests from a source that is neither a swarm peer nor one that has
// sent this node content it asked for go through a per-source token bucket: such a source may be
// forged, and one pull asks for up to 64 datagrams.
//
// Threads: _OnRecv on the core's receive threads, several at once; _OnTick on its ticking thread;
// the cloud entries on the cloud client's thread; the rest on the callers'. The layer has no lock
// of its own: each of its tables has one. Slots, permissions, the cloud client and bridge mode are
// set by their owners before traffic for them is expected.
// On failure: invalid datagrams are counted and dropped, datagrams a permission refuses are
// dropped; failed sends are not retried (the probes and the tasks' ticks ask again). The
// destructor waits for every call under way to end.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/gdp/gdp_broadcast_tasks.h"
#include "qmx_net/src/gdp/gdp_cloud_client.h"
#include "qmx_net/src/gdp/gdp_cloud_client_owner.h"
#include "qmx_net/src/gdp/gdp_data_buffer_manager.h"
#include "qmx_net/src/gdp/gdp_download_task_manager.h"
#include "qmx_net/src/gdp/gdp_packets.h"
#include "qmx_net/src/gdp/gdp_probe_tasks.h"
#include "qmx_net/src/gdp/gdp_slot.h"
#include "qmx_net/src/gdp/gdp_source_budget.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>

namespace rt
{
class String;
}
namespace os
{
class CommandLine;
}

namespace jxq
{
class NetworkServiceCore;
class SwarmBroadcast;

struct GdpSettings
{
    // The key with which the cloud copies of slot 2's items are scrambled at their ends.
    GdpScrambleKey scramble_key = {0x51, 0x6F, 0x72, 0x76, 0x65, 0x6C, 0x47, 0x44};
    GdpSourceBudgetSettings unverified_sources;
    uint32_t unrequested_tasks = GdpDownloadTaskManager::DEFAULT_UNREQUESTED_LIMIT;
    CloudClientSettings cloud;
};

struct GdpCounters
{
    std::atomic<uint64_t> sent_packets{0}, sent_bytes{0};
    std::atomic<uint64_t> broadcast_packets{0}, broadcast_bytes{0};
    std::atomic<uint64_t> received_packets{0}, received_bytes{0};
    std::atomic<uint64_t> invalid_packets{0}, invalid_bytes{0};
    std::atomic<uint64_t> tasks_finished{0}, tasks_rejected{0};
    std::atomic<uint64_t> cloud_bytes{0}, slot2_peer_bytes{0};
    std::atomic<uint64_t> unverified_dropped{0}; // answers the token bucket refused
};

class GossipDataPropagation final : public GdpPullSender, public CloudClientOwner
{
public:
    static constexpr uint32_t PROBE_PERIOD_MS = 3001;
    static constexpr uint32_t PROBE_LIFETIME_MS = 10000;
    static constexpr uint32_t IDLE_TIMEOUT_MS = 10000;
    static constexpr uint32_t SEND_PIECES = 18;
    static constexpr uint32_t LOAD_PAGES_MAX = 513;

    GossipDataPropagation(NetworkServiceCore* core, uint32_t task_limit, const GdpSettings& settings = {});
    ~GossipDataPropagation();
    GossipDataPropagation(const GossipDataPropagation&) = delete;
    GossipDataPropagation& operator=(const GossipDataPropagation&) = delete;

    // Registration. A null handler frees the slot.
    void SetOnDataCallback(uint32_t slot, GdpSlotHandler* handler);
    GdpSlotPermissions& Permissions(uint32_t slot) { return _permissions[slot & 7]; }
    void SetBridgeMode(bool on) { _bridge_mode = on; }
    bool IsBridgeMode() const override { return _bridge_mode; }
    // The layer's own cloud client unless another is set; null: none.
    void SetCloudClient(GdpCloudClient* client) { _cloud = client; }
    CloudClient& GetCloudClient() { return *_cloud_client; }
    // The cloud client's configuration, stores and life: Init takes the stores and starts it,
    // Term releases the stores (the client stops with the layer); an Init after Term takes the
    // new stores for the running client.
    bool CloudClient_SetConfig(std::string_view config) { return _cloud_client->SetConfig(config); }
    bool CloudClient_Init(itfc::StorageFactory* factory);
    void CloudClient_Term() { _cloud_client->Term(); }
    bool CloudClient_HasDownloadTask(const HashValue& hash) const
    {
        return _cloud && _cloud->HasDownloadTask(hash);
    }
    uint32_t CloudClient_GetUploadTaskCount() const { return _cloud ? _cloud->GetUploadTaskCount() : 0; }
    int32_t CloudClient_QueryUploadTask(const HashValue& hash, int32_t requeue)
    {
        return _cloud_client->QueryUploadTask(hash, requeue);
    }
    std::string CloudClient_GenRootUrl() const { return _cloud_client->GenRootUrl(); }
    uint32_t Join(const DhtAddress& swarm, uint32_t size, const rt::String_Ref& name);
    void Leave(uint32_t swarm_id);

    // Transfers.
    void Request(uint32_t swarm_id, const HashValue* hashes, uint32_t count, const GdpHint& hint,
                 const GdpOptions& options, const std::string* text = nullptr);
    // Pushes pieces 0 to last_piece to the swarm (the data from the slot's page 0 when null).
    uint32_t Broadcast(uint32_t swarm_id, const uint8_t* data, uint32_t length, const HashValue& hash,
                       const GdpHint& hint, bool cloud, uint32_t last_piece);
    uint32_t Send(const uint8_t* data, uint32_t length, const HashValue& hash, const GdpHint& hint,
                  const NetworkAddress& to);
    bool BroadcastDKVS(uint32_t swarm_id, std::string_view meta, uint32_t data_length, const HashValue& hash,
                       const GdpHint& hint, bool cloud);
    bool RequestDKVS(const HashValue& hash, const GdpHint& hint, int64_t time);
    uint32_t BroadcastColdData(uint32_t swarm_id, GdpDataPage* page, const HashValue& hash,
                               const GdpHint& hint);
    // The item through the slot's handler, page by page; false when it gave less than the whole.
    bool LoadData(const HashValue& hash, const GdpHint& hint, std::string& out) override;
    bool TryGetUnfinishedSlice(const HashValue& hash, const GdpHint& hint, uint64_t offset, uint64_t length,
                               std::string& out);
    bool QueryDownloadTask(const HashValue& hash, const GdpHint& hint, GdpDownloadTaskStatus& out) override;
    bool DownloadTaskExist(const HashValue& hash, const GdpHint& hint) const;
    bool RemoveDownloadTask(const HashValue& hash, const GdpHint& hint);
    bool AllowTransfer(uint32_t size, uint8_t slot, bool download, bool peer) const;
    bool RemoveHotData(const HashValue& hash, const GdpHint& hint)
    {
        return _buffers.RemoveData({hash, hint});
    }
    bool RemoveHotData(const HashValue& hash) { return _buffers.RemoveData(hash); }
    void RemoveAllHotData() { _buffers.RemoveAllData(); }
    bool IsHotDataCached(const HashValue& hash) const { return _buffers.IsHotDataCached(hash); }

    // Reports.
    GdpWorkload GetWorkload() const { return _tasks.GetWorkload(); }
    void GetWorkload(rt::String& out) const;
    bool GetStateReport(rt::String& out) const;
    const GdpCounters& Counters() const { return _counters; }
    // Slot 2's bytes from the cloud and from peers since the last call; the video server's rates
    // take them.
    uint64_t TakeSlot2CloudBytes() { return _counters.cloud_bytes.exchange(0); }
    uint64_t TakeSlot2PeerBytes() { return _counters.slot2_peer_bytes.exchange(0); }
    bool _OnCommand(const os::CommandLine& cmd, rt::String& out);
    // Registers the console extension "gdp" when the core has a local API. The words go through
    // the core, which reaches the layer it holds, so a layer the core deletes is not called after.
    void EnableCommand();
    int GetLogLevel() const { return _log_level.load(); }

    // The cloud client's entries.
    bool _Add_Cloud_DownloadTask(const HashValue& hash, const GdpHint& hint, const GdpOptions& options,
                                 uint32_t total) override;
    bool _OnRecv_Cloud_DataContent(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                   uint32_t length, uint32_t offset) override;
    bool _OnDataRecvUnfragmented(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                 uint32_t length) override;

    // The core's.
    void _OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context);
    void _OnTick(uint32_t tick, int64_t network_time);
    bool SendPull(const NetworkAddress& to, const GdpKey& key, uint32_t offset, uint16_t length,
                  const uint8_t* payload, uint16_t payload_length) override;

    // Permission rules.
    bool _AllowPeerDownloadRequest(uint8_t slot, const GdpOptions& options) const;
    bool _AllowPeerDownload(uint8_t slot, uint32_t size) const;
    bool _AllowPeerUpload(uint8_t slot) const;
    bool _AllowCloudDownload(uint8_t slot, const GdpOptions& options) const;
    bool _AllowCloudUpload(uint8_t slot, uint32_t size, bool cloud) const;

private:
    NetworkServiceCore* _core;
    SwarmBroadcast* _smb;
    NetworkClock& _clock;
    const GdpSettings _settings;
    GdpSlotHandler* _slots[GDP_SLOT_COUNT] = {};
    GdpSlotPermissions _permissions[GDP_SLOT_COUNT];
    std::atomic<bool> _stop{false};
    std::atomic<int32_t> _active{0};
    GdpDownloadTaskManager _tasks;
    GdpProbeTasks _probes;
    GdpBroadcastTasks _broadcasts;
    GdpDataBufferManager _buffers;
    GdpSourceBudget _budget;
    const uint32_t _task_limit;
    bool _busy = false;
    GdpCounters _counters;
    GdpCloudClient* _cloud = nullptr;
    std::unique_ptr<CloudClient> _cloud_client; // made with the layer, stopped before it goes
    bool _cloud_started = false;
    const GdpOptions _default_options{0, 0, 255, GDP_PERSISTENT};
    bool _bridge_mode = false;
    std::atomic<int> _log_level{1};
    // Sources that sent content this node asked for, and the swarms' peers as of the last look.
    mutable os::CriticalSection _known_lock;
    std::unordered_set<NetworkAddress> _answered, _swarm_peers;

    // Counts a call in for its whole length; the destructor waits for the count to fall to 0.
    class CallGuard
    {
    public:
        explicit CallGuard(GossipDataPropagation& g) : _g(g) { _g._active.fetch_add(1); }
        ~CallGuard() { _g._active.fetch_sub(1); }
        bool Stopped() const { return _g._stop.load(); }

    private:
        GossipDataPropagation& _g;
    };
    uint32_t _Now() const { return uint32_t(_clock.MonotonicMs()); }
    GdpSlotHandler* _Handler(uint8_t slot) const { return _slots[slot & 7]; }

    // Receiving (gdp_receive.cpp).
    void _OnPull(const uint8_t* p, uint32_t length, const PacketRecvContext& context);
    void _OnContent(const uint8_t* p, uint32_t length, const PacketRecvContext& context);
    void _OnPiece(const GdpContent& c, const PacketRecvContext& context);
    void _OnWholeItem(const GdpContent& c, const PacketRecvContext& context);
    void _OnBatch(const uint8_t* p, uint32_t length, const PacketRecvContext& context);
    bool _ReadData(GdpPieceRecord& record);
    // Answers a content packet of what the record read, through the bucket for unverified sources.
    void _Answer(const GdpPieceRecord& r, uint32_t offset, const NetworkAddress& to);
    void _Invalid(uint32_t length);
    bool _IsVouchedFor(const NetworkAddress& source) const;
    void _Vouch(const NetworkAddress& source);
    void _RefreshSwarmPeers();

    // Sending.
    bool _Unicast(const GdpPacketBuf& packet, const NetworkAddress& to);
    void _Broadcast(const GdpPacketBuf& packet, uint32_t swarm_id);
    void _PushPieces(uint32_t swarm_id, const uint8_t* data, uint32_t available, uint32_t total,
                     const HashValue& hash, const GdpHint& hint, uint32_t last_piece);

    // The tick (gdp_tick.cpp).
    void _TickProbes();
    void _TickDownloads();
    void _Deliver(GdpDownloadTask& task);
    void _TickBusy();
};
} // namespace jxq
