// A relay message or envelope from a peer, a store or the cloud: whatever passes the size checks
// is walked by the trusting readers to exactly its size, never past it.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_message.h"

#include <cstring>
#include <vector>

namespace
{
void _WalkEnvelope(const jxq::MrcEnvelope* e, uint32_t size)
{
    fuzz::Check(e->GetSize() == size);
    const uint8_t* end = e->Bytes() + size;
    uint32_t bitmap;
    for(const jxq::MrcCipherPayload* r = e->GetFirstPayload(bitmap); r; r = e->GetNextPayload(r, bitmap))
        fuzz::Check(r->GetData() + r->GetStoredSize() <= end &&
                    r->GetDataLength() <= r->GetStoredSize() + 15);
    for(uint32_t type = 0; type < 16; type++)
        if(const jxq::MrcCipherPayload* r = e->GetPayload(type))
            fuzz::Check(r->GetType() == type && r->GetType() <= 4);
    ext::fast_set<uint64_t> points;
    points.insert(1);
    e->MatchContactPoint(points);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size > 1 << 16)
        return 0;
    // A copy exactly as long as the input, so any read past it shows under the address sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    const auto* message = reinterpret_cast<const jxq::MrcMessage*>(bytes.data());
    if(size >= jxq::MrcMessage::HEADER_SIZE && message->IsValidSize(int(size)))
    {
        fuzz::Check(message->GetSize() == size);
        _WalkEnvelope(message->GetEnvelope(), uint32_t(size - message->GetEnvelopeOffset()));
        rt::String dump;
        message->Dump(dump);
    }
    const auto* envelope = reinterpret_cast<const jxq::MrcEnvelope*>(bytes.data());
    if(size >= 2 && envelope->VerifySize(uint32_t(size)))
        _WalkEnvelope(envelope, uint32_t(size));
    return 0;
}
