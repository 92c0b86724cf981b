#pragma once
// jxq::GossipNetworkTime: the node's estimate of the network clock without a time server, as a
// signed offset in milliseconds from the local wall clock (network time = local time + offset).
//
// Peers put a 32-bit time into their node descriptors; each one received becomes a sample of the
// peer's clock against ours. A peer is a host, its IP address: samples from several ports of one
// host count for one peer. Samples far off are outliers (beyond 300 s while the estimate is not
// stable, 30 s once it is). While not stable the offset follows the mean of the samples at once;
// with samples from 4 peers (or from one in bootstrap mode) it becomes stable after 16 samples (4
// in bootstrap mode) and posts "NETWORK_TIME_STABLIZED". A stable estimate moves by 1/stage of the
// way to the mean every 128 ticks once 16 samples are held, the divisor growing by half from 2 up
// to 128; 33 outliers while samples come from at most 7 peers make it start over from the local
// clock (offset 0), taking nothing of the distrusted samples. A peer whose packets came masked
// with its own address's key counts ten times. A genesis node is the origin: stable with divisor
// 1 and reporting from the start.
//
// The reported value is the low 32 bits of local time + offset / 2, sent only by a node whose
// first stable estimate lay within 29999 ms of its clock with a spread of at most 14999 ms; 0
// means "not reporting", so 0 and 1 go out as 1. Receivers resolve its wrap against their own
// network time.
//
// Threads: samples arrive on receive threads and LAN discovery's, the tick on the ticking thread,
// Reset on the start path and the console. A stable clock only collects: a sample adds to the
// shard of the processor its thread runs on, under that shard's lock alone, so concurrent samples
// seldom meet on a lock or a cache line; the adjustment adds the shards' sums per peer up. All
// else (the adjustment, Reset, the bootstrap flag, a sample while not stable, when samples are
// averaged at once) holds every shard. NETWORK_TIME_STABLIZED is posted after the locks are
// released, so its sinks may call back. The offset, the stage, the casting flag and the deviation
// are read without a lock (GetNetworkTime, the report word, GetState).
// On failure: outliers and samples with a negative round trip are refused (false) and only counted.
#include "Nubo/core/ext/fast_map.h"
#include "qmx_net/src/network_state.h"
#include "qmx_net/src/packet_recv_context.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace jxq
{
class NetworkServiceCore;

class GossipNetworkTime
{
public:
    static constexpr uint32_t ADJUST_TICKS = 128;
    static constexpr int64_t OUTLIER_STABLE_MS = 30000, OUTLIER_UNSTABLE_MS = 300000;
    static constexpr int32_t STAGE_MAX = 128;
    static constexpr uint32_t USABLE_PEERS = 5; // samples from this many peers make the offset usable

    // Value-initialised (all zero) when a peer's first sample adds it.
    struct Sample
    {
        int64_t sum; // of the accepted offsets, ms
        uint32_t count;
        bool heavy;
    };

    explicit GossipNetworkTime(NetworkServiceCore* core);
    GossipNetworkTime(const GossipNetworkTime&) = delete;
    GossipNetworkTime& operator=(const GossipNetworkTime&) = delete;

    // Forgets everything; a genesis node becomes the origin of network time.
    void Reset(bool genesis);
    // The peer's reported value and the round trip of the packet that carried it; true when taken.
    bool OnPeerTimeSample(uint32_t peer_time, int32_t round_trip_ms, const PacketRecvContext& context);
    void OnTick(uint32_t tick);
    // Lets the estimate become stable on fewer samples; only while it is not stable yet.
    void SetBootstrap();

    // 0 while not casting.
    uint32_t GetTimeToReportDword() const;
    int64_t GetOffset() const { return _offset.load(std::memory_order_relaxed); }
    bool IsStable() const { return _stage.load(std::memory_order_relaxed) != 0; }
    // Stable, or samples from USABLE_PEERS peers: the core then adds the offset to its time.
    bool IsUsable() const { return IsStable() || _peers.load(std::memory_order_relaxed) >= USABLE_PEERS; }
    bool IsCasting() const { return _casting.load(std::memory_order_relaxed); }
    int32_t GetStage() const { return _stage.load(std::memory_order_relaxed); }
    int32_t GetDeviation() const { return _deviation.load(std::memory_order_relaxed); }
    void GetState(NetworkState_GNT& state) const;

    // The 64-bit time whose low 32 bits are `value` and which lies within 2^31 ms of `around`.
    static int64_t ResolveWrap(uint32_t value, int64_t around);

private:
    static constexpr uint32_t SHARDS = 16; // processors beyond share them
    using Samples = ext::fast_map<NetworkAddress, Sample>;
    struct alignas(64) Shard
    {
        std::mutex lock;
        Samples samples;
    };
    class AllShards;
    enum class Adjusted
    {
        NOTHING,
        STABLIZED
    };

    NetworkServiceCore* _core;
    std::atomic<int64_t> _offset{0};
    std::atomic<int32_t> _stage{0};
    std::atomic<bool> _casting{false};
    std::atomic<int32_t> _deviation{0};
    bool _bootstrap = false; // under every shard
    // Peers sampled while not stable: the entries of the first shard, the only one used then.
    alignas(64) std::atomic<uint32_t> _peers{0};
    std::atomic<int32_t> _outliers{0};
    std::array<Shard, SHARDS> _shards;

    int64_t _WallMs() const;
    // Refuses an outlier, else adds the sample to the sender's entry; under the shard's lock.
    bool _Take(Samples& samples, int64_t theirs, int64_t ours, int64_t now, const PacketRecvContext& context);
    // Under every shard.
    void _ResetHeld(bool genesis);
    void _ClearSamples();
    Adjusted _AdjustByCollectedSamples();
    // Outside the locks.
    static void _Announce(Adjusted adjusted);
};
} // namespace jxq
