// The media store's gossip callbacks and the offload records it reads, on one relay: the first
// input byte picks the entry, the rest is its input. Records may come with a fresh proof of work
// (their size and days cut small) so that they reach the store's rules; every item the store then
// holds must carry a valid proof, and served pages must lie inside the blob.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/gdp/gdp_data_in_mem.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_envelope.h"
#include "qmx_net/src/mrc/mrc_media_blob.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <cstring>
#include <vector>

namespace
{
// Feeds one input at a time to a single relay core, built at the first input and kept for the
// whole process, so items stored by one input are still there for the next. The entry point takes
// a hash from the front of the input and a body from what follows byte 32, and a switch hands them
// to one of the core's callbacks. The discovery entries go through Discover, which loads an
// accepted item back and checks its proof.
struct Network : fuzz::OneCore
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();

    Network() : fuzz::OneCore(jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC)
    {
        core.GetMessageRelay()->Init(Join('S', "s"), factory, false);
    }
    jxq::MrcMediaRelayCore& Media() { return *core.GetMessageRelay()->GetMediaCore(); }
};

enum Entry : uint8_t
{
    DISCOVERED,
    DISCOVERED_WITH_PROOF,
    UNFRAGMENTED,
    ASSEMBLED,
    OFFERED,
    REQUESTED,
    SET,
    ENVELOPE,
    SWEEPS,
    ENTRIES,
};

// Input shorter than a hash leaves the remaining bytes zero, and longer input is cut.
jxq::HashValue HashOf(const uint8_t* p, size_t n)
{
    jxq::HashValue h{};
    if(n)
        std::memcpy(h.Bytes, p, n < h.LEN ? n : h.LEN);
    return h;
}

void Discover(jxq::MrcMediaRelayCore& media, const uint8_t* p, size_t n, bool prove)
{
    jxq::MrcMediaOffloadItem item{};
    if(n)
        std::memcpy(&item, p, n < sizeof(item) ? n : sizeof(item));
    if(prove)
    {
        // The cuts come before the search, so the nonce is found for the record as it will be
        // offered: size 0 to 4095, DTL 0 to 3.
        item.offload.size %= 4096, item.offload.DTL %= 4;
        item.offload.pow_nonce = jxq::_details::MrcMediaBlobPow::SearchNonce(item.offload);
    }
    // The data hash is passed only when the input filled the whole item; otherwise part of it
    // would be mere zero padding.
    const bool keyed = n >= sizeof(item);
    if(!media.MediaOffloadDiscovered(item.offload, keyed ? &item.data_hash : nullptr, nullptr))
        return;
    jxq::MrcMediaOffloadItem stored;
    fuzz::Check(media.LoadMediaOffloaded(item.offload.gdp_hash, stored));
    fuzz::Check(jxq::MrcMediaRelayCore::CheckOffloadPow(stored));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Network n;
    if(size < 1 || size > 70000)
        return 0;
    jxq::MrcMediaRelayCore& media = n.Media();
    std::vector<uint8_t> in(data + 1, data + size); // exactly as long as the input
    const uint8_t* p = in.data();
    const size_t len = in.size();
    const jxq::HashValue hash = HashOf(p, len);
    // An input of 40 bytes gives a body of 8; one of 32 or fewer gives length 0, and the pointer
    // stays at the start.
    const uint8_t* body = len > 32 ? p + 32 : p;
    const uint32_t body_len = uint32_t(len > 32 ? len - 32 : 0);
    // The remainder makes any byte a valid entry: 9 wraps round to DISCOVERED.
    switch(data[0] % ENTRIES)
    {
    case DISCOVERED: Discover(media, p, len, false); break;
    case DISCOVERED_WITH_PROOF: Discover(media, p, len, true); break;
    case UNFRAGMENTED: media.OnDataRecvUnfragmented(hash, jxq::MRC_HINT, body, body_len); break;
    case ASSEMBLED:
        if(jxq::GdpDataInMem* block =
               jxq::GdpDataInMem::Allocate(hash, body_len, jxq::GdpDataInMem::HEADER_SIZE, 0))
        {
            if(body_len)
                std::memcpy(block->Bytes(), body, body_len);
            // The block stays ours when the call returns false, so only then is it freed here.
            if(!media.OnDataAssembled(block, jxq::MRC_HINT))
                jxq::GdpDataInMem::Free(block);
        }
        break;
    case OFFERED:
    {
        uint32_t total = 0;
        // A body under 4 bytes leaves the upper bytes of the total zero on a little-endian host.
        std::memcpy(&total, body, body_len < 4 ? body_len : 4);
        media.OnDataDiscovered(hash, jxq::MRC_HINT, body, body_len, total);
        break;
    }
    case REQUESTED:
        if(jxq::GdpDataPage* page = media.OnDataRequested(hash, jxq::MRC_HINT, body_len ? body[0] : 0))
        {
            fuzz::Check(page->Length <= page->Total);
            page->Release();
        }
        break;
    case SET: media._Set(hash, body, body_len, body_len && (body[0] & 1)); break;
    case ENVELOPE:
        // The length test comes first, so that VerifySize has a full header to read.
        if(len >= jxq::MrcEnvelope::HEADER_SIZE + 1 &&
           reinterpret_cast<const jxq::MrcEnvelope*>(p)->VerifySize(uint32_t(len)))
            n.core.GetMessageRelay()->DiscoverOffloadsMediaFromAnonymousMessage(
                reinterpret_cast<const jxq::MrcEnvelope*>(p), nullptr);
        break;
    case SWEEPS:
        media._Retrieve(nullptr, 10);
        media._Shrink();
        media.GetWorkload();
        break;
    }
    return 0;
}
