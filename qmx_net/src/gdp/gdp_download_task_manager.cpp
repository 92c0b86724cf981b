/*
 * Keeps one shared task per key and counts what became of the tasks. Add, Find and Dump hand out
 * shared pointers, so a task taken from the map by Delete lives on until its last holder lets go.
 * The key sets outlast the tasks, which is why a key deleted and added again does not raise a
 * figure twice.
 */
#include "qmx_net/src/gdp/gdp_download_task_manager.h"

#include <algorithm>

namespace jxq
{
// The caller must hold _lock. This walks the whole map, so Add calls it only for a task without
// information.
uint32_t GdpDownloadTaskManager::_UnrequestedWaiting() const
{
    return uint32_t(std::count_if(
        _tasks.begin(), _tasks.end(),
        [](const auto& entry) { return !entry.second->WasRequested() && !entry.second->IsInitialized(); }));
}

bool GdpDownloadTaskManager::Add(const GdpKey& key, uint32_t total, const GdpTaskInfo* info, TaskPtr& out)
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _tasks.find(key);
    // The existing task keeps its own total and information; those passed in are ignored.
    if(it != _tasks.end())
    {
        out = it->second;
        return false;
    }
    if(!info && _UnrequestedWaiting() >= _unrequested_limit)
    {
        out = nullptr;
        return false;
    }
    if(_added.insert(key).second)
        _workload.Added.Count++, _workload.Added.Bytes += total;
    out = std::make_shared<GdpDownloadTask>(key, total, info, _clock);
    _tasks.emplace(key, out);
    return true;
}

bool GdpDownloadTaskManager::Find(const GdpKey& key, TaskPtr& out) const
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _tasks.find(key);
    if(it == _tasks.end())
        return false;
    out = it->second;
    return true;
}

bool GdpDownloadTaskManager::Exist(const GdpKey& key) const
{
    os::CriticalSection::Holder hold(_lock);
    return _tasks.count(key);
}

bool GdpDownloadTaskManager::Query(const GdpKey& key, GdpDownloadTaskStatus& status) const
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _tasks.find(key);
    if(it == _tasks.end() || !it->second->IsInitialized())
        return false;
    it->second->GetDownloadStatus(status, key.Hint.Slot() == NFX_HINT.Slot());
    return true;
}

bool GdpDownloadTaskManager::Delete(const GdpKey& key, TASK_DELETE_REASON reason)
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _tasks.find(key);
    if(it == _tasks.end())
        return false;
    const uint32_t total = it->second->Total();
    // Rejected and removed tasks leave without touching a figure.
    if(reason == TASK_DELETE_IDLE && _dropped.insert(key).second)
        _workload.Dropped.Count++, _workload.Dropped.Bytes += total;
    if(reason == TASK_DELETE_FINISHED && _finished.insert(key).second)
        _workload.Finished.Count++, _workload.Finished.Bytes += total;
    _tasks.erase(it);
    return true;
}

bool GdpDownloadTaskManager::Dump(std::vector<TaskPtr>& out)
{
    os::CriticalSection::Holder hold(_lock);
    out.clear();
    // Rebuilt from zero, as this figure describes the present tasks. Its Bytes sums what has been
    // downloaded, while the other figures sum item totals.
    _workload.Working = {};
    for(const auto& entry : _tasks)
    {
        out.push_back(entry.second);
        _workload.Working.Count++;
        _workload.Working.Bytes += entry.second->Downloaded();
    }
    return true;
}

GdpWorkload GdpDownloadTaskManager::GetWorkload() const
{
    os::CriticalSection::Holder hold(_lock);
    return _workload;
}
} // namespace jxq
