#include "qmx_net/src/mlt/mlt_file_reject_queue.h"

#include <algorithm>

namespace jxq
{
void MLT_FileRejectQueue::Add(uint32_t request_id, uint32_t block)
{
    auto same =
        std::find_if(_waiting.begin(), _waiting.end(), [&](const auto& r) { return r.first == request_id; });
    if(same != _waiting.end())
        same->second = block;
    else
        _waiting.emplace_back(request_id, block);
}
} // namespace jxq
