/*
 * Moves rejects between a waiting deque and an in-flight list: Add queues, SendDue in the header
 * sends, and OnSettled drops or requeues.
 */
#include "qmx_net/src/mlt/mlt_file_reject_queue.h"

#include <algorithm>

namespace jxq
{
namespace
{
template <typename REJECTS> auto FindRequest(REJECTS& rejects, uint32_t request_id)
{
    return std::find_if(rejects.begin(), rejects.end(), [&](const auto& r) { return r.first == request_id; });
}
} // namespace

void MLT_FileRejectQueue::Add(uint32_t request_id, uint32_t block)
{
    auto same = FindRequest(_waiting, request_id);
    // The newer block takes over the old place in line.
    if(same != _waiting.end())
        same->second = block;
    else
        _waiting.emplace_back(request_id, block);
}

void MLT_FileRejectQueue::OnSettled(uint32_t request_id, bool acknowledged)
{
    auto sent = FindRequest(_in_flight, request_id);
    if(sent == _in_flight.end())
        return;
    Reject reject = *sent;
    _in_flight.erase(sent);
    if(!acknowledged && FindRequest(_waiting, request_id) == _waiting.end())
        _waiting.push_front(reject);
}

void MLT_FileRejectQueue::Clear()
{
    // The time of the last send stays, so the one-second limit holds across a clear.
    _waiting.clear();
    _in_flight.clear();
}
} // namespace jxq
