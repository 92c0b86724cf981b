/*
 * Wraps a store's record as a page without copying the item's bytes.
 */
#include "qmx_net/src/gdp/gdp_data_page.h"

#include <new>

namespace jxq
{
GdpDataPage* GdpDataPage::Make(std::string storage, uint32_t padding, uint32_t total, uint32_t index,
                               uint8_t kind)
{
    // Keeps the length subtraction below from wrapping.
    if(storage.size() < padding)
        return nullptr;
    auto* page = new(std::nothrow) GdpDataPage;
    if(!page)
        return nullptr;
    page->Storage = std::move(storage);
    page->Total = total;
    page->PageIndex = index;
    // Taken from the page's own string after the move, since a short string's bytes change address
    // when moved.
    page->Data = reinterpret_cast<const uint8_t*>(page->Storage.data()) + padding;
    page->Length = uint32_t(page->Storage.size() - padding);
    page->Kind = kind;
    return page;
}
} // namespace jxq
