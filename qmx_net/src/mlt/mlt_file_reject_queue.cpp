#include "qmx_net/src/mlt/mlt_file_reject_queue.h"

#include <algorithm>

namespace jxq
{
std::deque<MLT_FileRejectQueue::Reject>::iterator MLT_FileRejectQueue::_Waiting(uint32_t request_id)
{
    return std::find_if(_waiting.begin(), _waiting.end(),
                        [&](const Reject& r) { return r.first == request_id; });
}

void MLT_FileRejectQueue::Add(uint32_t request_id, uint32_t block)
{
    auto same = _Waiting(request_id);
    if(same != _waiting.end())
        same->second = block;
    else
        _waiting.emplace_back(request_id, block);
}

void MLT_FileRejectQueue::OnSettled(uint32_t request_id, bool acknowledged)
{
    auto sent = std::find_if(_in_flight.begin(), _in_flight.end(),
                             [&](const Reject& r) { return r.first == request_id; });
    if(sent == _in_flight.end())
        return;
    Reject reject = *sent;
    _in_flight.erase(sent);
    if(!acknowledged && _Waiting(request_id) == _waiting.end())
        _waiting.push_front(reject);
}

void MLT_FileRejectQueue::Clear()
{
    _waiting.clear();
    _in_flight.clear();
}
} // namespace jxq
