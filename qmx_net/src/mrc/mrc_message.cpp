/*
 * Computes a relay message's id, checks its size, copies it and prints it, and sorts relay packets
 * by sub-opcode. The methods work on the message bytes in place and find the envelope through the
 * parent count, so IsValidSize must accept foreign bytes before GetHashValue, Clone or Dump reads
 * them.
 */
#include "qmx_net/src/mrc/mrc_message.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/mrc/mrc_pow.h"

namespace jxq
{
namespace
{
constexpr uint32_t SECONDS_PER_DAY = 86400;

void _AppendId(rt::String& out, uint64_t id)
{
    // 64 bits at 5 bits a character take 13 characters; there is no terminator, so the length is
    // passed on.
    char text[13];
    os::Base32CrockfordEncode(text, &id, sizeof(id));
    out += rt::String_Ref(text, sizeof(text));
}
} // namespace

uint64_t MrcMessage::GetHashValue() const
{
    uint8_t digest[ext::ipp::SHA256_SIZE];
    ext::ipp::Sha256(Bytes(), GetSize(), digest);
    uint64_t id;
    std::memcpy(&id, digest, sizeof(id));
    return id;
}

bool MrcMessage::IsValidSize(int size) const
{
    if(size < int(HEADER_SIZE) || Version != VERSION)
        return false;
    // Signed, so a short buffer goes negative: 3 parents put the envelope at 36, and a size of 30
    // gives -6, refused before the envelope is read.
    int envelope = size - int(GetEnvelopeOffset());
    return envelope >= 0 && GetEnvelope()->VerifySize(uint32_t(envelope));
}

bool MrcMessage::IsValidPow() const { return MrcMessageProofOfWork::IsValid(*this); }

void MrcMessage::CalcPow(uint64_t start) { PowNonce = MrcMessageProofOfWork::SearchNonce(*this, start); }

MrcMessage* MrcMessage::Clone(const MrcMessage* message)
{
    uint32_t size = message->GetSize();
    void* copy = rt::_details::Malloc32AL(size);
    if(copy)
        std::memcpy(copy, message, size);
    return static_cast<MrcMessage*>(copy);
}

void MrcMessage::Free(MrcMessage* message) { rt::_details::Free32AL(message); }

void MrcMessage::Dump(rt::String& out, const uint64_t* id) const
{
    out = "[";
    _AppendId(out, id ? *id : GetHashValue());
    out += "] --- ";
    for(uint32_t i = 0; i < GetParentCount(); i++)
    {
        out += "<";
        _AppendId(out, GetParent(i));
        out += ">";
    }
    out += rt::String_Ref("  tm:") + GetEnvelope()->Time.GetMs();
}

uint16_t MrcMessage::DaysToLiveOf(int64_t ttl_seconds)
{
    // Rounds up: 172801 s gives 259200 / 86400 = 3 days, while 1 s gives 1 and is raised to 2.
    int64_t days = (ttl_seconds + SECONDS_PER_DAY - 1) / SECONDS_PER_DAY; // truncates toward zero
    return days <= DAYS_TO_LIVE_MIN ? DAYS_TO_LIVE_MIN : uint16_t(days);
}

int MrcHeader::CheckOpCode(const void* packet, uint32_t len)
{
    const auto* p = static_cast<const uint8_t*>(packet);
    if(len < 2 || p[0] != PACKET_KIND)
        return -1;
    // Only the listed sub-opcodes pass; the rest of the packet is not checked.
    switch(p[1])
    {
    case 0x11:
    case 0x12:
    case 0x21:
    case 0x22:
    case 0x31: return p[1];
    default: return -1;
    }
}
} // namespace jxq
