/*
 * Saves a new version of a value on this node and prepares its announcement. Both entry points
 * derive the store key from the private key and slot, then pass to _Save, which builds the blob,
 * stores it under its id, caches the value, signs a metadata record and queues that record for
 * work. Nothing is broadcast from here. Rejected input ends a save silently, since no method
 * returns a result.
 */
#include "Nubo/core/os/log.h"
#include "qmx_net/src/net_log.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"
#include "qmx_vyra/src/replica/dkvs/kvpair_metadata_pending_pow.h"

#include <limits>

namespace osn
{

void DkvsStoreCore::SavePublic(int slot, const jxq::ED_PrivateKey& key, long long timestamp, const void* data,
                               uint32_t size, const ValueSecret& secret, uint32_t ttl_in_days)
{
    _Save(DkvsKey::FromPrivateKey(key, slot), key, timestamp, data, size, secret.Bytes, ttl_in_days, false);
}

void DkvsStoreCore::SavePrivate(int slot, const jxq::ED_PrivateKey& key, long long timestamp,
                                const void* data, uint32_t size, TagSecret* secret_out, uint32_t ttl_in_days)
{
    // The lifetime is subtracted from the maximum instead of being added to the timestamp, so the
    // comparison itself cannot overflow.
    if(timestamp < 0 || uint64_t(timestamp) > uint64_t(std::numeric_limits<int64_t>::max()) -
                                                  uint64_t(ttl_in_days) * DKVS_DAY_MS)
        return;
    // _Save tests the size too, but testing it first leaves secret_out untouched for a value that
    // is too large.
    if(size > DKVS_VALUE_SIZE_MAX)
        return;
    TagSecret local;
    TagSecret& secret = secret_out ? *secret_out : local;
    DkvsValueSecrets::DeriveSecret(slot, key, timestamp, secret);
    _Save(DkvsKey::FromPrivateKey(key, slot), key, timestamp, data, size, secret.Bytes, ttl_in_days, true);
}

void DkvsStoreCore::_Save(const DkvsKey& key, const jxq::ED_PrivateKey& signer, long long timestamp,
                          const void* data, uint32_t size, const uint8_t* secret, uint32_t ttl_in_days,
                          bool sealed)
{
    std::string blob;
    if(size > DKVS_VALUE_SIZE_MAX || _values.IsEmpty() ||
       !DkvsValueBlob::Build(key, data, size, secret, timestamp, blob))
        return;
    const HashValue id = DkvsValueBlob::ComputeId(blob.data(), blob.size());
    // A version whose blob is not stored would be published with nobody to serve it.
    if(!_values.SetPaged(id, blob.data(), uint32_t(blob.size())))
    {
        JXQ_LOG(os::LOG_WARNING | os::LOG_FILE,
                "[DKVS] Save: the blob could not be stored; nothing published");
        return;
    }
    _keys.Write([&](DkvsKeyMap::State& s) { s.available.insert(id); });
    // A sealed value is cached as the bytes Build placed after the blob header, a public one as
    // the caller's own bytes. The last argument tells the cache which of the two it was given.
    if(sealed)
        _cache.UpdateCache(key, blob.data() + DkvsValueBlob::HEADER_SIZE, size, id, uint64_t(timestamp),
                           true);
    else
        _cache.UpdateCache(key, data, size, id, uint64_t(timestamp), false);
    KVPairMetadataNet record{};
    record.key = key;
    record.timestamp = timestamp;
    record.blob_size = uint32_t(blob.size());
    record.blob_id = id;
    record.Sign(signer);
    record.work_time = timestamp;
    // With no work queue the save ends with the blob stored and cached but no record queued.
    if(_work)
        _work->Enqueue(KVPairMetadataPendingPoW::FromRecord(record, ttl_in_days, 1));
}
} // namespace osn
