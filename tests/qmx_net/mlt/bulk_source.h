#pragma once
// mlt_test::BulkSource: stands for the message and file queues: it sends `count` reliable packets
// of tunnel-data type 5 (acknowledged, otherwise ignored by the receiver), each of `size` bytes,
// all of kind 256 with their number as aux, and sends a packet again whenever it settles as lost.
// It counts how each number settled, so a test sees that each was acknowledged exactly once.
//
// Threads: called by its tunnel under the tunnel's lock; read it with that lock held.
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include <cstring>
#include <deque>
#include <vector>

namespace mlt_test
{
class BulkSource : public jxq::MLT_QueuedDataSource
{
public:
    static constexpr uint32_t KIND = jxq::MLT_Tunnel::FIRST_DATA_KIND;

    BulkSource(uint32_t count, uint16_t size) : _size(size), _acked(count, 0)
    {
        for(uint32_t i = 0; i < count; i++)
            _pending.push_back(i);
    }

    void SendQueued(jxq::MLT_Tunnel& tunnel) override
    {
        std::vector<uint8_t> packet(_size, 0);
        while(!_pending.empty() && !tunnel._IsSendWindowFull())
        {
            uint32_t n = _pending.front();
            jxq::MLT_Packet::PKT_TUNNEL_DATA_HEADER header{0, 0, jxq::MLT_Packet::TDT_UNDEFINED};
            std::memcpy(packet.data(), &header, sizeof(header));
            std::memcpy(packet.data() + sizeof(header), &n, sizeof(n));
            if(!tunnel._SendTunnelData(packet.data(), _size, true, false, KIND, n))
            {
                failed_sends++;
                break;
            }
            _pending.pop_front();
            sends++;
        }
    }
    bool OnSettled(uint32_t kind, uint32_t aux, bool acknowledged) override
    {
        if(kind != KIND || aux >= _acked.size())
            return false;
        if(acknowledged)
        {
            _acked[aux]++;
            acks++;
        }
        else
        {
            losses++;
            if(_acked[aux] == 0)
                _pending.push_back(aux);
        }
        return true;
    }
    bool HasWork() const override { return !_pending.empty() || acks < _acked.size(); }
    void OnPeerRestarted() override {}
    void OnTunnelClosed() override { _pending.clear(); }

    bool Done() const { return acks == _acked.size() && _pending.empty(); }
    // Numbers acknowledged other than once.
    uint32_t NotOnce() const
    {
        uint32_t n = 0;
        for(uint32_t a : _acked)
            n += a != 1;
        return n;
    }

    uint64_t sends = 0, acks = 0, losses = 0, failed_sends = 0;

private:
    uint16_t _size;
    std::vector<uint32_t> _acked;
    std::deque<uint32_t> _pending;
};
} // namespace mlt_test
