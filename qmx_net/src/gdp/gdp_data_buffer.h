#pragma once
// jxq::GdpDataBuffer: the pages of one item that its owner handed to the gossip layer for serving
// to peers, so that one page serves many pulls without asking the owner again. The page array is
// made with the first saved page, from that page's total; pages are never dropped from a living
// buffer, and the buffer releases them when it is destroyed.
//
// Threads: any. Reads take no lock: the page array is published once, with the item's size, and a
// slot goes from empty to its page once, so a reader sees a page whole or not at all. Saves and
// the walk over the pages take the buffer's lock. A reader may go on holding the buffer after it
// left the manager's map, and then reads nothing.
// On failure: reads answer false for a buffer no longer valid, a page not loaded, or an offset at
// or past the item's end or the page's own bytes; a page that cannot be kept is released.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/gdp/gdp_base.h"
#include "qmx_net/src/gdp/gdp_data_page.h"
#include "qmx_net/src/seam/network_clock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace jxq
{
class GdpDataBuffer
{
public:
    GdpDataBuffer(const GdpKey& key, NetworkClock& clock);
    ~GdpDataBuffer();
    GdpDataBuffer(const GdpDataBuffer&) = delete;
    GdpDataBuffer& operator=(const GdpDataBuffer&) = delete;

    const GdpKey& GetKey() const { return _key; }
    // At most `length` bytes from `offset`, within the item and within the page's own bytes; the
    // data stays valid while the buffer lives.
    bool ReadData(uint32_t offset, uint32_t length, const uint8_t*& data, uint16_t& data_length);
    // Takes the page: kept in its slot, or released when the slot is filled or lies past the item.
    bool SaveDataPage(GdpDataPage* page);
    // The item's size as the pages told it, 0 before the first page.
    uint32_t ItemSize() const;
    // Loaded pages of kinds 1 and 2, counted by their share of the item.
    uint32_t ColdDataSize() const;
    uint32_t LastAccess() const;
    // Cleared when the buffer is removed, so that readers still holding it get nothing.
    void Invalidate();

private:
    const GdpKey _key;
    NetworkClock& _clock;
    using Slot = std::atomic<GdpDataPage*>;

    mutable os::CriticalSection _lock;
    std::unique_ptr<Slot[]> _pages;         // none until the first page, then one slot per page
    std::atomic<Slot*> _published{nullptr}; // _pages, once it and the item's size are set
    int32_t _last_page = -1;
    uint32_t _last_page_length = 0;
    std::atomic<bool> _valid{true};
    std::atomic<uint32_t> _last_access;

    uint32_t _Now() const { return uint32_t(_clock.MonotonicMs()); }
    uint32_t _ItemSize(const Slot* pages) const;
};
} // namespace jxq
