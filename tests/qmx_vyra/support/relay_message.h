#pragma once
// A relay message around an envelope, as a relay swarm or the push service hands it on: no
// parents, the relay's shortest life, and a proof of work, or with `work` false a nonce that fails
// it. Text is its Base64, as the push service carries it.
#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vyra_testing
{
struct RelayMessage
{
    std::vector<uint64_t> block; // aligned as the relay reads a message
    uint32_t size = 0;

    const jxq::MrcMessage* Get() const { return reinterpret_cast<const jxq::MrcMessage*>(block.data()); }
    uint64_t Id() const { return Get()->GetHashValue(); }
    std::string Text() const
    {
        rt::String text;
        if(!os::Base64Encode(rt::String_Ref(reinterpret_cast<const char*>(block.data()), size), text))
            return {};
        return std::string(text.Begin(), text.GetLength());
    }
};

inline RelayMessage MakeRelayMessage(const std::string& envelope, bool work = true)
{
    RelayMessage m;
    m.size = uint32_t(jxq::MrcMessage::HEADER_SIZE + envelope.size());
    m.block.assign((m.size + 7) / 8, 0);
    auto* message = reinterpret_cast<jxq::MrcMessage*>(m.block.data());
    message->Version = jxq::MrcMessage::VERSION;
    message->ParentCountAndFlags = 0;
    message->DaysToLive = jxq::MrcMessage::DAYS_TO_LIVE_MIN;
    std::memcpy(reinterpret_cast<uint8_t*>(m.block.data()) + jxq::MrcMessage::HEADER_SIZE, envelope.data(),
                envelope.size());
    message->CalcPow(0);
    while(!work && message->IsValidPow())
        message->PowNonce++;
    return m;
}
} // namespace vyra_testing
