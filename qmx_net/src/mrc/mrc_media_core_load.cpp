// The media store's loads, availability, export and retention for forwards.
#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc_media_blob.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace jxq
{
namespace
{
using itfc::KVStoreKey;

// Export makes one load plus at most nine retries, so with 100 ms between tries it sleeps for at
// most 900 ms before giving up.
constexpr uint32_t EXPORT_TRIES = 10, EXPORT_RETRY_MS = 100;
constexpr uint32_t EXPORT_NUMBERS = 99;
// Kept as int64_t because day counts overflow 32 bits early: 25 days is already 2160000000 ms,
// above the signed limit of 2147483647.
constexpr int64_t DAY_MS = 86400000;

GdpOptions RetrieveOptions(uint8_t priority)
{
    return GdpOptions{MrcMediaRelayCore::MEDIA_MAX, 0, priority, 0};
}

// Answers a fetch at once. The data handed over points into `result`, so the callback must copy
// what it wants to keep and must not write to it. An empty result arrives as a zero-length
// GdpData, while cancelled and timed-out loads get a null pointer.
void Finish(const GdpAsyncDataFetch* fetch, const std::string& result)
{
    if(!fetch || !fetch->OnData)
        return;
    GdpData data{uint32_t(result.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(result.data()))};
    fetch->OnData(fetch->Cookie, &data);
}

// Compares the whole content byte for byte. A file that cannot be opened counts as not holding the
// media.
bool FileHolds(const std::string& path, const std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if(!in)
        return false;
    std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return held.size() <= MrcMediaRelayCore::MEDIA_MAX && held == data;
}

bool WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush belongs to the result: without it an error on bytes still in the stream's buffer
    // would go unnoticed.
    return out && out.write(data.data(), std::streamsize(data.size())) && out.flush();
}

bool Exists(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bool(in);
}
} // namespace

// A fetch that can be served at once gets its callback before this returns, and the caller also
// receives its own copy. An empty answer therefore means pending, unobtainable or out of memory.
GdpData MrcMediaRelayCore::Load(const HashValue& hash, const GdpAsyncDataFetch* fetch, uint8_t priority)
{
    std::string plain;
    if(!_LoadAsync(hash, plain, fetch, priority))
        return {};
    auto* bytes = static_cast<uint8_t*>(rt::_details::Malloc8AL(plain.size()));
    if(!bytes)
        return {};
    std::memcpy(bytes, plain.data(), plain.size());
    return GdpData{uint32_t(plain.size()), bytes};
}

// Tries the plain copy first and turns to the encrypted blob only when there is none. The fetch is
// answered here unless _LoadFromBlob returns false; by then _Load has either queued it or answered
// it, and calling Finish as well would run the callback twice.
bool MrcMediaRelayCore::_LoadAsync(const HashValue& hash, std::string& out, const GdpAsyncDataFetch* fetch,
                                   uint8_t priority)
{
    out.clear();
    if(_ready && _stores.LocalBlobs->Get(KVStoreKey::Of(hash), out).IsEmpty() &&
       !_LoadFromBlob(hash, out, fetch, priority))
        return false; // pending: _Set completes the fetch
    Finish(fetch, out);
    return !out.empty();
}

bool MrcMediaRelayCore::_LoadFromBlob(const HashValue& hash, std::string& out, const GdpAsyncDataFetch* fetch,
                                      uint8_t priority)
{
    MrcMediaOffloadItem item;
    // Without a record or with an all-zero key nothing can be decrypted, so this reports a final
    // empty result instead of waiting for a blob.
    if(!_ReadItem(hash, item) || item.data_hash.IsZero())
        return true;
    std::string blob;
    if(!_Load(hash, blob, fetch, priority))
        return false;
    if(_Decrypt(item, reinterpret_cast<const uint8_t*>(blob.data()), uint32_t(blob.size()), out))
        _stores.LocalBlobs->Set(KVStoreKey::Of(hash), KVStoreKey(out));
    return true;
}

bool MrcMediaRelayCore::_Load(const HashValue& hash, std::string& out, const GdpAsyncDataFetch* fetch,
                              uint8_t priority)
{
    out.clear();
    if(!_ready)
    {
        Finish(fetch, out);
        return false;
    }
    if(!_stores.Blobs)
    {
        if(fetch && fetch->OnData)
            fetch->OnData(fetch->Cookie, nullptr);
        return false;
    }
    if(!_stores.Blobs->LoadAllPages(KVStoreKey::Of(hash), out).IsEmpty())
        return true;
    os::CriticalSection::Holder hold(_lock);
    if(fetch && fetch->OnData)
    {
        // Loads for the same hash share one entry, so each caller keeps its own callback and
        // deadline.
        std::vector<LoadRecord>& loads = _pending[hash];
        // A WaitMs of 0 selects the default: queued at wall time 1000000, the load gets deadline
        // 1005000 and is given up by the first tick that reads a later time.
        loads.push_back(
            {fetch->OnData, fetch->Cookie, _WallMs() + (fetch->WaitMs ? fetch->WaitMs : DEFAULT_WAIT_MS)});
    }
    // The request goes out even when no fetch was given. Export depends on this: its first miss
    // starts the download and its retries find the blob.
    if(_gossip)
        _gossip->Request(_swarm_id, &hash, 1, MRC_HINT, RetrieveOptions(priority));
    return false;
}

bool MrcMediaRelayCore::LoadMediaOffloaded(const HashValue& hash, MrcMediaOffloadItem& out) const
{
    return _ready && _ReadItem(hash, out);
}

int MrcMediaRelayCore::GetAvailability(const HashValue& hash)
{
    constexpr int UNAVAILABLE = -2, NO_DOWNLOAD = -1, HELD = 1000;
    if(!_ready)
        return UNAVAILABLE;
    const KVStoreKey key = KVStoreKey::Of(hash);
    if(_stores.LocalBlobs->Has(key) || _stores.Blobs->Has(key))
        return HELD;
    MrcMediaOffloadItem item;
    if(!_ReadItem(hash, item) || item.data_hash.IsZero())
        return UNAVAILABLE;
    GdpDownloadTaskStatus status;
    if(!_gossip || !_gossip->QueryDownloadTask(hash, MRC_HINT, status))
        return NO_DOWNLOAD;
    // A task whose size is not known yet counts as 0 per mille, which also keeps the division
    // below from dividing by zero.
    if(status.Total == 0)
        return 0;
    // Multiplied in 64 bits, since 24 MiB times 1000 does not fit in 32. With 3 of 4 MiB here the
    // result is 750; a finished download is held at 999 because 1000 is kept for media found in a
    // store.
    const uint64_t done = uint64_t(status.Downloaded) * HELD / status.Total;
    return int(done > 999 ? 999 : done);
}

void MrcMediaRelayCore::_ExpirePendingLoads()
{
    const int64_t now = _WallMs();
    os::CriticalSection::Holder hold(_lock);
    for(auto it = _pending.begin(); it != _pending.end();)
    {
        std::vector<LoadRecord>& loads = it->second;
        // Moves the loads still in time to the front, in their old order, so the expired ones form
        // one tail that can be answered and erased together. A load whose deadline equals `now`
        // still waits.
        const auto expired = std::stable_partition(loads.begin(), loads.end(),
                                                   [now](const LoadRecord& r) { return r.deadline >= now; });
        // The callbacks run under the lock while iterators into _pending are live, so a callback
        // must not start or cancel loads on this core.
        for(auto r = expired; r != loads.end(); ++r)
            r->callback(r->cookie, nullptr);
        loads.erase(expired, loads.end());
        it = loads.empty() ? _pending.erase(it) : std::next(it);
    }
}

void MrcMediaRelayCore::CancelPendingLoads(bool with_gossip)
{
    os::CriticalSection::Holder hold(_lock);
    for(auto& [hash, loads] : _pending)
    {
        // Dropping the download task is done once per hash, however many loads wait for it.
        if(with_gossip && _gossip)
            _gossip->RemoveDownloadTask(hash, MRC_HINT);
        for(const LoadRecord& r : loads)
            r.callback(r.cookie, nullptr);
    }
    _pending.clear();
}

bool MrcMediaRelayCore::Export(const HashValue& hash, const char* path, rt::String* chosen)
{
    if(!_ready || !path)
        return false;
    std::string data;
    bool loaded = _LoadAsync(hash, data, nullptr, EXPORT_PRIORITY);
    const std::atomic<bool> never{false};
    for(uint32_t tries = 1; !loaded && tries < EXPORT_TRIES; tries++)
    {
        _core.GetSeam().clock->Sleep(EXPORT_RETRY_MS, never);
        loaded = _LoadAsync(hash, data, nullptr, EXPORT_PRIORITY);
    }
    if(!loaded)
        return false;
    const std::string target(path);
    if(!chosen)
        return WriteFile(target, data);
    const size_t slash = target.find_last_of('/');
    const size_t dot = target.find_last_of('.');
    // A dot counts only after the last slash: "/m/clip.jpg" is numbered as "/m/clip_1.jpg", while
    // "/a.b/clip" has no extension and becomes "/a.b/clip_1".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_extension ? target.substr(0, dot) : target;
    const std::string extension = has_extension ? target.substr(dot) : std::string();
    for(uint32_t n = 0; n <= EXPORT_NUMBERS; n++)
    {
        const std::string name = n ? stem + "_" + std::to_string(n) + extension : target;
        const bool taken = Exists(name);
        // A name taken by other content is skipped; one already holding these bytes is reused, so
        // exporting twice leaves one file.
        if(taken && !FileHolds(name, data))
            continue;
        // A failed write ends the search, and no further names are tried.
        if(!taken && !WriteFile(name, data))
            return false;
        *chosen = rt::String_Ref(name.data(), name.size());
        return true;
    }
    return false;
}

// Works on the copy in `out` and writes nothing back to the store.
bool MrcMediaRelayCore::RetainOffload(const HashValue& hash, uint32_t days, MrcMediaOffloadItem& out)
{
    if(!_ready || !_ReadItem(hash, out) || out.data_hash.IsZero())
        return false;
    MrcMediaOffload& record = out.offload;
    const int64_t now = _NetworkMs();
    // Only a record that would expire too early is renewed: with two days left and a forward of
    // three it gets a new stamp, with five left it keeps its own.
    if(record.GetExpiryMs() < now + int64_t(days) * DAY_MS)
    {
        record.minute_stamp = uint32_t(now / 60000);
        record.DTL = uint16_t(days);
        // Searched after the stamp and DTL are set, because the nonce is computed from the record
        // and a change to it calls for a new search.
        record.pow_nonce = _details::MrcMediaBlobPow::SearchNonce(record);
    }
    if(!CheckOffloadPow(record))
    {
        JXQ_LOG(os::LOG_WARNING, rt::String_Ref("MrcMediaBlobPow find invalid PowNonce!"));
        record.pow_nonce = _details::MrcMediaBlobPow::SearchNonce(record);
    }
    return true;
}

bool MrcMediaRelayCore::RetainExistingOffload(const HashValue& hash, uint32_t days, MrcMediaOffloadItem& out)
{
    if(!_ready)
        return false;
    const KVStoreKey key = KVStoreKey::Of(hash);
    if(!_stores.Blobs->Has(key))
    {
        MrcMediaOffloadItem item;
        std::string plain;
        if(!_ReadItem(hash, item) || item.data_hash.IsZero() || _stores.LocalBlobs->Get(key, plain).IsEmpty())
            return false;
        // Rounds up to whole 16-byte blocks: 100 plain bytes give 112 with 12 of padding, and 112
        // stay 112 with none. A record with other figures describes a different blob, so the
        // rebuild is refused.
        const uint32_t size = uint32_t((plain.size() + 15) / 16 * 16);
        if(item.offload.size != size || item.offload.padding != size - plain.size())
            return false;
        plain.resize(size, '\0');
        // Encrypts in place under the item's key. Equal plain bytes give an equal blob, which is
        // why the result can be stored under the old hash.
        if(!_details::MrcMediaBlobCipher(item.data_hash, plain.data(), plain.data(), size, true))
            return false;
        _stores.Blobs->SaveAllPages(key, KVStoreKey(plain));
    }
    return RetainOffload(hash, days, out);
}

void MrcMediaRelayCore::_RequestFromSwarms(const HashValue& hash, uint8_t priority)
{
    if(!_gossip)
        return;
    std::vector<uint32_t> ids;
    // With no swarm recorded for the hash, the relay's own swarm is asked, so at least one request
    // goes out.
    if(!_GetSwarmIds(hash, ids))
        ids.push_back(_swarm_id);
    for(uint32_t id : ids)
        _gossip->Request(id, &hash, 1, MRC_HINT, RetrieveOptions(priority));
}
} // namespace jxq
