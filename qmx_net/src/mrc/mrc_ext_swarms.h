#pragma once
// jxq::MrcExtMessageRelaySwarms: the relay swarms beside the main one (communities and any other
// swarm the social layer names), one jxq::MrcMessageRelaySwarm each, made on first use, ticked
// with the relay, and dropped when more than 16 are held: those that heard least recently from a
// peer go first.
//
// All of them share the packet kind 'Y'; a packet names its swarm by a 64-bit key that changes
// every ten minutes: the key of epoch x (network ms / 600 000) is os::crc64 over the swarm's
// 20-byte address followed by x as a signed 64-bit little-endian number. Each swarm holds the
// keys of epochs e - 2 to e + 2 of its last refresh and sends with the middle one, so peers whose
// clocks or refreshes lie up to two epochs apart still understand each other. Keys are refreshed
// when a swarm is made, and for all swarms at the first multiple of 600 ticks more than ten
// minutes (of the seam's wall clock) after the last refresh.
//
// A new swarm replays its whole store to the message callback with source 2: on a thread of its
// own with the system's seam, at its making with a stepped seam (one seed, one trace).
//
// Threads: one recursive lock guards both maps; Get with create keeps it while it joins, opens
// the stores and reloads. ForEach calls back outside the lock. Swarms are shared, so one removed
// while a receive or replay thread uses it lives until that thread is done.
// On failure: a swarm whose stores do not open is still held, joined and keyed; it stores
// nothing. A key no held swarm owns finds nothing.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mrc/mrc_swarm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace jxq
{
class MrcExtMessageRelaySwarms
{
public:
    using SwarmRef = std::shared_ptr<MrcMessageRelaySwarm>;
    static constexpr uint32_t HELD_MAX = 16, TARGET_PEERS = 6;
    static constexpr int64_t EPOCH_MS = 600000;
    static constexpr uint32_t MINUTE_TICKS = 600;

    MrcExtMessageRelaySwarms(NetworkServiceCore& core, MrcMessageRelaySwarm::MessageCallback on_message,
                             MrcRelayHost* host = nullptr);
    ~MrcExtMessageRelaySwarms();
    MrcExtMessageRelaySwarms(const MrcExtMessageRelaySwarms&) = delete;
    MrcExtMessageRelaySwarms& operator=(const MrcExtMessageRelaySwarms&) = delete;

    // Not owned; set before the first swarm is made.
    void SetStorageFactory(itfc::StorageFactory* factory) { _factory = factory; }

    // The receive road's lookup by the key of a 'Y' packet.
    SwarmRef Get(uint64_t key);
    SwarmRef Get(const DhtAddress& swarm, bool create);
    bool Remove(const DhtAddress& swarm);
    bool Active(const DhtAddress& swarm);
    void Clear();
    void OnTick(uint32_t tick);
    void SyncAll();
    void ForEach(const std::function<void(const SwarmRef&)>& visit);
    void Dump(std::vector<DhtAddress>& swarms);
    void DetachIdleSwarms();

    // The keys of epochs e - 2 to e + 2 for the network time.
    static void ComputeKeys(const DhtAddress& swarm, int64_t network_ms,
                            uint64_t keys[MrcMessageRelaySwarm::KEYS]);
    void _Refresh_CPIDs(int64_t network_ms, const SwarmRef& swarm);
    void _Refresh_All_CPIDs(int64_t network_ms);

private:
    struct AddressHash
    {
        size_t operator()(const DhtAddress& a) const;
    };

    NetworkServiceCore& _core;
    MrcMessageRelaySwarm::MessageCallback _on_message;
    MrcRelayHost* _host;
    itfc::StorageFactory* _factory = nullptr;
    os::CriticalSection _lock;
    std::unordered_map<DhtAddress, SwarmRef, AddressHash> _swarms;
    std::unordered_map<uint64_t, SwarmRef> _keys;
    int64_t _last_refresh = 0; // wall ms; 0: never

    void _DropKeys(const MrcMessageRelaySwarm& swarm);
    void _StartReplay(const SwarmRef& swarm);
};
} // namespace jxq
