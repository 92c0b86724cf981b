#pragma once
// jxq::MLT_FileRejectQueue: the FileRejectRequests a tunnel owes its peer, sent at most one per
// 1000 ms. One that the limit holds back is kept and goes once the limit allows, so the peer's
// download, whose request was acknowledged, does not wait for its block forever.
//
// Threads: guarded by the tunnel's lock.
// On failure: a reject whose send fails stays queued for the next try.
#include <cstdint>
#include <deque>
#include <utility>

namespace jxq
{
class MLT_FileRejectQueue
{
public:
    static constexpr uint64_t INTERVAL_MS = 1000;

    // A second reject for an id already waiting replaces its block.
    void Add(uint32_t request_id, uint32_t block);
    // Sends the oldest waiting reject through send(request_id, block) -> bool when the limit
    // allows at now_ms.
    template <typename Send> void SendDue(uint64_t now_ms, Send&& send)
    {
        if(_waiting.empty() || (_sent_any && now_ms - _last_sent < INTERVAL_MS))
            return;
        if(!send(_waiting.front().first, _waiting.front().second))
            return;
        _waiting.pop_front();
        _sent_any = true;
        _last_sent = now_ms;
    }
    bool HasWork() const { return !_waiting.empty(); }
    void Clear() { _waiting.clear(); }

private:
    std::deque<std::pair<uint32_t, uint32_t>> _waiting; // request id, block
    bool _sent_any = false;
    uint64_t _last_sent = 0;
};
} // namespace jxq
