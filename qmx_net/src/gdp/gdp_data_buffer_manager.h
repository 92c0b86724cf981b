#pragma once
// jxq::GdpDataBufferManager: the buffered ("hot") items the gossip layer serves to peers, one
// jxq::GdpDataBuffer per key, and the collection that bounds them: at most every 10 s, when the
// buffered items add up to 256 MiB or more, the least recently used are dropped until they add
// up to less. Sizes count whole items, not loaded pages.
//
// Threads: any; the map's lock is held while a buffer's lock is taken, never the other way round.
// Lookups hold the map's lock shared, so readers find their buffers in parallel; adding, removing
// and collection hold it exclusive. Reads and saves find their buffer under the map's lock and
// work under the buffer's alone.
// On failure: a read of a key without a buffer, or of bytes not loaded, answers false.
#include "Nubo/core/os/read_write_mutex.h"
#include "qmx_net/src/gdp/gdp_data_buffer.h"

#include <memory>
#include <unordered_map>

namespace jxq
{
// One read: the item and where (in), what was found (out). The record holds the buffer, so the
// data stays valid while the record lives.
struct GdpPieceRecord
{
    GdpPieceRecord(const HashValue& h, const GdpHint& k, uint32_t at, uint16_t n)
        : hash(&h), hint(k), offset(at), length(n)
    {
    }

    const HashValue* hash;
    GdpHint hint;
    uint32_t total = 0;  // out: the item's size
    uint32_t offset = 0; // in
    uint16_t length = 0; // in; out when offset and length were both 0
    const uint8_t* data = nullptr;
    uint16_t data_length = 0;
    std::shared_ptr<GdpDataBuffer> holder;
};

class GdpDataBufferManager
{
public:
    static constexpr uint64_t BUDGET = 0x10000000; // 256 MiB of items
    static constexpr uint32_t GC_PERIOD_MS = 10000;

    explicit GdpDataBufferManager(NetworkClock& clock);

    bool FindData(const GdpKey& key, std::shared_ptr<GdpDataBuffer>& out, bool create);
    // Offset 0 and length 0 ask for the item: whole up to 1280 bytes, else its first piece.
    bool ReadData(GdpPieceRecord& record);
    bool SaveDataPage(const GdpKey& key, GdpDataPage* page);
    bool RemoveData(const GdpKey& key);
    // Every buffer of the hash, whatever its hint.
    bool RemoveData(const HashValue& hash);
    void RemoveAllData();
    bool IsHotDataCached(const HashValue& hash) const;
    uint32_t ReportState() const;
    void GC();

private:
    NetworkClock& _clock;
    mutable os::ReadWriteMutex _lock;
    std::unordered_map<GdpKey, std::shared_ptr<GdpDataBuffer>> _buffers;
    uint32_t _last_gc;

    uint32_t _Now() const { return uint32_t(_clock.MonotonicMs()); }
};
} // namespace jxq
