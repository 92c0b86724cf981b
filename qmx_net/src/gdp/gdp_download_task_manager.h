#pragma once
// jxq::GdpDownloadTaskManager: the download tasks by key, and the figures of the layer's
// workload: tasks ever added, finished, working (at the last Dump) and dropped for idleness, each
// key counted once in each for the life of the manager.
//
// Tasks that nobody asked for (made by a piece for an unknown key) and that are not initialised
// are bounded in number: each holds memory until it idles out, and any sender can make them.
//
// Threads: any; one lock guards the map, the key sets and the figures. It may be held while a
// task's lock is taken (Query, Dump), never the reverse.
// On failure: Add of a key present hands out its task and answers false; Add of an unrequested
// key past the bound answers false with a null task.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/gdp/gdp_download_task.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace jxq
{
enum TASK_DELETE_REASON : uint32_t
{
    TASK_DELETE_FINISHED = 0,
    TASK_DELETE_IDLE = 1,
    TASK_DELETE_REJECTED = 2,
    TASK_DELETE_REMOVED = 3,
};

struct GdpWorkloadFigure
{
    uint64_t Count = 0;
    uint64_t Bytes = 0;
};

struct GdpWorkload
{
    GdpWorkloadFigure Added, Finished, Working, Dropped;
};

class GdpDownloadTaskManager
{
public:
    using TaskPtr = std::shared_ptr<GdpDownloadTask>;
    static constexpr uint32_t DEFAULT_UNREQUESTED_LIMIT = 256;

    explicit GdpDownloadTaskManager(NetworkClock& clock) : _clock(clock) {}

    void SetUnrequestedLimit(uint32_t limit) { _unrequested_limit = limit; }
    bool Add(const GdpKey& key, uint32_t total, const GdpTaskInfo* info, TaskPtr& out);
    bool Find(const GdpKey& key, TaskPtr& out) const;
    bool Exist(const GdpKey& key) const;
    bool Query(const GdpKey& key, GdpDownloadTaskStatus& status) const;
    bool Delete(const GdpKey& key, TASK_DELETE_REASON reason);
    bool Dump(std::vector<TaskPtr>& out);
    GdpWorkload GetWorkload() const;

private:
    NetworkClock& _clock;
    mutable os::CriticalSection _lock;
    std::unordered_map<GdpKey, TaskPtr> _tasks;
    std::unordered_set<GdpKey> _added, _finished, _dropped;
    GdpWorkload _workload;
    uint32_t _unrequested_limit = DEFAULT_UNREQUESTED_LIMIT;

    uint32_t _UnrequestedWaiting() const;
};
} // namespace jxq
