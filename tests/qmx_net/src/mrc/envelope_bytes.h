#pragma once
// Envelopes and messages written byte by byte, for the tests of the layouts and of their readers.
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mrc_test
{
struct Record
{
    uint8_t type;
    bool encrypted;
    uint8_t blocks;
    uint8_t nibble; // tail or pad
};

// Header (time 0x123456789A units, app 1, action 2), a zero credential (with its recipient count),
// and the records, their data bytes counting up.
inline std::vector<uint8_t> EnvelopeBytes(uint32_t type, uint32_t bitmap, uint32_t recipients,
                                          const std::vector<Record>& records)
{
    std::vector<uint8_t> e(jxq::MrcEnvelope::HEADER_SIZE, 0);
    auto* h = reinterpret_cast<jxq::MrcEnvelope*>(e.data());
    h->Time.Set(0x123456789Aull);
    h->TypeAndBitmap = uint16_t(type << jxq::MrcEnvelope::TYPE_SHIFT | bitmap);
    h->App = 1, h->Action = 2;
    uint32_t credential = jxq::MrcEnvelope::CredentialSizeOf(type > 3 ? 0 : type, recipients);
    e.resize(e.size() + credential, 0);
    if(type == jxq::MRC_ENVELOPE_RECIPIENT_LIST || type > 3)
        e[jxq::MrcEnvelope::RECIPIENT_COUNT_OFFSET] = uint8_t(recipients);
    for(const Record& r : records)
    {
        e.push_back(uint8_t(r.type | r.nibble << 4));
        e.push_back(uint8_t(r.blocks | (r.encrypted ? 0x80 : 0)));
        uint32_t stored = 16u * r.blocks + (r.encrypted ? 0 : r.nibble);
        for(uint32_t i = 0; i < stored; i++)
            e.push_back(uint8_t(i));
    }
    return e;
}

inline const jxq::MrcEnvelope* AsEnvelope(const std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
}

// Version 5, the parents, days to live 3, nonce 0x0102030405060708, then the envelope.
inline std::vector<uint8_t> MessageBytes(const std::vector<uint64_t>& parents,
                                         const std::vector<uint8_t>& envelope,
                                         uint8_t version = jxq::MrcMessage::VERSION)
{
    std::vector<uint8_t> m(jxq::MrcMessage::HEADER_SIZE + 8 * parents.size());
    m[0] = version;
    m[1] = uint8_t(parents.size() | 0x80);
    m[2] = 3;
    uint64_t nonce = 0x0102030405060708ull;
    std::memcpy(m.data() + 4, &nonce, 8);
    for(size_t i = 0; i < parents.size(); i++)
        std::memcpy(m.data() + 12 + 8 * i, &parents[i], 8);
    m.insert(m.end(), envelope.begin(), envelope.end());
    return m;
}

inline const jxq::MrcMessage* AsMessage(const std::vector<uint8_t>& bytes)
{
    return reinterpret_cast<const jxq::MrcMessage*>(bytes.data());
}
} // namespace mrc_test
