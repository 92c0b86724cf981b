/*
 * Decides how long a download of a hash must wait, from the outcome last stored for it.
 * RecordAccessResult writes results as fixed-size records, and CalculatePendingDuration reads them
 * back to choose between starting at once, waiting and not starting. One lock guards the store
 * pointer and spans each read and the write that follows it.
 */
#include "qmx_net/src/gdp/gdp_cloud_history.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
constexpr int64_t FIRST_DELAY_MS = 2000;
constexpr int64_t AFTER_SUCCESS_MS = 30000;
constexpr int64_t RETRY_WINDOW_MS = 1800000;
constexpr int64_t REST_AFTER_FAILURE_MS = 43200000;
constexpr uint8_t HIGHEST_PRIORITY = 255;
constexpr uint8_t RESTLESS_PRIORITY = 84; // above it a failed hash may be fetched again at once

template <typename T> void Put(std::string& out, size_t at, T value)
{
    // Shifting puts the low byte first on any host: status 404 is stored as bytes 148 and 1.
    for(size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = char(uint8_t(uint64_t(value) >> (8 * i)));
}

template <typename T> T Get(std::string_view in, size_t at)
{
    uint64_t value = 0;
    for(size_t i = 0; i < sizeof(T); ++i)
        value |= uint64_t(uint8_t(in[at + i])) << (8 * i);
    return T(value);
}

// Gives 6, 12, 24, then 48 seconds for 1, 2, 3, then 4 or more failures. Zero is not allowed, as
// failures - 1 would wrap; the caller tests for it.
int64_t RetryDelay(uint32_t failures) { return failures >= 4 ? 48000 : 6000 << (failures - 1); }
} // namespace

std::string CloudAccessRecord::Encode() const
{
    std::string out(SIZE, '\0');
    Put(out, 0, first_ms);
    Put(out, 8, latest_ms);
    Put(out, 16, status);
    Put(out, 18, failures_in_row);
    return out;
}

std::optional<CloudAccessRecord> CloudAccessRecord::Decode(std::string_view bytes)
{
    if(bytes.size() != SIZE)
        return std::nullopt;
    return CloudAccessRecord{Get<int64_t>(bytes, 0), Get<int64_t>(bytes, 8), Get<uint16_t>(bytes, 16),
                             Get<uint16_t>(bytes, 18)};
}

void CloudHistory::Reset(itfc::KVStore* store)
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_store)
        _store->Release();
    _store = store;
}

std::optional<CloudAccessRecord> CloudHistory::Read(const HashValue& hash)
{
    std::lock_guard<std::mutex> hold(_lock);
    return _Read(hash);
}

// Needs _lock held by the caller; std::mutex is not recursive, so it must not be taken again here.
std::optional<CloudAccessRecord> CloudHistory::_Read(const HashValue& hash)
{
    if(!_store)
        return std::nullopt;
    std::string buffer;
    const itfc::KVStoreKey key = itfc::KVStoreKey::Of(hash);
    const itfc::KVStoreKey value = _store->Get(key, buffer);
    if(value.IsEmpty())
        return std::nullopt;
    std::optional<CloudAccessRecord> record = CloudAccessRecord::Decode(value.View());
    if(!record)
        _store->Delete(key);
    return record;
}

int64_t CloudHistory::CalculatePendingDuration(const HashValue& hash, uint32_t failures, uint8_t priority,
                                               int64_t now_ms)
{
    if(priority == HIGHEST_PRIORITY)
        return 0;
    std::lock_guard<std::mutex> hold(_lock);
    const std::optional<CloudAccessRecord> record = _Read(hash);
    if(!record)
        return FIRST_DELAY_MS;
    // A success at 100000 asked about at 110000 leaves 20000 ms. The upper bound matters if the
    // clock was set back.
    if(record->status == 200)
        return std::clamp<int64_t>(record->latest_ms + AFTER_SUCCESS_MS - now_ms, 0, AFTER_SUCCESS_MS);
    if(failures > 0)
        return now_ms - record->first_ms > RETRY_WINDOW_MS ? NEVER : RetryDelay(failures);
    if(priority > RESTLESS_PRIORITY)
        return 0;
    return now_ms - record->latest_ms < REST_AFTER_FAILURE_MS ? NEVER : 0;
}

void CloudHistory::RecordAccessResult(const HashValue& hash, bool failed, int32_t status, int64_t now_ms)
{
    if(failed)
        return;
    std::lock_guard<std::mutex> hold(_lock);
    if(!_store)
        return;
    // first_ms is set only when no record exists; later results keep it, so the retry window runs
    // from the first one.
    CloudAccessRecord record = _Read(hash).value_or(CloudAccessRecord{now_ms, now_ms, 0, 0});
    record.latest_ms = now_ms;
    record.status = uint16_t(status);
    // The sum is an int, so the count stays at 65535 instead of wrapping to 0.
    record.failures_in_row = status == 200 ? 0 : uint16_t(std::min(record.failures_in_row + 1, 0xFFFF));
    _store->Set(itfc::KVStoreKey::Of(hash), record.Encode());
}
} // namespace jxq
