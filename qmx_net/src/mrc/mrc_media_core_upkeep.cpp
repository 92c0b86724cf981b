// The media store's upkeep: the fetch sweep, expiry, clean-up and the workload count.
#include "Nubo/core/os/progress_report.h"
#include "Nubo/core/rt/big_endian.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_media_core.h"

#include <cstring>
#include <string>
#include <unordered_set>

namespace jxq
{
namespace
{
using itfc::KVStoreIterator;
using itfc::KVStoreKey;

// The expiry takes bytes 0 to 7 and the hash starts at byte 8. Both walks over the index skip keys
// of any other length.
constexpr uint32_t INDEX_KEY_SIZE = 8 + HashValue::LEN;

// An item stored under a 32-byte key, as read by an iterator; false for any other entry.
bool ItemAt(const KVStoreIterator& it, MrcMediaOffloadItem& item)
{
    const KVStoreKey key = it.GetKey(), value = it.GetValue();
    if(key.Size != HashValue::LEN || value.Size != sizeof(item))
        return false;
    // Copied rather than cast, so the item does not depend on the alignment of the store's memory
    // and outlives the iterator's position.
    std::memcpy(&item, value.Data, sizeof(item));
    return true;
}

// Walks every entry of the store; the visitor answers false to stop.
template <typename VISIT> void ForEachEntry(itfc::KVStore& store, VISIT&& visit)
{
    KVStoreIterator* it = store.First();
    // A store that gives no iterator is treated as empty. Once there is one, it is released
    // whether the walk ends or the visitor stops it.
    if(!it)
        return;
    for(; it->IsValid(); it->Next())
        if(!visit(*it))
            break;
    it->Release();
}
} // namespace

// With a hash it looks at that blob alone and does not consult the offload record; with null it
// sweeps every stored item.
void MrcMediaRelayCore::_Retrieve(const HashValue* hash, uint8_t priority)
{
    if(!_ready || _delayed || !_stores.Blobs || !_stores.TimeIndex)
        return;
    if(hash)
    {
        const KVStoreKey key = KVStoreKey::Of(*hash);
        if(!_stores.Blobs->Has(key) && !_stores.LocalBlobs->Has(key))
            _RequestFromSwarms(*hash, priority);
        return;
    }
    const int64_t now = _WallMs();
    // The walk only collects hashes. Deleting and requesting wait until the iterator is released,
    // so the store is not changed under it.
    std::vector<HashValue> wrong_length, wanted;
    ForEachEntry(*_stores.Offloaded,
                 [&](const KVStoreIterator& it)
                 {
                     MrcMediaOffloadItem item;
                     const KVStoreKey key = it.GetKey();
                     if(!ItemAt(it, item))
                     {
                         // The key is a proper hash but the value is not a whole item, so the
                         // entry is marked for deletion. Keys of other lengths are left alone.
                         if(key.Size == HashValue::LEN)
                             wrong_length.push_back(*reinterpret_cast<const HashValue*>(key.Data));
                         return true;
                     }
                     // An item is wanted while it is unexpired and neither the blob nor the plain
                     // copy is here, since either one makes a fetch needless.
                     if(item.offload.GetExpiryMs() >= now && !_stores.LocalBlobs->Has(key) &&
                        !_stores.Blobs->Has(key))
                         wanted.push_back(item.offload.gdp_hash);
                     return true;
                 });
    for(const HashValue& h : wrong_length)
        _stores.Offloaded->Delete(KVStoreKey::Of(h));
    for(const HashValue& h : wanted)
        _RequestFromSwarms(h, priority);
}

void MrcMediaRelayCore::_Shrink()
{
    if(!_ready || _delayed || !_stores.Blobs || !_stores.TimeIndex)
        return;
    {
        os::CriticalSection::Holder hold(_lock);
        // The set is emptied as a whole once it passes the limit: 10000 entries stay, 10001 are
        // all dropped. The lock is let go before the longer walk below.
        if(_missing.size() > MISSING_MAX)
            _missing.clear();
    }
    const int64_t now = _WallMs();
    std::vector<std::string> due;
    ForEachEntry(*_stores.TimeIndex,
                 [&](const KVStoreIterator& it)
                 {
                     const KVStoreKey key = it.GetKey();
                     if(key.Size != INDEX_KEY_SIZE)
                         return true;
                     rt::BigEndianNumber<long long> time;
                     std::memcpy(&time, key.Data, 8);
                     // Big-endian times sort by bytes as they do by value, so the first future
                     // entry ends the walk. With entries at 1000, 2000 and 3000 and the clock at
                     // 2500, the first two are due and nothing past the third is read.
                     if(time.Value() > now)
                         return false;
                     due.emplace_back(key.View());
                     return true;
                 });
    for(const std::string& key : due)
    {
        _stores.TimeIndex->Delete(KVStoreKey(key));
        HashValue hash;
        std::memcpy(hash.Bytes, key.data() + 8, HashValue::LEN);
        MrcMediaOffloadItem item;
        // The index entry may be older than the record, so the record's own expiry decides. If the
        // entry says 1000 but the item now expires at 9000, a sweep at 2500 drops the entry and
        // keeps the item.
        if(_ReadItem(hash, item) && item.offload.GetExpiryMs() < now)
            _RemoveOffload(item);
    }
}

// A relay-only item goes with its blob; an item with a key keeps its record and plain copy.
void MrcMediaRelayCore::_RemoveOffload(const MrcMediaOffloadItem& item)
{
    const KVStoreKey key = KVStoreKey::Of(item.offload.gdp_hash);
    if(item.data_hash.IsZero())
    {
        _stores.Offloaded->Delete(key);
        _RemoveCounts(_total_count, _total_bytes, item.offload.size);
    }
    // The available counts fall only if the blob was really here, as an item can expire before its
    // blob ever arrived.
    if(_stores.Blobs->Has(key))
    {
        _stores.Blobs->DeleteAllPages(key);
        _RemoveCounts(_available_count, _available_bytes, item.offload.size);
    }
}

// Compares the stores in both directions while holding the lock throughout: kept items that lack
// an index entry get one, so that _Shrink can find them, and blobs without a kept item are
// deleted.
void MrcMediaRelayCore::CleanUnusefulData(os::ProgressReport& report)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_stores.Blobs || !_stores.TimeIndex || !_stores.Offloaded)
        return;
    std::unordered_set<HashValue> indexed, kept;
    ForEachEntry(*_stores.TimeIndex,
                 [&](const KVStoreIterator& it)
                 {
                     const KVStoreKey key = it.GetKey();
                     if(key.Size == INDEX_KEY_SIZE)
                         indexed.insert(*reinterpret_cast<const HashValue*>(key.Data + 8));
                     return true;
                 });
    report.SetProgress(10);
    const int64_t now = _WallMs();
    std::vector<MrcMediaOffloadItem> unindexed;
    ForEachEntry(*_stores.Offloaded,
                 [&](const KVStoreIterator& it)
                 {
                     MrcMediaOffloadItem item;
                     // An expired relay-only item is not kept, so its blob is deleted below. An
                     // expired item with a key still protects its blob here.
                     if(!ItemAt(it, item) || (item.offload.GetExpiryMs() < now && item.data_hash.IsZero()))
                         return true;
                     kept.insert(item.offload.gdp_hash);
                     if(!indexed.count(item.offload.gdp_hash))
                         unindexed.push_back(item);
                     return true;
                 });
    for(const MrcMediaOffloadItem& item : unindexed)
        _WriteIndex(item.offload.GetExpiryMs(), item.offload.gdp_hash);
    report.SetProgress(25);
    report.SetProgress(30);

    // The 30 reported so far and this share add up to 100.
    constexpr uint64_t BLOB_SHARE = 70;
    os::ProgressReport::Scope scope(BLOB_SHARE, report);
    report.SetProgressRange(kept.size());
    std::vector<HashValue> unused;
    ForEachEntry(*_stores.Blobs,
                 [&](const KVStoreIterator& it)
                 {
                     const KVStoreKey key = it.GetKey();
                     // Only keys of hash length are judged; other entries in the blob store are
                     // not touched.
                     if(key.Size == HashValue::LEN &&
                        !kept.count(*reinterpret_cast<const HashValue*>(key.Data)))
                         unused.push_back(*reinterpret_cast<const HashValue*>(key.Data));
                     return true;
                 });
    uint64_t deleted = 0;
    for(const HashValue& h : unused)
    {
        _stores.Blobs->DeleteAllPages(KVStoreKey::Of(h));
        report.SetProgress(++deleted);
    }
}

// Under the lock.
void MrcMediaRelayCore::_CalcWorkload()
{
    // The full walk runs only from NOT_COUNTED, so later calls return at once and rely on the
    // running counts. If a store is absent the state stays NOT_COUNTED and a later call tries
    // again.
    if(_workload_state.load() != NOT_COUNTED || !_stores.Blobs || !_stores.TimeIndex || !_stores.Offloaded)
        return;
    _workload_state = COUNTING;
    int64_t total = 0, total_bytes = 0, available = 0, available_bytes = 0;
    const int64_t now = _WallMs();
    ForEachEntry(*_stores.Offloaded,
                 [&](const KVStoreIterator& it)
                 {
                     MrcMediaOffloadItem item;
                     if(!ItemAt(it, item) || item.offload.GetExpiryMs() < now)
                         return true;
                     total++, total_bytes += item.offload.size;
                     // Only the blob store is asked, so an item held just as a plain copy counts
                     // as missing.
                     if(_stores.Blobs->Has(it.GetKey()))
                         available++, available_bytes += item.offload.size;
                     return true;
                 });
    _total_count = total, _total_bytes = total_bytes;
    _available_count = available, _available_bytes = available_bytes;
    // Set last, so a thread that reads COUNTED also finds the four totals already stored.
    _workload_state = COUNTED;
}

MrcMediaWorkload MrcMediaRelayCore::GetWorkload()
{
    {
        os::CriticalSection::Holder hold(_lock);
        _CalcWorkload();
    }
    MrcMediaWorkload w;
    // Without stores nothing was counted, and the caller gets all zeros.
    if(_workload_state.load() == NOT_COUNTED)
        return w;
    w.TotalCount = _total_count.load(), w.TotalBytes = _total_bytes.load();
    w.AvailableCount = _available_count.load(), w.AvailableBytes = _available_bytes.load();
    // Missing is derived rather than tracked: 10 items in total with 7 available gives 3. The
    // counts are read one by one outside the lock, so a change in between can show in one figure
    // and not in another.
    w.MissingCount = w.TotalCount - w.AvailableCount, w.MissingBytes = w.TotalBytes - w.AvailableBytes;
    return w;
}

void MrcMediaRelayCore::GetWorkload(rt::String& out)
{
    const MrcMediaWorkload w = GetWorkload();
    // The key spellings are part of the output, so changing one changes what a reader of this text
    // has to look up. The available figures are left out but follow as total minus missing.
    const std::string text = "{\"HVS_TotoalCount\":" + std::to_string(w.TotalCount) +
                             ",\"HVS_TotalBytes\":" + std::to_string(w.TotalBytes) +
                             ",\"HVS_MissingCount\":" + std::to_string(w.MissingCount) +
                             ",\"HVS_MissingBytes\":" + std::to_string(w.MissingBytes) + "}";
    // Appends, so text already in `out` stays in front.
    out += rt::String_Ref(text);
}
} // namespace jxq
