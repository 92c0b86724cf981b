// The replicated store's four gossip data callbacks with arbitrary items, on a ready store. The
// first byte picks the callback and the hash: one of the store's keys or blob ids, or the item's
// own first 32 bytes; a page number for requests comes from the second byte.
#include "fuzz/qmx_vyra/src/replica/dkvs/dkvs_store_fuzz.h"
#include "qmx_net/src/gdp/gdp_data_in_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::ReadyStore s;
    if(size < 2)
        return 0;
    const uint8_t pick = data[0], page = data[1];
    const uint8_t* item = data + 2;
    const uint32_t length = uint32_t(size - 2);
    jxq::HashValue hash{};
    const uint32_t own = (pick >> 3) % 16;
    if(own < s.records.size())
        std::memcpy(hash.Bytes, pick & 4 ? s.records[own].key.Bytes : s.records[own].blob_id.Bytes, 32);
    else if(length >= 32)
        std::memcpy(hash.Bytes, item, 32);
    const jxq::GdpHint hint{1};
    switch(pick & 3)
    {
    case 0: s.store->OnDataDiscovered(hash, hint, item, length, length); break;
    case 1: s.store->OnDataRecvUnfragmented(hash, hint, item, length); break;
    case 2:
        if(jxq::GdpDataInMem* block =
               jxq::GdpDataInMem::Allocate(hash, length, jxq::GdpDataInMem::HEADER_SIZE, 0))
        {
            std::memcpy(block->Bytes(), item, length);
            s.store->OnDataAssembled(block, hint);
        }
        break;
    default:
        if(jxq::GdpDataPage* p = s.store->OnDataRequested(hash, hint, page))
        {
            fuzz::Check(p->Length <= p->Storage.size() && p->PageIndex == page);
            p->Release();
        }
    }
    s.Round();
    return 0;
}
