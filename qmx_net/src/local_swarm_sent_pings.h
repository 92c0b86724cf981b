#pragma once
// jxq::LocalSwarmSentPings: the pings LAN discovery sent lately, as (endpoint, the time the ping
// carried), in a ring of fixed size, so that a PingReply can be told from one nobody asked for:
// its echoed time must be that of a ping sent to its sender within the last minute. Each ping
// answers once. A ring overwritten by a burst of pings forgets the oldest: their answers then
// count as unasked.
//
// Threads: none of its own; LAN discovery holds its lock around every call.
// On failure: nothing fails; Take answers false.
#include "qmx_net/src/net_address.h"

#include <array>
#include <cstdint>

namespace jxq
{
class LocalSwarmSentPings
{
public:
    static constexpr uint32_t SIZE = 256;
    static constexpr int64_t ANSWER_WITHIN_MS = 60000;

    void Remember(const IPv4& to, int64_t time)
    {
        _pings[_next] = {to, time};
        _next = (_next + 1) % SIZE;
    }
    // True when a ping to `from` carried `time` and was sent within the last minute before `now`;
    // that ping is answered then.
    bool Take(const IPv4& from, int64_t time, int64_t now)
    {
        for(Ping& p : _pings)
            if(p.to.Port && p.to == from && p.time == time)
            {
                p = {};
                return now - time <= ANSWER_WITHIN_MS;
            }
        return false;
    }

private:
    struct Ping
    {
        IPv4 to;
        int64_t time;
    };
    std::array<Ping, SIZE> _pings = {};
    uint32_t _next = 0;
};
} // namespace jxq
