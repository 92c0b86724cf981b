#pragma once
// Relay messages for the store and swarm tests: a small community envelope at a chosen time whose
// record carries a serial number (so each serial gives its own id), under chosen parents, with
// or without a proof of work (only messages read back from disk or received from a peer need one).
#include "qmx_net/src/mrc/mrc_message.h"
#include "tests/qmx_net/src/mrc/envelope_bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mrc_test
{
struct RelayMessage
{
    std::vector<uint8_t> bytes;
    const jxq::MrcMessage* Get() const { return AsMessage(bytes); }
    jxq::MrcMessage* Get() { return reinterpret_cast<jxq::MrcMessage*>(bytes.data()); }
    uint64_t Id() const { return Get()->GetHashValue(); }
};

struct MessageSpec
{
    int64_t time_ms;
    std::vector<uint64_t> parents = {};
    uint16_t days = 2;
    uint64_t serial = 0;
    uint16_t app = 1, action = 2;
    bool pow = true;
    uint32_t extra_blocks = 0; // 16 more bytes each, to reach a size
    uint8_t tail = 8;          // 8 to 15 bytes more
};

inline RelayMessage MakeMessage(const MessageSpec& s)
{
    std::vector<Record> records = {{0, false, uint8_t(s.extra_blocks), s.tail}};
    std::vector<uint8_t> envelope = EnvelopeBytes(3, 0x1, 0, records);
    auto* e = reinterpret_cast<jxq::MrcEnvelope*>(envelope.data());
    e->Time = jxq::NetTimestamp::FromMs(s.time_ms);
    e->App = s.app, e->Action = s.action;
    std::memcpy(envelope.data() + envelope.size() - 8, &s.serial, 8);
    RelayMessage m{MessageBytes(s.parents, envelope)};
    m.bytes[1] = uint8_t(s.parents.size()); // no sender flags
    m.Get()->DaysToLive = s.days;
    if(s.pow)
        m.Get()->CalcPow(s.serial * 0x9E3779B97F4A7C15ull);
    return m;
}
} // namespace mrc_test
