/*
 * Answers reads of the store with the newest version that can be opened: the current blob, the
 * previous one, or the cached copy. The public and private entry points check the owner and pass
 * on to _Load, which first brings the key's record in from the database if need be, tries to read,
 * and then queues a blob request or asks peers for the record when something is lacking. A public
 * load that finds nothing can be left among the waiting loads for another thread to finish. The
 * key map, the cache and the request queue are shared with the rest of the store.
 */
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"

#include <cstring>

namespace osn
{
using State = DkvsKeyMap::State;
using P = ValueGdsRequestPriority;

namespace
{
// Whether a version (timestamp, blob id) is newer than the cached one.
bool IsNewerThanCached(int64_t timestamp, const HashValue& id, const DkvsValueMetadata& cached)
{
    // Equal timestamps are settled by the larger blob id. The very version that is cached is
    // therefore not newer, and is not read and deciphered again.
    if(uint64_t(timestamp) != cached.timestamp)
        return uint64_t(timestamp) > cached.timestamp;
    return cached.blob_id < id;
}

// Whether a version the record names is newer than the cached value: only then is a blob worth
// reading, as an older or equal one would give way to the cached value anyway.
bool MayOutdateCache(const KVPairMetadataLocal& record, bool has_cached, const DkvsValueMetadata& cached)
{
    return !has_cached || IsNewerThanCached(record.current.timestamp, record.current.blob_id, cached) ||
           (record.has_previous &&
            IsNewerThanCached(record.previous_timestamp, record.previous_blob_id, cached));
}

// A null data pointer tells the callback that there is no value, while an empty value arrives as a
// record of length 0. The bytes belong to the caller's string, so the callback must copy what it
// wants to keep.
void CallBack(const osn_async_data_fetch* fetch, const std::string* value)
{
    if(!fetch || !fetch->callback)
        return;
    osn_cdata data{value ? uint32_t(value->size()) : 0,
                   value ? reinterpret_cast<const uint8_t*>(value->data()) : nullptr};
    fetch->callback(fetch->cookie, value ? &data : nullptr);
}
} // namespace

bool DkvsStoreCore::_IsPageStored(const HashValue& blob_id) const
{
    return _values.Has(ext::SliceValue(blob_id.Bytes, sizeof(blob_id.Bytes)));
}

// Brings one key's record into the key map while the database has not been read as a whole; once
// the store is ready there is nothing left to fetch.
void DkvsStoreCore::_ForceFetchKeyFromDB(const DkvsKey& key) const
{
    if(_ready.load() || _entries.IsEmpty())
        return;
    KVPairMetadataLocal record;
    if(!_keys.Write(
           [&](State& s)
           {
               if(s.fetched_keys.count(key) || s.records.count(key))
                   return false;
               // Marked before the lookup, so a key the database does not hold is remembered too
               // and is not looked up at each use.
               s.fetched_keys.insert(key);
               return _entries.Get(ext::SliceValue(key.Bytes, sizeof(key.Bytes)), &record);
           }))
        return;
    _keys.Write(
        [&](State& s)
        {
            // The record and the availability of its blob are entered under one write lock, so
            // readers see them together. A missing blob gets a first retry five seconds from now,
            // unless the key already has one planned.
            _keys.EnterStored(s, record);
            if(_IsPageStored(record.current.blob_id))
                s.available.insert(record.current.blob_id);
            else
                _requests.ScheduleRetry(key, uint64_t(_WallMs()) + 5000);
        });
}

void DkvsStoreCore::_EnqueueValueGdsRequest(const DkvsKey& key, ValueGdsRequestPriority priority) const
{
    _requests.Enqueue(key, priority);
}

bool DkvsStoreCore::_GetKVPairMetadata(const DkvsKey& key, KVPairMetadataLocal& out) const
{
    return _keys.Get(key, out);
}

// False means that neither a record nor a cached copy is known, and then out is left untouched, so
// callers read it only after true. True does not promise a value: a record may be known while all
// its blobs are missing.
bool DkvsStoreCore::_KeyValueAvailability(const DkvsKey& key, ValueAvailability* out) const
{
    _ForceFetchKeyFromDB(key);
    const bool cached = _cache.ValueExists(key);
    // The record and whether its current blob is stored, in one look.
    KVPairMetadataLocal record;
    // The current blob is judged by the key map's own set, under the same lock as the record, so
    // the two belong together. The previous blob is looked up in the table after the lock is
    // released.
    bool current_blob = false;
    const bool known = _keys.Read(
        [&](const State& s)
        {
            auto found = s.records.find(key);
            if(found == s.records.end())
                return false;
            record = found->second;
            current_blob = s.available.count(record.current.blob_id) != 0;
            return true;
        });
    if(!known && !cached)
        return false;
    if(out)
    {
        *out = {};
        out->cached = cached;
        out->current_blob = current_blob;
        out->previous_blob = known && record.has_previous && _IsPageStored(record.previous_blob_id);
    }
    return true;
}

bool DkvsStoreCore::HasValue(int slot, const jxq::MrcDataKey& owner) const
{
    ValueAvailability a;
    return _KeyValueAvailability(DkvsKey::FromOwner(owner, slot), &a) &&
           (a.current_blob || a.previous_blob || a.cached);
}

// Not the opposite of HasValue: for a key nobody has heard of, both answer false.
bool DkvsStoreCore::IsValueMissing(int slot, const jxq::MrcDataKey& owner) const
{
    ValueAvailability a;
    return _KeyValueAvailability(DkvsKey::FromOwner(owner, slot), &a) && !a.current_blob &&
           !a.previous_blob && !a.cached;
}

// Only versions that can be read count. With a current version at 300 whose blob is missing, a
// previous one at 200 that is stored and a cached copy at 250, latest goes from 0 to 200 to 250.
// Zero means that no version is available.
int64_t DkvsStoreCore::_GetTimestampOfLatestAvailableValue(const DkvsKey& key) const
{
    ValueAvailability a;
    if(!_KeyValueAvailability(key, &a))
        return 0;
    uint64_t latest = 0;
    KVPairMetadataLocal record;
    if(_GetKVPairMetadata(key, record))
    {
        if(a.current_blob)
            latest = uint64_t(record.current.timestamp);
        if(a.previous_blob && uint64_t(record.previous_timestamp) > latest)
            latest = uint64_t(record.previous_timestamp);
    }
    DkvsValueMetadata cached;
    if(_cache.GetCacheValueMetadata(key, cached) && cached.timestamp >= latest)
        latest = cached.timestamp;
    return int64_t(latest);
}

bool DkvsStoreCore::DeriveSecretForLatestAvailableValue(int slot, const jxq::ED_PrivateKey& key,
                                                        TagSecret* out) const
{
    const DkvsKey store_key = DkvsKey::FromPrivateKey(key, slot);
    // A refusal here leaves out untouched, unlike the case below, where no version is available
    // and the secret is zeroed.
    if(key.GetPublicKey().Bytes[DkvsKey::SLOT_BYTE] != 0 || !out)
        return false;
    const int64_t latest = _GetTimestampOfLatestAvailableValue(store_key);
    if(latest == 0)
    {
        std::memset(out->Bytes, 0, sizeof(out->Bytes));
        return false;
    }
    // The secret depends on the version's timestamp as well as on the slot and key, so one derived
    // for an earlier version does not fit a later one.
    DkvsValueSecrets::DeriveSecret(slot, key, latest, *out);
    return true;
}

// Compares the record's versions with the cached one and reads a blob only if it could win;
// whatever fails on that way falls back to the cached copy. With ignore_cache there is neither
// comparison nor fallback. The contents of out mean something only when the result is true.
bool DkvsStoreCore::_LoadKeyValue(const DkvsKey& key, const PrivateShadow* shadow, const uint8_t* secret,
                                  std::string& out, long long* timestamp, bool no_cache_update,
                                  bool ignore_cache) const
{
    DkvsValueMetadata cached{};
    const bool has_cached = !ignore_cache && _cache.GetCacheValueMetadata(key, cached);
    KVPairMetadataLocal record;
    if(_GetKVPairMetadata(key, record) && MayOutdateCache(record, has_cached, cached))
    {
        HashValue id = record.current.blob_id;
        int64_t ts = record.current.timestamp;
        std::string blob;
        bool stored = _values.LoadAllPages(id, blob);
        // The previous blob stands in only when the current one is not stored. If the current one
        // is stored but does not open, the previous one is not tried.
        if(!stored && record.has_previous)
        {
            id = record.previous_blob_id, ts = record.previous_timestamp;
            stored = _values.LoadAllPages(id, blob);
        }
        // Checked again because the blob found may be the older one. With the cache at 250, a
        // current version at 300 that is missing and a previous one at 200, the read was worth
        // trying, but 200 loses and the cached copy is opened.
        if(stored && (!has_cached || IsNewerThanCached(ts, id, cached)))
        {
            TagSecret tag;
            if(shadow)
                DkvsValueSecrets::DeriveSecretFromShadow(key.GetSlot(), *shadow, ts, tag);
            const uint8_t* k = shadow ? tag.Bytes : secret;
            uint32_t n = 0;
            // Makes room for all that follows the header, with 0 for a blob shorter than the
            // header so that the subtraction cannot wrap. Open reports the true length in n, and
            // out is cut to it.
            out.resize(blob.size() >= DkvsValueBlob::HEADER_SIZE ? blob.size() - DkvsValueBlob::HEADER_SIZE
                                                                 : 0);
            if(k && DkvsValueBlob::Open(blob.data(), blob.size(), k, ts,
                                        reinterpret_cast<uint8_t*>(out.data()), n))
            {
                out.resize(n);
                if(timestamp)
                    *timestamp = ts;
                // Private loads pass no_cache_update as true, so their deciphered bytes are not
                // written to the cache here.
                if(!no_cache_update)
                    _cache.UpdateCache(key, out.data(), n, id, uint64_t(ts), false);
                return true;
            }
        }
    }
    return has_cached && _OpenCached(key, shadow, out, timestamp, cached);
}

bool DkvsStoreCore::_OpenCached(const DkvsKey& key, const PrivateShadow* shadow, std::string& out,
                                long long* timestamp, DkvsValueMetadata& cached) const
{
    // Read straight into out: a public value is kept in plain, so that is the whole load.
    if(!_cache.GetCacheValue(key, out, cached))
        return false;
    if(cached.sealed)
    {
        std::string bytes;
        bytes.swap(out);
        // A sealed copy is kept in whole 16-byte blocks and may be longer than its value. A value
        // of 20 bytes kept as 32 passes both tests, is deciphered as 32 and cut back to 20.
        // Without a shadow there is no key to open it with.
        if(!shadow || bytes.size() % 16 != 0 || bytes.size() < cached.length)
            return false;
        TagSecret tag;
        DkvsValueSecrets::DeriveSecretFromShadow(key.GetSlot(), *shadow, int64_t(cached.timestamp), tag);
        out.resize(bytes.size());
        if(!DkvsValueBlob::Decipher(tag.Bytes, int64_t(cached.timestamp),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                                    reinterpret_cast<uint8_t*>(out.data())))
            return false;
        out.resize(cached.length);
    }
    if(timestamp)
        *timestamp = (long long)cached.timestamp;
    return true;
}

// Reads first and looks for improvements afterwards, so a readable older version is returned at
// once while the newer blob is being asked for.
bool DkvsStoreCore::_Load(const DkvsKey& key, const PrivateShadow* shadow, const ValueSecret* secret,
                          long long* timestamp, std::string& out, const osn_async_data_fetch* fetch,
                          bool no_cache_update, bool urgent, bool ignore_cache)
{
    _ForceFetchKeyFromDB(key);
    const bool loaded = _LoadKeyValue(key, shadow, secret ? secret->Bytes : nullptr, out, timestamp,
                                      no_cache_update, ignore_cache);
    ValueAvailability a;
    const bool known = _KeyValueAvailability(key, &a);
    bool starving = false;
    if(known && !a.current_blob)
    {
        const bool readable = a.previous_blob || a.cached;
        // Starving means that the record is known but no version of it is stored or cached. Such a
        // load goes on to ask peers and may wait, even when the caller gave no fetch record.
        starving = !readable;
        _EnqueueValueGdsRequest(key, urgent ? (readable ? P::UrgentLocalOutdated : P::UrgentLocalMissing)
                                            : (readable ? P::LoadLocalOutdated : P::LoadLocalMissing));
    }
    // Nothing is known about the key and nobody waits for an answer, so it is enough to ask peers
    // for the record; a later load may find it.
    if(!known && !fetch && !loaded)
    {
        _MulticastSyncKey(key);
        return false;
    }
    if(!fetch && !starving)
        return loaded;
    _MulticastSyncKey(key);
    if(loaded)
    {
        // The callback runs here, on the caller's thread and before the return, so a caller that
        // gets true has already been called back.
        CallBack(fetch, &out);
        return true;
    }
    if(!secret)
        return false; // private loads never wait
    // The secret is copied because the caller's may be gone when the blob arrives; the cookie is
    // kept as given and must stay valid until the callback. Without a fetch record the load still
    // waits, for the default time and with no one to call.
    DkvsAsyncLoadRecord record;
    record.key = key;
    record.callback = fetch ? fetch->callback : nullptr;
    record.cookie = fetch ? fetch->cookie : nullptr;
    record.wait_ms = fetch ? fetch->wait_ms : LOAD_WAIT_DEFAULT_MS;
    std::memcpy(record.secret.Bytes, secret->Bytes, sizeof(record.secret.Bytes));
    record.no_cache_update = no_cache_update;
    record.created_ms = _WallMs();
    _waiting.Add(record);
    return false;
}

bool DkvsStoreCore::LoadPublic(int slot, const jxq::MrcDataKey& owner, const ValueSecret& secret,
                               std::string& out, long long* timestamp, const osn_async_data_fetch* fetch,
                               bool no_cache_update, bool urgent, bool ignore_cache)
{
    // A refused load answers its callback at once with no value, so the caller is not left waiting
    // for a call that would not come.
    if(secret.IsZero() || owner.IsZero() || owner.Bytes[DkvsKey::SLOT_BYTE] != 0)
    {
        CallBack(fetch, nullptr);
        return false;
    }
    return _Load(DkvsKey::FromOwner(owner, slot), nullptr, &secret, timestamp, out, fetch, no_cache_update,
                 urgent, ignore_cache);
}

bool DkvsStoreCore::LoadPrivate(int slot, const jxq::MrcDataKey& owner, const PrivateShadow& shadow,
                                std::string& out, long long* timestamp, const osn_async_data_fetch* fetch,
                                bool urgent, bool ignore_cache)
{
    if(!DkvsKey::IsOwnerKey(owner))
    {
        CallBack(fetch, nullptr);
        return false;
    }
    // The shadow takes the place of a secret, which also keeps a private load from joining the
    // waiting ones.
    return _Load(DkvsKey::FromOwner(owner, slot), &shadow, nullptr, timestamp, out, fetch, true, urgent,
                 ignore_cache);
}

bool DkvsStoreCore::LoadPrivate(int slot, const jxq::ED_PrivateKey& key, std::string& out,
                                long long* timestamp, const osn_async_data_fetch* fetch, bool urgent,
                                bool ignore_cache)
{
    // The owner is the key's public half and the shadow is derived from the private one; the owner
    // check is left to the overload called below.
    PrivateShadow shadow;
    DkvsValueSecrets::DerivePrivateShadow(key, shadow);
    jxq::MrcDataKey owner;
    std::memcpy(owner.Bytes, key.GetPublicKey().Bytes, sizeof(owner.Bytes));
    return LoadPrivate(slot, owner, shadow, out, timestamp, fetch, urgent, ignore_cache);
}

void DkvsStoreCore::Preload(int slot, const jxq::MrcDataKey& owner)
{
    const DkvsKey key = DkvsKey::FromOwner(owner, slot);
    // Peers are asked for the record in any case, as even a stored version may be out of date. The
    // blob is requested only if the key is known and its current blob is missing, and no load is
    // left waiting.
    _MulticastSyncKey(key);
    ValueAvailability a;
    if(_KeyValueAvailability(key, &a) && !a.current_blob)
        _EnqueueValueGdsRequest(key, a.previous_blob || a.cached ? P::PreloadLocalOutdated
                                                                 : P::PreloadLocalMissing);
}
} // namespace osn
