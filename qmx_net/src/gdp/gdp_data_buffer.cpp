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
    for(GdpDataPage* page : _pages)
        if(page)
            page->Release();
}

bool GdpDataBuffer::ReadData(uint32_t offset, uint32_t length, const uint8_t*& data, uint16_t& data_length)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_valid)
        return false;
    _last_access = _Now();
    const uint32_t index = offset / GDP_PAGE_SIZE;
    if(_pages.empty() || index > uint32_t(_last_page) || !_pages[index])
        return false;
    const GdpDataPage& page = *_pages[index];
    const uint32_t in_page = offset % GDP_PAGE_SIZE, total = _ItemSize();
    // A page shorter than its share of the item, or an offset past the item, has nothing there:
    // reading on would hand a peer bytes that are not the item's.
    if(offset >= total || in_page >= page.Length)
        return false;
    data = page.Data + in_page;
    data_length = uint16_t(std::min({length, total - offset, page.Length - in_page, uint32_t(UINT16_MAX)}));
    return true;
}

bool GdpDataBuffer::SaveDataPage(GdpDataPage* page)
{
    os::CriticalSection::Holder hold(_lock);
    _last_access = _Now();
    if(_pages.empty() && page->Total)
    {
        _last_page = int32_t(page->Total >> 18);
        _last_page_length = page->Total & (GDP_PAGE_SIZE - 1);
        if(!_last_page_length)
            _last_page--, _last_page_length = GDP_PAGE_SIZE;
        _pages.assign(size_t(_last_page) + 1, nullptr);
    }
    if(_pages.empty() || page->PageIndex > uint32_t(_last_page) || _pages[page->PageIndex])
        page->Release();
    else
        _pages[page->PageIndex] = page;
    return true;
}

uint32_t GdpDataBuffer::_ItemSize() const
{
    return _pages.empty() ? 0 : uint32_t(_last_page) * GDP_PAGE_SIZE + _last_page_length;
}

uint32_t GdpDataBuffer::ItemSize() const
{
    os::CriticalSection::Holder hold(_lock);
    return _ItemSize();
}

uint32_t GdpDataBuffer::ColdDataSize() const
{
    os::CriticalSection::Holder hold(_lock);
    uint32_t size = 0;
    for(size_t i = 0; i < _pages.size(); i++)
        if(_pages[i] && (_pages[i]->Kind == 1 || _pages[i]->Kind == 2))
            size += int32_t(i) == _last_page ? _last_page_length : GDP_PAGE_SIZE;
    return size;
}

uint32_t GdpDataBuffer::LastAccess() const
{
    os::CriticalSection::Holder hold(_lock);
    return _last_access;
}

void GdpDataBuffer::Invalidate()
{
    os::CriticalSection::Holder hold(_lock);
    _valid = false;
}
} // namespace jxq
