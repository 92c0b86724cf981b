// The gossip layer's tick: probes for wanted items, the download tasks' own ticks and their
// delivery, the busy state and the collection of buffered pages.
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_events.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr uint32_t BUSY_EVERY_TICKS = 10;
} // namespace

void GossipDataPropagation::_OnTick(uint32_t tick, int64_t)
{
    CallGuard guard(*this);
    if(guard.Stopped())
        return;
    _TickProbes();
    _TickDownloads();
    if(tick % BUSY_EVERY_TICKS == 0)
    {
        _TickBusy();
        _RefreshSwarmPeers();
        _budget.Clean(_clock.MonotonicMs());
    }
    _buffers.GC();
}

void GossipDataPropagation::_TickProbes()
{
    std::vector<std::shared_ptr<GdpTaskInfo>> probes;
    _probes.Dump(probes);
    // The order matters because the task limit below ends the loop: what is cut off is then the
    // lowest priority.
    std::stable_sort(probes.begin(), probes.end(),
                     [](const auto& a, const auto& b) { return GreaterSort(*a, *b); });
    const uint32_t now = _Now(), working = uint32_t(_tasks.GetWorkload().Working.Count);
    uint32_t probed = 0, batch_swarm = 0, batch_count = 0;
    GdpPacketBuf batch;
    auto flush = [&]
    {
        if(batch_count)
            _Broadcast(batch, batch_swarm);
        batch_count = 0;
    };
    for(const auto& info : probes)
    {
        // Probes sent in this tick count as if they were already downloads. The test is strict:
        // with a limit of 4 and 3 tasks working, two go out. A limit of 0 means none.
        if(_task_limit && _task_limit < working + probed)
            break;
        // A probe expires only once it has been sent, so one held back by the limit is not lost
        // unseen. The unsigned difference survives the clock's wrap: created at 0xFFFFFF00 and now
        // 0x100 give 512 ms.
        if(!(info->Options.Flags & GDP_PERSISTENT) && info->LastProbe &&
           now - info->Created > PROBE_LIFETIME_MS)
        {
            _probes.Remove(info->Key);
            continue;
        }
        if(info->LastProbe && now - info->LastProbe < PROBE_PERIOD_MS)
            continue;
        _probes.MarkProbed(info->Key, now);
        // A batch goes to a single swarm, so a key for another one first sends off what has been
        // gathered.
        if(batch_count && batch_swarm != info->SwarmId)
            flush();
        if(!batch_count)
            GdpBuildPacketReqBatch(nullptr, 0, batch), batch_swarm = info->SwarmId;
        batch_count = GdpBuildPacketReqBatch_Append(info->Key, batch);
        probed++;
        if(batch_count == GDP_BATCH_MAX)
            flush();
    }
    // Sends the last, partly filled batch, also when the limit ended the loop.
    flush();
}

void GossipDataPropagation::_TickDownloads()
{
    std::vector<GdpDownloadTaskManager::TaskPtr> tasks;
    _tasks.Dump(tasks);
    std::sort(tasks.begin(), tasks.end(), DownloadTaskPtr_Compare);
    const uint32_t now = _Now();
    for(const auto& task : tasks)
    {
        const GdpTaskInfo& info = task->Info();
        // Signed, because a piece may arrive after now was read: a difference of -1 must not turn
        // into four billion ms and look idle.
        if(int32_t(now - task->LastData()) > int32_t(task->IdleTimeout()) &&
           !(info.Options.Flags & GDP_PERSISTENT))
            _tasks.Delete(info.Key, TASK_DELETE_IDLE);
        else if(task->GetState() == GDP_TASK_REJECTED)
            _tasks.Delete(info.Key, TASK_DELETE_REJECTED);
        else if(!task->Finished())
        {
            if(_AllowPeerDownload(info.Key.Hint.Slot(), task->Total()))
                task->OnTick(*this);
        }
        else
            _Deliver(*task);
    }
}

void GossipDataPropagation::_Deliver(GdpDownloadTask& task)
{
    // A copy, as it is still needed after the task has been deleted below.
    const GdpTaskInfo info = task.Info();
    _counters.tasks_finished++;
    bool ok = (info.Options.Flags & GDP_SKIP_HASH_CHECK) || task.CheckHash();
    if(ok)
    {
        // The detached block has one owner from here: the handler, even if it answers false, or
        // this method, which frees it when the slot has no handler.
        GdpDataInMem* block = task.Detach();
        GdpSlotHandler* handler = _Handler(info.Key.Hint.Slot());
        if(!block)
            ok = false;
        else if(handler)
            ok = handler->OnDataAssembled(block, info.Key.Hint);
        else
            GdpDataInMem::Free(block);
        if(_cloud)
            _cloud->CancelDownloadTask(info.Key.Hash);
    }
    // Deleted before any new request, so that the old finished task no longer holds the key when a
    // persistent item is asked for again.
    _tasks.Delete(info.Key, TASK_DELETE_FINISHED);
    if(ok)
        return;
    _counters.tasks_rejected++;
    if(info.Options.Flags & GDP_PERSISTENT)
        Request(info.SwarmId, &info.Key.Hash, 1, info.Key.Hint, info.Options);
}

void GossipDataPropagation::_TickBusy()
{
    const bool busy = _broadcasts.Count() > 0 || (_cloud && _cloud->GetUploadTaskCount() > 0);
    // The event marks a change only; a state that lasts is not announced again.
    if(busy == _busy)
        return;
    _busy = busy;
    CoreEvent(MODULE_NETWORK, busy ? NETWORK_GDP_PRIORITY_BUSY : NETWORK_GDP_PRIORITY_IDLE);
}
} // namespace jxq
