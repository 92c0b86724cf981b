#pragma once
// jxq::EvssManager: the one manager of the process's video servers. It keeps the registered
// servers and ticks their send rates, measures per network core how fast the gossip layer
// receives data from the cloud and, for the file exchange, from peers, and keeps the pages'
// small values ("set" and "get"), stored line by line in "evss_kv.data" in the directory given to
// InitKVStore and written on the tick after they change.
//
// Threads: every member may be called from any thread; the servers and rates have one lock, the
// pages' store another. OnTick holds the first while it ticks every server.
// On failure: a missing or unreadable store file leaves the store empty, broken lines are
// skipped; a failed write keeps the store dirty, so the next tick writes again.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_net/src/video_streaming/evss_kv_cache.h"
#include "qmx_net/src/video_streaming/evss_rates.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace jxq
{
class EmbeddedVideoStreamingServer;
class NetworkServiceCore;

class EvssManager
{
public:
    static constexpr uint64_t STORE_MAX_AGE = 8640000; // seconds: 100 days
    static constexpr uint64_t STORE_CAPACITY = 300;
    static constexpr const char* STORE_FILE = "evss_kv.data";

    // The process's manager on the machine's clock, made on first use; it writes the store when
    // the process ends.
    static EvssManager& GetInstance();

    // The clock must outlive the manager.
    explicit EvssManager(NetworkClock& clock);
    ~EvssManager();
    EvssManager(const EvssManager&) = delete;
    EvssManager& operator=(const EvssManager&) = delete;

    void Register(EmbeddedVideoStreamingServer* server);
    void Unregister(EmbeddedVideoStreamingServer* server);
    // The rates, every server's send rate, then the store when it changed.
    void OnTick();
    // The cloud and peer rates of the server's core; unchanged when it has no record.
    void GetStatistics(const EmbeddedVideoStreamingServer* server, uint64_t& cdn, uint64_t& gdp);
    // The core's rate when it last received anything; unchanged when it has no record.
    void GetStatistics(const EmbeddedVideoStreamingServer* server, uint64_t& rate);

    // False when the directory is empty or not a directory.
    bool InitKVStore(const std::string& directory);
    void SetKVCache(const std::string& key, const std::string& value, uint64_t ts = 0);
    bool GetKVCache(const std::string& key, std::string& out, bool refresh);

    // Rates of a core, for cores that are not a server's (tests, the tick).
    void _UpdateStatistics();
    void _DumpKvStore();
    NetworkClock& _Clock() { return _clock; }

private:
    NetworkClock& _clock;
    os::CriticalSection _lock;
    std::unordered_set<EmbeddedVideoStreamingServer*> _servers;
    std::unordered_map<NetworkServiceCore*, EvssCoreRates> _statistics;
    bool _dirty = false;
    os::CriticalSection _store_lock;
    EvssKVCache _store;
    std::string _file_path;
    uint64_t _last_update = 0; // wall-clock ms

    // The line's entry into the store when it is young enough and complete.
    void _LoadLine(const std::string& line, uint64_t now_seconds);
    // The core's rates over secs from its gossip layer's counters, which are drained by what
    // was read.
    static void _UpdateCore(NetworkServiceCore* core, EvssCoreRates& rates, uint64_t secs);
};
} // namespace jxq
