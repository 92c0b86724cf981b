#pragma once
// osn::DkvsProofOfWork: the work thread of a replicated store. Every 100 ms it queues renewals of
// kept-alive keys whose version has fewer than their renew-below days left (whoever signed it:
// the signed part is kept), then works the front task for one slice of 100 ms of wall-clock time
// from a random nonce. A slice that reaches at least the task's minimum days (the best of its
// target halved until reached) installs the record in the key map, forced, and hands it to the
// store to publish; a task short of its target goes to the back of the queue for a later slice.
//
// Threads: Enqueue, the keep-alive calls and GetHashRate from any thread; RunOnce on the work
// thread alone (or a test's). The work lock guards the queue, the keep-alive keys and the rate;
// the key map's lock is taken shared for the renewal scan, and no lock is held while hashing.
// On failure: when the thread cannot start, nothing is worked. Stopping in a slice loses only the
// slice: its task stays queued and stored.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/thread.h"
#include "qmx_net/src/seam/network_clock.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_hash_rate.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key_map.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_work_queue.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_pending_pow.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace osn
{
// What the work takes from its store.
class DkvsWorkHost
{
public:
    virtual ~DkvsWorkHost() = default;
    virtual int64_t GetNetworkTime() = 0;
    // Ready and work not suspended.
    virtual bool IsWorkAllowed() = 0;
    // A finished record the key map took: the store broadcasts it and hands it to the cloud
    // unless replication is suspended.
    virtual void Publish(const KVPairMetadataNet& record) = 0;
};

class DkvsProofOfWork
{
public:
    static constexpr uint32_t SLICE_MS = 100;

    struct KeepAlive
    {
        uint32_t renew_below_days;
        uint32_t target_days;
    };

    // The table is "dkvs.pending_pow", held by reference and opened before Restore.
    DkvsProofOfWork(DkvsKeyMap& key_map, ext::RocksDB& pending_table, DkvsWorkHost& host,
                    jxq::NetworkClock& clock);
    ~DkvsProofOfWork() { Stop(); }
    DkvsProofOfWork(const DkvsProofOfWork&) = delete;
    DkvsProofOfWork& operator=(const DkvsProofOfWork&) = delete;

    // Queues every task stored in the table (at the store's start).
    void Restore();
    void Enqueue(const KVPairMetadataPendingPoW& task);
    void MaintainKeyAlive(const DkvsKey& key, uint32_t renew_below_days, uint32_t target_days);
    void UnmaintainKeyAlive(const DkvsKey& key);
    std::map<DkvsKey, KeepAlive> GetMaintainedKeys() const;
    bool IsMaintained(const DkvsKey& key) const;
    // Hashes per second over the last 5 seconds.
    uint64_t GetHashRate() const;
    size_t GetQueueSize() const;
    std::vector<std::pair<DkvsKey, uint32_t>> GetQueueReport() const;

    // The work thread: RunOnce after each 100 ms sleep of the clock until Stop. False when the
    // thread could not be started.
    bool Start();
    void Stop();
    // One pass: when work is allowed, the renewal scan, then one slice of the front task.
    void RunOnce(const std::atomic<bool>& stop);

private:
    DkvsKeyMap& _key_map;
    DkvsWorkHost& _host;
    jxq::NetworkClock& _clock;
    mutable std::mutex _lock; // the work lock
    DkvsWorkQueue _queue;
    DkvsHashRate _rate;
    std::map<DkvsKey, KeepAlive> _keep_alive;
    os::Thread _thread;

    void _QueueRenewals();
    void _WorkSlice(const KVPairMetadataPendingPoW& task, const std::atomic<bool>& stop);
};
} // namespace osn
