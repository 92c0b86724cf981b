/*
 * Maps each key to a shared buffer and routes reads and page saves to it. FindData copies the
 * shared pointer out under the map's lock, so page work runs after that lock is released, and a
 * buffer erased meanwhile lives until its last holder lets go. GC takes a snapshot of sizes and
 * access times and erases from the oldest.
 */
#include "qmx_net/src/gdp/gdp_data_buffer_manager.h"

#include <algorithm>
#include <vector>

namespace jxq
{
namespace
{
using Shared = os::ReadWriteMutex::Holder<false>;
using Exclusive = os::ReadWriteMutex::Holder<true>;
} // namespace

GdpDataBufferManager::GdpDataBufferManager(NetworkClock& clock) : _clock(clock), _last_gc(_Now()) {}

bool GdpDataBufferManager::FindData(const GdpKey& key, std::shared_ptr<GdpDataBuffer>& out, bool create)
{
    {
        Shared hold(_lock);
        auto it = _buffers.find(key);
        if(it != _buffers.end())
        {
            out = it->second;
            return true;
        }
    }
    if(!create)
        return false;
    Exclusive hold(_lock);
    // Another thread may have added the key between the two locks: keep its buffer.
    auto it = _buffers.find(key);
    out = it != _buffers.end() ? it->second : std::make_shared<GdpDataBuffer>(key, _clock);
    // Does nothing when the key is present, so either way the map and out share one buffer.
    _buffers.emplace(key, out);
    return true;
}

bool GdpDataBufferManager::ReadData(GdpPieceRecord& r)
{
    if(!FindData({*r.hash, r.hint}, r.holder, false))
        return false;
    r.total = r.holder->ItemSize();
    // Written back into the record, so the caller learns what was asked for: an item of 1000 bytes
    // gives length 1000.
    if(r.offset == 0 && r.length == 0)
        r.length = uint16_t(r.total <= GDP_UNFRAGMENTED_MAX ? r.total : GDP_PIECE_SIZE);
    return r.holder->ReadData(r.offset, r.length, r.data, r.data_length);
}

bool GdpDataBufferManager::SaveDataPage(const GdpKey& key, GdpDataPage* page)
{
    std::shared_ptr<GdpDataBuffer> buffer;
    FindData(key, buffer, true);
    return buffer->SaveDataPage(page);
}

bool GdpDataBufferManager::RemoveData(const GdpKey& key)
{
    Exclusive hold(_lock);
    auto it = _buffers.find(key);
    if(it == _buffers.end())
        return false;
    it->second->Invalidate();
    _buffers.erase(it);
    return true;
}

bool GdpDataBufferManager::RemoveData(const HashValue& hash)
{
    Exclusive hold(_lock);
    // The key joins hash and hint, so matching the hash alone takes a walk over the whole map.
    std::erase_if(_buffers,
                  [&](const auto& entry)
                  {
                      if(entry.first.Hash != hash)
                          return false;
                      entry.second->Invalidate();
                      return true;
                  });
    return true;
}

void GdpDataBufferManager::RemoveAllData()
{
    Exclusive hold(_lock);
    for(auto& entry : _buffers)
        entry.second->Invalidate();
    _buffers.clear();
}

bool GdpDataBufferManager::IsHotDataCached(const HashValue& hash) const
{
    Shared hold(_lock);
    return std::any_of(_buffers.begin(), _buffers.end(),
                       [&](const auto& entry) { return entry.first.Hash == hash; });
}

uint32_t GdpDataBufferManager::ReportState() const
{
    Shared hold(_lock);
    uint32_t cold = 0;
    for(const auto& entry : _buffers)
        cold += entry.second->ColdDataSize();
    return cold;
}

void GdpDataBufferManager::GC()
{
    Exclusive hold(_lock);
    const uint32_t now = _Now();
    // Unsigned subtraction survives the clock's wrap: from 4294967000 to 10000 is 10296 ms, so the
    // pass runs.
    if(now - _last_gc < GC_PERIOD_MS)
        return;
    // Set before the budget is checked, so a pass that drops nothing also starts a new period.
    _last_gc = now;
    struct Entry
    {
        GdpKey key;
        uint32_t size, last_access;
    };
    std::vector<Entry> list;
    uint64_t sum = 0;
    for(const auto& [key, buffer] : _buffers)
    {
        // Copied because readers update a buffer's access time without the map's lock, and the
        // sort needs values that stand still.
        list.push_back({key, buffer->ItemSize(), buffer->LastAccess()});
        sum += list.back().size;
    }
    if(sum < BUDGET)
        return;
    // Least recent first, by 32-bit differences from now, as the clock wraps.
    std::sort(list.begin(), list.end(),
              [&](const Entry& a, const Entry& b) { return now - a.last_access > now - b.last_access; });
    for(const Entry& e : list)
    {
        // With 100, 100 and 150 MiB, oldest first, dropping one leaves 250 of 350, and the loop
        // stops.
        if(sum < BUDGET)
            break;
        _buffers.erase(e.key);
        sum -= e.size;
    }
}
} // namespace jxq
