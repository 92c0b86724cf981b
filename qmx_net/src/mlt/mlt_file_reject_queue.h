#pragma once
// jxq::MLT_FileRejectQueue: the FileRejectRequests a tunnel owes its peer, sent at most one per
// 1000 ms. One that the limit holds back is kept and goes once the limit allows, and one whose
// packet is lost goes again, so the peer's download, whose request was acknowledged, does not wait
// for its block forever.
//
// Threads: guarded by the tunnel's lock.
// On failure: a reject whose send fails stays queued for the next try.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace jxq
{
class MLT_FileRejectQueue
{
public:
    static constexpr uint64_t INTERVAL_MS = 1000;

    // A second reject for an id already waiting replaces its block.
    void Add(uint32_t request_id, uint32_t block);
    // Sends the oldest waiting reject through send(request_id, block) -> bool when the limit
    // allows at now_ms; a sent one is kept until its record settles.
    template <typename Send> void SendDue(uint64_t now_ms, Send&& send)
    {
        if(_waiting.empty() || (_sent_any && now_ms - _last_sent < INTERVAL_MS))
            return;
        if(!send(_waiting.front().first, _waiting.front().second))
            return;
        _in_flight.push_back(_waiting.front());
        _waiting.pop_front();
        _sent_any = true;
        _last_sent = now_ms;
    }
    // The record of the oldest reject in flight for the id settled; a lost one waits again, ahead
    // of the others, unless a newer reject for the id already waits.
    void OnSettled(uint32_t request_id, bool acknowledged);
    bool HasWork() const { return !_waiting.empty(); }
    // Forgets the waiting rejects and those in flight.
    void Clear();

private:
    using Reject = std::pair<uint32_t, uint32_t>; // request id, block
    std::deque<Reject> _waiting;
    std::vector<Reject> _in_flight; // in the order sent
    bool _sent_any = false;
    uint64_t _last_sent = 0;
};
} // namespace jxq
