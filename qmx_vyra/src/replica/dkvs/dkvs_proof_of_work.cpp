/*
 * Searches for nonces that extend the life of key records, in short slices on one thread. A pass
 * first queues renewals for kept-alive keys that run low, then copies the front task, hashes
 * without holding a lock, and gives a good enough result to the key map and, if it was taken, to
 * the host for publishing. The work lock guards the queue, the keep-alive table and the rate; it
 * is released before the key map is called, so the two locks are never nested here.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_proof_of_work.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_work.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_work_hash.h"

#include <algorithm>

namespace osn
{
namespace
{
// The clock is read once per this many hashes (about 10 µs of work).
constexpr uint32_t HASHES_PER_CLOCK_READ = 64;
} // namespace

DkvsProofOfWork::DkvsProofOfWork(DkvsKeyMap& key_map, ext::RocksDB& pending_table, DkvsWorkHost& host,
                                 jxq::NetworkClock& clock)
    : _key_map(key_map), _host(host), _clock(clock), _queue(pending_table)
{
}

void DkvsProofOfWork::Restore()
{
    std::lock_guard hold(_lock);
    _queue.Restore();
}

void DkvsProofOfWork::Enqueue(const KVPairMetadataPendingPoW& task)
{
    std::lock_guard hold(_lock);
    _queue.Enqueue(task);
}

// A second call for the same key replaces its limits. Nothing is queued here; the next permitted
// pass looks at the key.
void DkvsProofOfWork::MaintainKeyAlive(const DkvsKey& key, uint32_t renew_below_days, uint32_t target_days)
{
    std::lock_guard hold(_lock);
    _keep_alive[key] = {renew_below_days, target_days};
}

void DkvsProofOfWork::UnmaintainKeyAlive(const DkvsKey& key)
{
    std::lock_guard hold(_lock);
    _keep_alive.erase(key);
}

std::map<DkvsKey, DkvsProofOfWork::KeepAlive> DkvsProofOfWork::GetMaintainedKeys() const
{
    std::lock_guard hold(_lock);
    return _keep_alive;
}

bool DkvsProofOfWork::IsMaintained(const DkvsKey& key) const
{
    std::lock_guard hold(_lock);
    return _keep_alive.count(key) != 0;
}

uint64_t DkvsProofOfWork::GetHashRate() const
{
    const uint64_t now = uint64_t(_clock.WallMs());
    std::lock_guard hold(_lock);
    return _rate.GetRate(now);
}

size_t DkvsProofOfWork::GetQueueSize() const
{
    std::lock_guard hold(_lock);
    return _queue.GetSize();
}

std::vector<std::pair<DkvsKey, uint32_t>> DkvsProofOfWork::GetQueueReport() const
{
    std::lock_guard hold(_lock);
    return _queue.Report();
}

// The thread sleeps before its first pass, and a sleep that answers false ends the loop.
bool DkvsProofOfWork::Start()
{
    _thread.Create(
        [this]
        {
            while(_clock.Sleep(SLICE_MS, _thread.stop))
                RunOnce(_thread.stop);
        });
    return _thread.IsRunning();
}

// The flag is set before the wake, so that a woken sleeper finds it set. Without a running thread
// this does nothing, so the destructor may call it after an explicit stop.
void DkvsProofOfWork::Stop()
{
    if(!_thread.IsRunning())
        return;
    _thread.stop = true;
    _clock.Wake();
    _thread.WaitForEnding();
}

void DkvsProofOfWork::RunOnce(const std::atomic<bool>& stop)
{
    if(!_host.IsWorkAllowed())
        return;
    _QueueRenewals();
    KVPairMetadataPendingPoW task;
    {
        std::lock_guard hold(_lock);
        if(!_queue.TakeFront(task))
            return;
    }
    _WorkSlice(task, stop);
}

// Works in three steps to keep the locks apart: candidates are picked under the work lock, their
// records read under the key map's shared lock, and the tasks queued under the work lock again.
void DkvsProofOfWork::_QueueRenewals()
{
    std::vector<std::pair<DkvsKey, KeepAlive>> due;
    {
        std::lock_guard hold(_lock);
        for(const auto& [key, keep] : _keep_alive)
            if(!_queue.HasTask(key))
                due.push_back({key, keep});
    }
    if(due.empty())
        return;
    const uint64_t now = uint64_t(_host.GetNetworkTime());
    std::vector<KVPairMetadataPendingPoW> renewals;
    _key_map.Read(
        [&](const DkvsKeyMap::State& state)
        {
            for(const auto& [key, keep] : due)
            {
                auto held = state.records.find(key);
                if(held == state.records.end())
                    continue;
                const KVPairMetadataNet& record = held->second.current;
                // The minimum is one day above the renewal limit, so a renewed key is not due
                // again at once. With a limit of 10 and a target of 5 days, both target and
                // minimum become 11; with a target of 30, the target stays 30 and the minimum is
                // 11.
                if(record.GetExpiry() < now + uint64_t(keep.renew_below_days) * DKVS_DAY_MS)
                    renewals.push_back(KVPairMetadataPendingPoW::FromRecord(
                        record, std::max(keep.target_days, keep.renew_below_days + 1),
                        keep.renew_below_days + 1));
            }
        });
    std::lock_guard hold(_lock);
    // Asked again because another thread may have queued the key while the work lock was free.
    for(const KVPairMetadataPendingPoW& task : renewals)
        if(!_queue.HasTask(task.key))
            _queue.Enqueue(task);
}

void DkvsProofOfWork::_WorkSlice(const KVPairMetadataPendingPoW& task, const std::atomic<bool>& stop)
{
    uint64_t nonce = 0;
    (void)ext::ipp::SecureRandomBytes(&nonce, sizeof(nonce)); // both sources failing leaves 0: any start does
    // The same work time goes into the hash and into the finished record; a fresh reading for the
    // record would not match the proof.
    const int64_t work_time = _host.GetNetworkTime();
    const uint64_t start = uint64_t(_clock.WallMs()), end = start + SLICE_MS;
    const DkvsWorkHash hash(task.timestamp, task.blob_size, task.blob_id, work_time);
    const uint64_t target = DkvsWork::GetTarget(task.blob_size, task.target_days);
    uint64_t best = ~uint64_t(0), best_nonce = 0, hashes = 0;
    for(;;)
    {
        // Leaves before the queue is told anything, so the task keeps its place and only this
        // slice's hashes are lost.
        if(stop.load(std::memory_order_relaxed))
            return;
        const uint64_t value = hash.ValueOf(nonce);
        // The lowest value is kept even when it misses the target, since it may still be worth
        // fewer days that meet the minimum.
        if(value < best)
        {
            best = value, best_nonce = nonce;
            if(value < target)
                break;
        }
        nonce++, hashes++;
        // The slice can overrun its end by up to 64 hashes, the price of not reading the clock for
        // each one.
        if(hashes % HASHES_PER_CLOCK_READ == 0 && uint64_t(_clock.WallMs()) >= end)
            break;
    }
    const uint32_t achieved = DkvsWork::GetAchievedDays(best, task.blob_size, task.target_days);
    const uint64_t ended = uint64_t(_clock.WallMs());
    {
        std::lock_guard hold(_lock);
        _rate.Add(start, ended, hashes);
    }
    // Zero days are refused even when the task's minimum is 0.
    if(achieved && achieved >= task.minimum_days)
    {
        const KVPairMetadataNet record = task.ToRecord(work_time, achieved, best_nonce);
        // Forced, so that a new proof of the current version is taken. The map still refuses it if
        // a later version arrived during the hashing, and then nothing is published.
        if(_key_map.Update(record, true))
            _host.Publish(record);
    }
    std::lock_guard hold(_lock);
    // Reported for a slice that achieved nothing as well, so the queue can settle what becomes of
    // the task.
    _queue.FinishFront(task, achieved);
}
} // namespace osn
