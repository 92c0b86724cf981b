/*
 * Holds an item's pages in an array of atomic slots, filled under a lock and read without one. The
 * first saved page with a nonzero total fixes the array's size, and later pages are only fitted
 * into it. Release stores pair with the readers' acquire loads: the array pointer covers the size
 * fields, and a slot covers its page's contents.
 */
#include "qmx_net/src/gdp/gdp_data_buffer.h"

#include <algorithm>

namespace jxq
{
GdpDataBuffer::GdpDataBuffer(const GdpKey& key, NetworkClock& clock)
    : _key(key), _clock(clock), _last_access(_Now())
{
}

GdpDataBuffer::~GdpDataBuffer()
{
    for(int32_t i = 0; _pages && i <= _last_page; i++)
        if(GdpDataPage* page = _pages[i].load(std::memory_order_relaxed))
            page->Release();
}

bool GdpDataBuffer::ReadData(uint32_t offset, uint32_t length, const uint8_t*& data, uint16_t& data_length)
{
    if(!_valid.load(std::memory_order_acquire))
        return false;
    // Stored only when the millisecond moved on, so that readers of one item share its line.
    const uint32_t now = _Now();
    if(_last_access.load(std::memory_order_relaxed) != now)
        _last_access.store(now, std::memory_order_relaxed);
    const Slot* pages = _published.load(std::memory_order_acquire);
    const uint32_t index = offset / GDP_PAGE_SIZE;
    // The null test comes first: _last_page may be read without the lock only once the acquire
    // load has shown a published array.
    if(!pages || index > uint32_t(_last_page))
        return false;
    const GdpDataPage* page = pages[index].load(std::memory_order_acquire);
    if(!page)
        return false;
    const uint32_t in_page = offset % GDP_PAGE_SIZE, total = _ItemSize(pages);
    // A page shorter than its share of the item, or an offset past the item, has nothing there:
    // reading on would hand a peer bytes that are not the item's.
    if(offset >= total || in_page >= page->Length)
        return false;
    data = page->Data + in_page;
    // A read ends at its page's edge, so the caller must ask again for the rest: offset 262000
    // with length 1280 yields 144 bytes.
    data_length = uint16_t(std::min({length, total - offset, page->Length - in_page, uint32_t(UINT16_MAX)}));
    return true;
}

bool GdpDataBuffer::SaveDataPage(GdpDataPage* page)
{
    os::CriticalSection::Holder hold(_lock);
    _last_access.store(_Now(), std::memory_order_relaxed);
    if(!_pages && page->Total)
    {
        _last_page = int32_t(page->Total >> 18);
        _last_page_length = page->Total & (GDP_PAGE_SIZE - 1);
        // An exact multiple has no partial page: total 262144 gives index 1 and remainder 0,
        // corrected to last page 0 of 262144 bytes, while 300000 gives last page 1 of 37856.
        if(!_last_page_length)
            _last_page--, _last_page_length = GDP_PAGE_SIZE;
        _pages = std::make_unique<Slot[]>(size_t(_last_page) + 1);
        _published.store(_pages.get(), std::memory_order_release);
    }
    // A filled slot keeps its page, as readers may hold pointers into it.
    if(!_pages || page->PageIndex > uint32_t(_last_page) ||
       _pages[page->PageIndex].load(std::memory_order_relaxed))
        page->Release();
    else
        _pages[page->PageIndex].store(page, std::memory_order_release);
    return true;
}

uint32_t GdpDataBuffer::_ItemSize(const Slot* pages) const
{
    return pages ? uint32_t(_last_page) * GDP_PAGE_SIZE + _last_page_length : 0;
}

uint32_t GdpDataBuffer::ItemSize() const { return _ItemSize(_published.load(std::memory_order_acquire)); }

uint32_t GdpDataBuffer::ColdDataSize() const
{
    os::CriticalSection::Holder hold(_lock);
    uint32_t size = 0;
    for(int32_t i = 0; _pages && i <= _last_page; i++)
    {
        const GdpDataPage* page = _pages[i].load(std::memory_order_relaxed);
        if(page && (page->Kind == 1 || page->Kind == 2))
            size += i == _last_page ? _last_page_length : GDP_PAGE_SIZE;
    }
    return size;
}

uint32_t GdpDataBuffer::LastAccess() const { return _last_access.load(std::memory_order_relaxed); }

// Stops new reads only: the pages stay allocated, so pointers already handed out hold until the
// buffer is destroyed.
void GdpDataBuffer::Invalidate() { _valid.store(false, std::memory_order_release); }
} // namespace jxq
