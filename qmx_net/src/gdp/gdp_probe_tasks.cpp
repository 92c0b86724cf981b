/*
 * Keeps one shared record per wanted key: repeated requests merge into it, the tick works on
 * copies and writes probe times back by key, and an answer takes the record out.
 */
#include "qmx_net/src/gdp/gdp_probe_tasks.h"

#include <algorithm>

namespace jxq
{
bool GdpProbeTasks::Add(const GdpTaskInfo& info)
{
    os::CriticalSection::Holder hold(_lock);
    auto [it, added] = _tasks.try_emplace(info.Key);
    // A repeated request leaves the first one's flags, swarm and times alone; only the priority
    // can rise, so 3 then 5 stores 5.
    if(added)
        it->second = std::make_shared<GdpTaskInfo>(info);
    else
        it->second->Options.Priority = std::max(it->second->Options.Priority, info.Options.Priority);
    return added;
}

bool GdpProbeTasks::Exist(const GdpKey& key) const
{
    os::CriticalSection::Holder hold(_lock);
    return _tasks.count(key);
}

bool GdpProbeTasks::Remove(const GdpKey& key)
{
    os::CriticalSection::Holder hold(_lock);
    return _tasks.erase(key);
}

std::shared_ptr<GdpTaskInfo> GdpProbeTasks::RemoveAndGetPtr(const GdpKey& key)
{
    // Find and erase share one hold of the lock, so of two packets answering a key at once only
    // one gets the record.
    os::CriticalSection::Holder hold(_lock);
    auto it = _tasks.find(key);
    if(it == _tasks.end())
        return nullptr;
    std::shared_ptr<GdpTaskInfo> info = std::move(it->second);
    _tasks.erase(it);
    return info;
}

void GdpProbeTasks::Dump(std::vector<std::shared_ptr<GdpTaskInfo>>& out) const
{
    os::CriticalSection::Holder hold(_lock);
    out.clear();
    for(const auto& entry : _tasks)
        out.push_back(std::make_shared<GdpTaskInfo>(*entry.second));
}

void GdpProbeTasks::MarkProbed(const GdpKey& key, uint32_t now)
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _tasks.find(key);
    if(it != _tasks.end())
        it->second->LastProbe = now;
}
} // namespace jxq
