// The download task's tick: lost requests, the peers' windows and the next requests.
#include "qmx_net/src/gdp/gdp_download_task.h"

#include <algorithm>

namespace jxq
{
// The order matters: expiring requests fills Lost, the window update turns Lost and Received into
// this tick's budget and clears them, and the requests then spend that budget.
void GdpDownloadTask::OnTick(GdpPullSender& sender)
{
    os::CriticalSection::Holder hold(_lock);
    const uint32_t now = _Now();
    if(_requests.empty())
        for(uint32_t i = 0; i < _peer_count; i++)
            _peers[i].Outstanding = 0;
    _ExpireRequests(now);
    _UpdateWindows();
    _RequestPieces(sender, now);
}

void GdpDownloadTask::_ExpireRequests(uint32_t now)
{
    for(auto it = _requests.begin(); it != _requests.end();)
    {
        const GDP_PieceTask& r = it->second;
        const uint32_t age = now - r.SendTime;
        ResourcePeer* peer = _FindPeer(r.Peer);
        bool keep;
        if(!peer)
            keep = age <= REQUEST_TIMEOUT_MS;
        else
        {
            // Besides age, a later acknowledgement condemns a request: one sent at 5000 is lost
            // once Acknowledged reaches 5201, but 5200 still keeps it. The signed difference holds
            // across a clock wrap.
            keep = age <= REQUEST_TIMEOUT_MS &&
                   int32_t(peer->Acknowledged - r.SendTime) <= int32_t(ACK_GRACE_MS);
            if(!keep)
            {
                peer->Outstanding = std::max(0, peer->Outstanding - 1);
                peer->Lost++;
                if(!peer->FirstLoss)
                    peer->FirstLoss = now;
            }
        }
        it = keep ? std::next(it) : _requests.erase(it);
    }
}

void GdpDownloadTask::_UpdateWindows()
{
    for(uint32_t i = 0; i < _peer_count; i++)
    {
        ResourcePeer& p = _peers[i];
        const int32_t lost = p.Lost, received = p.Received;
        if(received > 0 && lost < 4)
        {
            p.Window += received;
            // With a window of 10, 5 pieces received, 2 lost and round trips of 10 to 20, the sum
            // 30 adds 256: 10 + 5 + 256 - 2 = 269. Four losses or more allow no growth.
            const int32_t s = p.TickLeastRtt + p.TickGreatestRtt;
            p.Window += s < 4 ? 1024 : s < 8 ? 512 : s < 64 ? 256 : s < 128 ? 128 : 0;
        }
        // A window of 0 would make the budget 0, and next_eligible would never pick the peer
        // again.
        if(lost > 0)
            p.Window = std::max(1, p.Window - lost);
        p.LargestWindow = std::max(p.LargestWindow, p.Window);
        p.TickBudget = p.Window;
        p.Sent = p.Lost = p.Received = 0;
        p.TickLeastRtt = 10000, p.TickGreatestRtt = 0;
    }
}

void GdpDownloadTask::_RequestPieces(GdpPullSender& sender, uint32_t now)
{
    uint32_t current = 0;
    auto next_eligible = [&](uint32_t from)
    {
        while(from < _peer_count && !(_peers[from].Eligible() && _peers[from].Sent < _peers[from].TickBudget))
            from++;
        return from;
    };
    current = next_eligible(0);
    if(current == _peer_count)
        return;
    if(!_bytes)
    {
        // An uninitialised task has one pull under way at a time, for piece 0; it is repeated
        // after _ExpireRequests removes the entry.
        if(!_requests.count(0))
        {
            _requests[0] = {0, now, _peers[current].Address};
            sender.SendPull(_peers[current].Address, _info.Key, 0, GDP_PIECE_SIZE, nullptr, 0);
        }
        return;
    }
    bool asked[MAX_PEERS] = {};
    uint32_t range_low = 0, range_bytes = 0;
    auto send_range = [&]
    {
        if(range_bytes)
            sender.SendPull(_peers[current].Address, _info.Key, range_low * GDP_PIECE_SIZE,
                            uint16_t(range_bytes), nullptr, 0);
        range_bytes = 0;
    };
    const uint32_t lowest = now - _created <= YOUNG_MS ? EARLY_PIECES : 0;
    for(int64_t piece = _last_piece; piece >= int64_t(lowest) && current < _peer_count; piece--)
    {
        const uint32_t p = uint32_t(piece);
        if(_bitmap.GetBit(int32_t(p)) || _requests.count(p))
            continue;
        // A range grows downwards, so the new piece must touch its low end. The length has to fit
        // 16 bits: 63 full pieces make 64512 bytes, and a 64th would exceed RANGE_MAX.
        if(range_bytes && (p + 1 != range_low || range_bytes > RANGE_MAX - GDP_PIECE_SIZE))
            send_range();
        ResourcePeer& peer = _peers[current];
        _requests[p] = {p, now, peer.Address};
        range_low = p;
        range_bytes += uint32_t(_bitmap.GetPieceDataLength(int32_t(p)));
        peer.Outstanding++, peer.Sent++;
        asked[current] = true;
        if(peer.Outstanding >= peer.Window || peer.Sent >= peer.TickBudget)
        {
            // Must come before current moves on, because send_range addresses the current peer.
            send_range();
            current = next_eligible(current + 1);
        }
    }
    // When the peers have run out, the last range has already left and current no longer indexes a
    // known peer.
    if(current < _peer_count)
        send_range();
    uint8_t time[4] = {uint8_t(now), uint8_t(now >> 8), uint8_t(now >> 16), uint8_t(now >> 24)};
    for(uint32_t i = 0; i < _peer_count; i++)
        if(asked[i])
            sender.SendPull(_peers[i].Address, _info.Key, 0, 4, time, 4);
}
} // namespace jxq
