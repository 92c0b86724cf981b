#pragma once
// jxq::MrcMessageRelaySwarm: relays sealed messages among the peers of one swarm and keeps the
// swarm's message graph (mrc_relay_store.h) in step with theirs. A message enters by a push that
// every receiving peer stores and pushes on to its own peers once; what a node lacks it learns
// from the tips its peers offer in status packets and fetches by requests; pushes of 1400 bytes
// or more also travel as fragments (mrc_fragments.h). Packets: mrc_swarm_packet.h.
//
// The main swarm ('y', unchanged on the wire) runs fast sync (mrc_fast_sync.h) and a background
// pass every 500 ms: an attempt of fast sync; once that has finished, missing parents that fall
// due are pulled from a fast peer and requested from all peers; and this node's unconfirmed
// messages are sent again every 5 seconds. Its Init counts the stored messages of each of the
// last 48 hours, takes the hours that came from the cloud from the cache file
// (mrc_fast_sync_cache.h, in the core's cache folder) and marks the complete ones, for fast
// sync's walk. With a stepped seam that pass runs on the ticking thread every fifth tick; with
// the system's seam on a thread of its own. Given a host, its Init makes its hourly cloud backup
// (mrc_message_relay_cloud.h), uploading only in bridge mode, at the host's root URL. An extended
// swarm sends every packet behind its layered header ('Y' and its current key, SetKeys) and has
// no fast sync, no background pass and no backup.
//
// The relay's receive road binds 'y' (and 'Y' through the extended set) and calls OnRecv; its
// tick calls OnTick. Bridge-mode and own-broadcast copies go to the relay host (mrc_relay_host.h).
// Times: the store's clock is the core's network time; last-activity times and the 5-second
// timer are the seam's wall clock, kept per swarm.
//
// Threads: OnRecv on the receive threads, several at once; OnTick on the ticking thread;
// Broadcast and BroadcastEnvelope from any thread (the nonce search runs on the caller's). The
// message callback runs on whichever thread delivered the message. The store and the fragment
// assembler lock for themselves; the activity times and the ping counter are atomic hints.
// On failure: a failed Init leaves the swarm terminated: it stores, delivers and passes on
// nothing. Invalid packets, bad proofs of work, expired, future and duplicate messages are
// dropped without a reply or a log line; a send that fails is not retried here.
#include "Nubo/core/os/command_line.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_cloud_packet_assembler.h"
#include "qmx_net/src/mrc/mrc_fast_sync.h"
#include "qmx_net/src/mrc/mrc_fragments.h"
#include "qmx_net/src/mrc/mrc_recv_context.h"
#include "qmx_net/src/mrc/mrc_relay_store.h"
#include "qmx_net/src/mrc/mrc_swarm_hours.h"
#include "qmx_net/src/packet.h"
#include "qmx_net/src/packet_recv_context.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace jxq
{
class NetworkServiceCore;
class MrcRelayHost;
class MrcMessageRelayCloud;
class MrcSwarmCloudSide;

class MrcMessageRelaySwarm : private MrcFastSync::Side
{
public:
    using MessageCallback = std::function<bool(const MrcMessage* message, MrcRecvContext& context)>;
    using SendPacket = PacketBuf<4472, 48>;
    static constexpr uint32_t KEYS = 5;

    MrcMessageRelaySwarm(NetworkServiceCore& core, MessageCallback on_message, MrcRelayHost* host = nullptr);
    ~MrcMessageRelaySwarm() override;
    MrcMessageRelaySwarm(const MrcMessageRelaySwarm&) = delete;
    MrcMessageRelaySwarm& operator=(const MrcMessageRelaySwarm&) = delete;

    // The swarm of the swarm-broadcast slot; its stores from the factory.
    bool Init(uint32_t swarm_id, itfc::StorageFactory* factory, bool main);
    void Term();
    // Ends the main swarm's background thread, which sends on the core's sockets, so that they
    // can close before the swarm goes; receiving goes on. Term does it too.
    void StopBackground();
    bool IsBackgroundRunning() const { return _thread.IsRunning(); }
    void OnTick(uint32_t tick);
    void OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context,
                bool no_layered_header);

    // This node's message: stored and delivered with source 3 as if received, then pushed to the
    // peers but `skip`.
    bool Broadcast(const MrcMessage* message, const NetworkAddress* skip);
    // Wraps the envelope (exactly `size` bytes) into a message with parents from the store, finds
    // its nonce and pushes it; with local delivery it is stored and delivered first and copied to
    // the host's cloud client. The message id, or 0 when nothing was sent: an envelope that fails
    // its size check, a packet that would pass 4472 bytes with one parent, or no parents.
    uint64_t BroadcastEnvelope(const MrcEnvelope* envelope, uint32_t size, int64_t ttl_seconds,
                               bool deliver_locally);

    // A message fetched from the cloud, where any node can post: dropped, as a push would be, for
    // a bad size or proof of work, or a time expired or more than a minute ahead; else stored (even
    // when the store held it already) and delivered with the source given. The callback's answer.
    bool _OnRecvFromCloud(const MrcMessage* message, uint32_t length, MrcRecvContext::SourceType source);

    // Stored messages from `from` to `to` (ms), oldest first, to the message callback with the
    // source given; with points, only envelopes that name one.
    void Replay(int64_t from, int64_t to, MrcRecvContext::SourceType source);
    void Replay(int64_t from, int64_t to, const ext::fast_set<uint64_t>& points,
                MrcRecvContext::SourceType source);
    void StopReplay() { _store.StopSearch(); }
    void GetPooled(const MrcMessageRelayStore::MessageCallback& found, int64_t from, int64_t to, uint16_t app,
                   uint16_t action, uint16_t count)
    {
        _store.GetPooled(found, from, to, app, action, count);
    }
    int64_t GetMissingTime(int64_t t) { return _store.GetMissingTime(t); }
    MrcWorkload GetWorkload() const { return _store.GetWorkload(); }
    // Appends {"MRC_TotalCount", "MRC_UnReferredCount", "MRC_MissingCount"}: messages on disk,
    // tips and missing parents.
    void GetWorkload(rt::String& text) const;
    // The second argument names the command: "list" dumps the store to the log, "show" is its
    // short form (which logs nothing), "workload" appends the workload. False for other words.
    bool OnCommand(const os::CommandLine& command, rt::String& text);

    // Writes a status response file (mrc_cloud_packet_assembler.h); touches nothing of the swarm.
    static bool CreateCborStatus(uint32_t status, const std::string& message)
    {
        return MrcCloudPacketAssembler::CreateStatusResponseFile(status, message);
    }
    // The main swarm hears that the hour of this second came whole from the cloud (0 and
    // seconds outside the 48-hour window change nothing).
    void ReportCloudSyncComplete(int64_t second)
    {
        if(second == 0 || _extended)
            return;
        os::CriticalSection::Holder hold(_lock);
        _hours.MarkSyncedFromCloud(second);
    }
    // The hourly backup's upload or download of the range (seconds), its start raised to the
    // store's 48-hour window; nothing for a range backwards or without a backup.
    void CloudUpload(int64_t from, int64_t to);
    void CloudDownload(int64_t from, int64_t to);
    // A status ping to all peers now; the main swarm restarts fast sync.
    void SyncAll();
    void ReportStatus();
    // The main swarm's background pass: fast sync, due pulls and requests, the re-broadcast of
    // own messages.
    void BackgroundPass();

    // Fast sync (main swarm only; nothing in an extended swarm).
    void TryFastModeSync(bool force);
    // A hash query to the endpoint, or to all peers; nothing for a range backwards.
    void FastSyncHashQuery(const NetworkAddress* to, int64_t from, int64_t until, uint8_t maximum);
    // Pulls the ids the store lacks (entered as missing) from the endpoint, or from all peers;
    // nothing when it holds them all.
    void FastSyncPullEx(const NetworkAddress* from, const uint64_t* ids, int16_t count);
    bool IsFastSyncRunning() const { return !_extended && _fast_sync.IsRunning(); }
    // A copy of the walk's position, for reports and tests.
    struct FastSyncState
    {
        MrcFastSync::State State;
        bool Running;
        int64_t Cursor, LowerBound;
    };
    FastSyncState GetFastSyncState() const;

    // The five keys of epochs e - 2 to e + 2; the middle one goes out in the layered header.
    void SetKeys(const uint64_t keys[KEYS]);
    const uint64_t* GetKeys() const { return _keys; }
    bool IsExtended() const { return _extended; }
    const DhtAddress& GetAddress() const { return _address; }
    uint32_t GetSwarmId() const { return _swarm_id; }
    // Local wall-clock ms of the last push from a peer, 0 for none.
    int64_t GetLastMessageTime() const { return _last_message_time.load(std::memory_order_relaxed); }
    int64_t GetLastReceiveTime() const { return _last_receive_time.load(std::memory_order_relaxed); }
    MrcMessageRelayStore& GetStore() { return _store; }
    // The main swarm's hours as its Init found them in its store (all empty in an extended swarm).
    MrcSwarmHours GetHours() const
    {
        os::CriticalSection::Holder hold(_lock);
        return _hours;
    }

    // The protocol's sends (public for the relay's console and tests).
    bool _Request(uint64_t id, const NetworkAddress* to);
    bool _SendStatus(bool ping, const std::vector<uint8_t>& status, const NetworkAddress* to);
    bool _SendPacket(const MrcMessage* message, const NetworkAddress& to, bool answer);
    // The whole packet, and its fragments too for a push of 1400 bytes or more.
    bool _Send(const Packet& packet, const NetworkAddress& to);
    bool _Broadcast(const Packet& packet, const NetworkAddress* skip);

private:
    NetworkServiceCore& _core;
    MessageCallback _on_message;
    MrcRelayHost* _host;
    MrcMessageRelayStore _store;
    bool _extended = false;
    _details::MrcFragmentAssembler _fragments;
    uint32_t _swarm_id = 0;
    mutable os::CriticalSection _lock; // guards the hours, fast sync and the backup's pointer
    MrcSwarmHours _hours;
    MrcFastSync _fast_sync{*this, _hours};
    std::unique_ptr<MrcSwarmCloudSide> _cloud_side; // with a host
    std::shared_ptr<MrcMessageRelayCloud> _cloud;   // the main swarm's, from Init to Term
    std::atomic<bool> _running{false};
    std::atomic<bool> _joined{false}; // an extended swarm's slot, left by Term
    bool _stepped;
    std::atomic<int64_t> _last_receive_time{0};
    std::atomic<int64_t> _last_message_time{0};
    // The status-ping schedule (ticking thread, but the counter, which a received ping resets).
    uint32_t _ping_bit = 0, _ping_word = 0;
    std::atomic<uint32_t> _ping_counter{0};
    uint32_t _last_ping_tick = 0;
    uint32_t _mwc_z = 289, _mwc_w = 17;
    uint32_t _ticks = 0;
    int64_t _last_rebroadcast = 0; // wall ms
    os::Thread _thread;
    DhtAddress _address = {};
    uint64_t _keys[KEYS] = {};
    std::atomic<uint64_t> _current_key{0};

    void _RefreshClock();
    void _OnPacket(const uint8_t* p, uint32_t length, const PacketRecvContext& context);
    void _OnMessage(const uint8_t* p, uint32_t length, const PacketRecvContext& context, bool self);
    // Within its days to live and at most a minute ahead of the store's clock.
    bool _IsCurrent(const MrcMessage* message) const;
    void _OnHashQuery(const uint8_t* p, const NetworkAddress& sender);
    void _OnHashList(const uint8_t* p, const NetworkAddress& sender);
    void _PullFromFastPeer();
    void _InitFastSyncFlags();
    // Fast sync's side, under the lock.
    int64_t GetNow() override { return _store.GetNow(); }
    int64_t GetNewestTime() override { return _store.GetNewestTime(); }
    // A backup that names no cloud has nothing to give.
    bool HasCloud() override;
    void CloudLoad(int64_t from, int64_t to) override;
    bool IsCloudDone() override;
    void SaveCloudFlags() override;
    void SendHashQuery(int64_t from, int64_t to, uint8_t maximum) override
    {
        FastSyncHashQuery(nullptr, from, to, maximum);
    }
    void _ReponseStatus(const uint8_t* status, uint32_t length, const NetworkAddress& sender);
    bool _NetCore_Send(const Packet& packet, const NetworkAddress& to, uint32_t flags);
    bool _NetCore_Broadcast(const Packet& packet, const NetworkAddress* skip, uint32_t flags);
    // For a push of 1400 bytes or more: sends its fragments through send; false when one fails.
    template <typename SEND> bool _SendFragments(const Packet& packet, SEND&& send);
    // Puts the layered header in front of the copy.
    void _AddLayer(SendPacket& copy) const;
    uint32_t _NextRandomWord();
    void _Background();
    // The backup, with from raised to the window; empty for a range backwards or without one.
    std::shared_ptr<MrcMessageRelayCloud> _CloudFor(int64_t& from, int64_t to) const;
};
} // namespace jxq
