/*
 * Tracks outgoing pieces per item: Add opens a record sized from the item's length, Record turns a
 * byte offset into a piece index and erases the record once its bitmap is full, and Count sweeps
 * idle records before counting.
 */
#include "qmx_net/src/gdp/gdp_broadcast_tasks.h"

namespace jxq
{
bool GdpBroadcastTasks::Add(const HashValue& hash, const GdpHint& hint, uint32_t length)
{
    os::CriticalSection::Holder hold(_lock);
    const GdpKey key{hash, hint};
    if(_records.count(key))
        return false;
    auto info = std::make_shared<GDP_Broadcast_Info>();
    info->Key = key;
    info->Created = info->LastUsed = _Now();
    if(!info->Pieces.Init(int32_t(length)))
        return false;
    _records.emplace(key, std::move(info));
    return true;
}

bool GdpBroadcastTasks::Record(const HashValue& hash, const GdpHint& hint, uint32_t offset)
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _records.find({hash, hint});
    if(it == _records.end())
        return false;
    GDP_Broadcast_Info& info = *it->second;
    info.LastUsed = _Now();
    const bool fresh = info.Pieces.SetBit(int32_t(offset / GDP_PIECE_SIZE));
    if(info.Pieces.IsFull())
        _records.erase(it);
    return fresh;
}

void GdpBroadcastTasks::CleanTimeout(uint64_t timeout_ms)
{
    os::CriticalSection::Holder hold(_lock);
    const uint32_t now = _Now();
    // Unsigned subtraction keeps the age right when the 32-bit millisecond clock wraps: last used
    // at 4294967290 and now 10 gives 16 ms.
    std::erase_if(_records, [&](const auto& entry) { return now - entry.second->LastUsed > timeout_ms; });
}

uint32_t GdpBroadcastTasks::Count()
{
    CleanTimeout(IDLE_MS);
    os::CriticalSection::Holder hold(_lock);
    return uint32_t(_records.size());
}
} // namespace jxq
