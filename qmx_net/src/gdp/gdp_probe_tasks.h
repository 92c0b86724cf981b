#pragma once
// jxq::GdpProbeTasks: the items wanted and not yet answered by any peer, which the layer's tick
// names in batch requests to the swarm every 3 s.
//
// Threads: any; one lock guards the map only.
// On failure: Add of a key present answers false, raising the stored priority when the new one
// is higher.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/gdp/gdp_task_info.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace jxq
{
class GdpProbeTasks
{
public:
    bool Add(const GdpTaskInfo& info);
    bool Exist(const GdpKey& key) const;
    bool Remove(const GdpKey& key);
    std::shared_ptr<GdpTaskInfo> RemoveAndGetPtr(const GdpKey& key);
    // Copies, so that the tick reads them while packets change the map.
    void Dump(std::vector<std::shared_ptr<GdpTaskInfo>>& out) const;
    void MarkProbed(const GdpKey& key, uint32_t now);

private:
    mutable os::CriticalSection _lock;
    std::unordered_map<GdpKey, std::shared_ptr<GdpTaskInfo>> _tasks;
};
} // namespace jxq
