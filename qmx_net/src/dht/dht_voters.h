#pragma once
// jxq::DhtVoters<ENDPOINT>: who voted lately for which of our public endpoints, as pairs of the
// responder's IP address and the endpoint it reported, so that agreeing votes count distinct
// responders: one host answering many queries, from one port or many, is one vote for an
// endpoint. A responder may still vote for another endpoint. The 256 latest pairs are kept; the
// oldest makes room, so an old voter counts again after 256 others.
//
// Threads: none of its own; the node's votes lock guards it with the votes it filters.
// On failure: nothing fails.
#include "qmx_net/src/net_address.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace jxq
{
template <typename ENDPOINT> class DhtVoters
{
public:
    static constexpr uint32_t SIZE = 256;

    // True, and the pair is kept, when this responder has not voted for this endpoint yet.
    bool IsNewVote(const NetworkAddress& responder, const ENDPOINT& endpoint)
    {
        Pair pair = {};
        pair.family = uint8_t(responder.Type);
        std::memcpy(pair.address, responder.Bytes,
                    responder.IsIPv6() ? sizeof(responder.v6.IP) : sizeof(responder.v4.IP));
        pair.endpoint = endpoint;
        for(const Pair& known : _pairs)
            if(!std::memcmp(&known, &pair, sizeof(Pair)))
                return false;
        _pairs[_next] = pair;
        _next = (_next + 1) % SIZE;
        return true;
    }
    void Forget()
    {
        _pairs = {};
        _next = 0;
    }

private:
    struct Pair
    {
        uint8_t family; // 0 for a free pair
        uint8_t address[16];
        ENDPOINT endpoint;
    };
    std::array<Pair, SIZE> _pairs = {};
    uint32_t _next = 0;
};
} // namespace jxq
