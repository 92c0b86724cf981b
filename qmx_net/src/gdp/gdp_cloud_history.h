#pragma once
// jxq::CloudHistory: one access record per hash of the cloud client's downloads (when the first
// and the latest result came, the latest HTTP status and how many results in a row were not 200),
// and the delay it gives the next start of a download of that hash: none for the highest
// priority, 2 s for a hash never fetched, the rest of 30 s after a success, a growing back-off
// after failed attempts that ends 30 minutes after the first result, and a 12-hour rest after a
// failure for low priorities.
//
// A record is 24 bytes, little-endian: first and latest time (ms since the epoch), status,
// consecutive non-200 count, 4 reserved zero bytes. A value of another length is deleted where
// it is read.
//
// Threads: any; a lock keeps the store from being released while a call uses it.
// On failure: without a store every hash reads as never fetched and nothing is recorded.
#include "qmx_net/src/mrc/hash_value.h"
#include "qmx_net/src/storage/kv_store_interface.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace jxq
{
struct CloudAccessRecord
{
    static constexpr uint32_t SIZE = 24;

    int64_t first_ms = 0;
    int64_t latest_ms = 0;
    uint16_t status = 0;
    uint16_t failures_in_row = 0;

    std::string Encode() const;
    static std::optional<CloudAccessRecord> Decode(std::string_view bytes);
};

class CloudHistory
{
public:
    static constexpr int64_t NEVER = -1;

    ~CloudHistory() { Reset(nullptr); }

    // Takes the store (releasing the one held before); null releases it.
    void Reset(itfc::KVStore* store);

    // Milliseconds to wait before the attempt after `failures` failed ones; NEVER: do not start.
    int64_t CalculatePendingDuration(const HashValue& hash, uint32_t failures, uint8_t priority,
                                     int64_t now_ms);
    // Nothing when the request ended without an HTTP result.
    void RecordAccessResult(const HashValue& hash, bool failed, int32_t status, int64_t now_ms);

    std::optional<CloudAccessRecord> Read(const HashValue& hash);

private:
    std::mutex _lock;
    itfc::KVStore* _store = nullptr;

    std::optional<CloudAccessRecord> _Read(const HashValue& hash);
};
} // namespace jxq
