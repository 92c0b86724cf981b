#pragma once
// jxq::GdpSlotHandler and jxq::GdpSlotPermissions: what an application that uses one of the gossip
// layer's eight slots gives it, and what the layer may do for that slot.
//
// Threads: the callbacks run on the core's receive threads, its ticking thread and the callers'
// threads, several at once.
#include "qmx_net/src/gdp/gdp_base.h"
#include "qmx_net/src/gdp/gdp_data_in_mem.h"
#include "qmx_net/src/gdp/gdp_data_page.h"

#include <cstdint>

namespace jxq
{
class GdpSlotHandler
{
public:
    // A fragmented item, complete and verified; the block belongs to the handler from now on.
    virtual bool OnDataAssembled(GdpDataInMem* block, const GdpHint& hint) = 0;
    // A whole small item, or a whole item from the cloud; the bytes stay the caller's.
    virtual bool OnDataRecvUnfragmented(const HashValue& hash, const GdpHint& hint, const uint8_t* data,
                                        uint32_t length) = 0;
    // The first piece of a fragmented item: 0 declines it; otherwise the header size in the high
    // 32 bits and the spare bytes in the low 32 bits of the item's block (36 and 0 as a rule).
    virtual uint64_t OnDataDiscovered(const HashValue& hash, const GdpHint& hint, const uint8_t* first,
                                      uint32_t length, uint32_t total) = 0;
    // Page `index` of an item the handler holds, or null; the layer owns what it gets.
    virtual GdpDataPage* OnDataRequested(const HashValue& hash, const GdpHint& hint, uint32_t index) = 0;

protected:
    ~GdpSlotHandler() = default;
};

inline constexpr uint64_t GDP_DISCOVERED_ACCEPT = uint64_t(GdpDataInMem::HEADER_SIZE) << 32;

struct GdpSlotPermissions
{
    bool PeerDownload = true;
    bool PeerUpload = true;
    bool CloudDownload = false;
    bool CloudUpload = false;
    uint32_t PeerLimit = 1048576;
    uint32_t CloudLimit = 1048576;
};
} // namespace jxq
