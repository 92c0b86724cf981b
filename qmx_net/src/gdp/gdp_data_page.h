#pragma once
// jxq::GdpDataPage: one page of 262144 bytes of an item, made by a slot's data-requested callback
// from its store's record and handed to the gossip layer, which owns it from then on and frees it
// with Release. Page i holds item bytes [262144·i, min(total, 262144·(i + 1))).
#include <cstdint>
#include <string>

namespace jxq
{
struct GdpDataPage
{
    std::string Storage; // the page as the store returned it
    uint32_t Total = 0;  // the whole item's size
    uint32_t PageIndex = 0;
    const uint8_t* Data = nullptr; // into Storage, where the item's bytes begin
    uint32_t Length = 0;           // item bytes in the page
    uint8_t Kind = 0;              // 1 and 2 count as cold data (read from persistent storage)

    // The page over the store's bytes, the item's data `padding` bytes in (the store's own page
    // header); null when the storage is shorter than the padding or memory runs out.
    static GdpDataPage* Make(std::string storage, uint32_t padding, uint32_t total, uint32_t index,
                             uint8_t kind);
    uint32_t GetColdDataPadding() const
    {
        return uint32_t(Data - reinterpret_cast<const uint8_t*>(Storage.data()));
    }
    void Release() { delete this; }
};
} // namespace jxq
