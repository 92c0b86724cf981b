// The media store's life, its records and the blobs that reach it.
#include "qmx_net/src/mrc/mrc_media_core.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/rt/big_endian.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_media_blob.h"
#include "qmx_net/src/mrc/mrc_prep_progress.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <cstring>

namespace jxq
{
namespace
{
using itfc::KVStoreKey;

constexpr uint32_t INDEX_KEY_SIZE = 8 + HashValue::LEN;
constexpr uint32_t BLOCK = 16;

// The key of an entry in the time index. The big-endian expiry comes first, so comparing keys byte
// by byte orders them by time; the hash after it keeps blobs that expire in the same millisecond
// apart.
struct IndexKey
{
    uint8_t Bytes[INDEX_KEY_SIZE];
    IndexKey(int64_t expiry, const HashValue& hash)
    {
        rt::BigEndianNumber<long long> time;
        time.Set(expiry);
        std::memcpy(Bytes, time.Bytes(), 8);
        std::memcpy(Bytes + 8, hash.Bytes, HashValue::LEN);
    }
};

// Reports the step (now, to) through the thread's message progress while it is active.
void ReportMedia(MediaPrepProgress& media, int64_t now, int64_t to)
{
    // The step is stored before the report goes out, and also when no message is being prepared.
    media.now = now, media.to = to;
    std::shared_ptr<MessagePrepProgress> message = MessagePrepProgress::Current();
    if(message->active)
        message->Report();
}
} // namespace

MrcMediaRelayCore::MrcMediaRelayCore(MessageRelayCore& relay) : _core(relay.GetCore()), _relay(relay) {}

// Term may have run before: a second pass finds no loads, gossip or stores left to let go.
MrcMediaRelayCore::~MrcMediaRelayCore() { Term(); }

int64_t MrcMediaRelayCore::_NetworkMs() const { return _core.GetNetworkTime(); }

int64_t MrcMediaRelayCore::_WallMs() const { return _core.GetSeam().clock->WallMs(); }

// Takes over the caller's reference to each store. Stores from an earlier Init are released first,
// and when one of the five is absent those that did come are released too, so the caller must not
// release them after a failure.
bool MrcMediaRelayCore::Init(uint32_t swarm_id, const itfc::MrcMediaRelayStorage& stores, bool delayed)
{
    os::CriticalSection::Holder hold(_lock);
    _delayed = delayed;
    _ReleaseStores();
    _stores = stores;
    if(!_stores.Blobs || !_stores.Offloaded || !_stores.TimeIndex || !_stores.LocalBlobs || !_stores.SwarmMap)
    {
        _ReleaseStores();
        return false;
    }
    _swarm_id = swarm_id;
    // Gossip may be absent; the uses of it in Term and _Set test for that, and the store then
    // works without broadcasts.
    _gossip = _core.GetGossipData();
    if(_gossip)
    {
        _gossip->SetOnDataCallback(MRC_HINT.Slot(), this);
        _gossip->Permissions(MRC_HINT.Slot()).PeerLimit = PEER_LIMIT;
        _gossip->Permissions(MRC_HINT.Slot()).CloudLimit = MEDIA_MAX;
    }
    // Set last: the gossip callbacks registered above turn calls away until the stores are in
    // place.
    _ready = true;
    return true;
}

void MrcMediaRelayCore::Term()
{
    // Cleared before the lock is taken, so that new calls turn back while Term still waits for it.
    _ready = false;
    os::CriticalSection::Holder hold(_lock);
    if(_gossip)
        _gossip->SetOnDataCallback(MRC_HINT.Slot(), nullptr);
    for(auto& [hash, loads] : _pending)
    {
        if(_gossip)
            _gossip->RemoveDownloadTask(hash, MRC_HINT);
        // Loads still waiting are answered with null, so their owners learn that no data will
        // come. The lock is held here, so a callback must not wait for a thread that needs it.
        for(const LoadRecord& r : loads)
            r.callback(r.cookie, nullptr);
    }
    _pending.clear();
    _gossip = nullptr;
    _ReleaseStores();
}

void MrcMediaRelayCore::_ReleaseStores()
{
    // Empty entries are skipped and released ones set to null, so this works on a partly filled
    // set and can be repeated.
    for(itfc::KVStore** s :
        {&_stores.Blobs, &_stores.Offloaded, &_stores.TimeIndex, &_stores.LocalBlobs, &_stores.SwarmMap})
        if(*s)
        {
            (*s)->Release();
            *s = nullptr;
        }
}

void MrcMediaRelayCore::OnTick(uint32_t tick)
{
    if(!_ready)
        return;
    // Waiting loads expire in delayed mode too; only shrinking and retrieving are held back by it.
    _ExpirePendingLoads();
    if(_delayed)
        return;
    if(tick % SHRINK_TICKS == SHRINK_AT)
        _Shrink();
    if(tick % RETRIEVE_TICKS == RETRIEVE_AT)
        _Retrieve(nullptr, RETRIEVE_SWEEP);
}

bool MrcMediaRelayCore::CheckOffloadPow(const MrcMediaOffload& record)
{
    return _details::MrcMediaBlobPow::IsValid(record);
}

bool MrcMediaRelayCore::_ReadItem(const HashValue& hash, MrcMediaOffloadItem& out) const
{
    std::string value;
    KVStoreKey got = _stores.Offloaded->Get(KVStoreKey::Of(hash), value);
    // The size is the whole test for a stored item. Any other size counts as no item, and out is
    // then left as it was.
    if(got.Size != sizeof(out))
        return false;
    std::memcpy(&out, got.Data, sizeof(out));
    return true;
}

bool MrcMediaRelayCore::_WriteItem(const MrcMediaOffloadItem& item)
{
    // Items are filed under the hash of the encrypted blob, not that of the plain media, so a node
    // without the key can find them too.
    return _stores.Offloaded->Set(KVStoreKey::Of(item.offload.gdp_hash), KVStoreKey::Of(item));
}

void MrcMediaRelayCore::_WriteIndex(int64_t expiry, const HashValue& hash)
{
    IndexKey key(expiry, hash);
    // The value is empty because the key already holds both the expiry and the hash.
    _stores.TimeIndex->Set(KVStoreKey::Of(key.Bytes), KVStoreKey("", 0));
}

void MrcMediaRelayCore::_DeleteIndex(int64_t expiry, const HashValue& hash)
{
    // The expiry has to be the one the entry was written with, or a different key is deleted and
    // the old entry stays.
    IndexKey key(expiry, hash);
    _stores.TimeIndex->Delete(KVStoreKey::Of(key.Bytes));
}

void MrcMediaRelayCore::_AddCounts(std::atomic<int64_t>& count, std::atomic<int64_t>& bytes, int64_t size)
{
    if(!_Counted())
        return;
    // The two totals are separate atomics, so a reader may see the count already raised and the
    // bytes not yet.
    count.fetch_add(1);
    bytes.fetch_add(size);
}

// Never below zero: a count taken before a removal raced with it stays at 0.
void MrcMediaRelayCore::_RemoveCounts(std::atomic<int64_t>& count, std::atomic<int64_t>& bytes, int64_t size)
{
    if(!_Counted())
        return;
    // A failed exchange reloads c, so each retry works from the current count and the loop ends
    // once that is 0. The bytes stop at zero likewise: taking 160 from 100 leaves 0.
    for(int64_t c = count.load(); c > 0 && !count.compare_exchange_weak(c, c - 1);)
        ;
    for(int64_t b = bytes.load(); !bytes.compare_exchange_weak(b, b > size ? b - size : 0);)
        ;
}

bool MrcMediaRelayCore::MediaOffloadDiscovered(const MrcMediaOffload& record, const HashValue* key,
                                               const DhtAddress* swarm)
{
    // The size is compared before the proof of work, which costs a hash over the record.
    if(!_ready || record.size > MEDIA_MAX || !CheckOffloadPow(record))
        return false;
    // A record that comes with a key is refused only when the key is zero; its expiry is not
    // looked at. One without a key must not have expired by network time.
    if(key ? key->IsZero() : record.GetExpiryMs() < _NetworkMs())
        return false;
    // A default address stands for this node's own swarm; _GetSwarmIds turns it back into
    // _swarm_id.
    const DhtAddress own{};
    _UpdateDataSwarmInfo(record.gdp_hash, swarm ? swarm : &own, 1);

    MrcMediaOffloadItem item;
    if(!_ReadItem(record.gdp_hash, item))
    {
        // Only the first record of a blob adds to the totals; later ones go to _UpdateExisting.
        _AddCounts(_total_count, _total_bytes, record.size);
        _Retrieve(&record.gdp_hash, key ? RETRIEVE_KEYED : RETRIEVE_RELAYED);
        item.offload = record;
        item.data_hash = key ? *key : HashValue{};
        _WriteIndex(record.GetExpiryMs(), record.gdp_hash);
        _WriteItem(item);
        return true;
    }
    return _UpdateExisting(item, record, key);
}

// The record of a known blob: a newer one may change its fields or key, a key fills an item that
// had none, and a record valid for longer moves the item's expiry (keeping the item's DTL).
bool MrcMediaRelayCore::_UpdateExisting(MrcMediaOffloadItem& item, const MrcMediaOffload& record,
                                        const HashValue* key)
{
    MrcMediaOffload& held = item.offload;
    bool changed = false, write = false;
    const bool newer = record.minute_stamp > held.minute_stamp;
    const bool same_form = record.content_type == held.content_type && record.padding == held.padding &&
                           record.size == held.size;
    // A newer record that describes the blob differently replaces all three fields together, since
    // size and padding only make sense as a pair.
    if(newer && !same_form)
    {
        held.content_type = record.content_type, held.padding = record.padding, held.size = record.size;
        changed = true;
        if(key)
            item.data_hash = *key, write = true;
    }
    else if(newer && key && *key != item.data_hash)
        item.data_hash = *key, changed = write = true;
    // The hash can still be zero here only when the record is no newer than the item, as the
    // branches above have otherwise taken the key.
    if(key && item.data_hash.IsZero())
        item.data_hash = *key, write = true;

    const int64_t held_expiry = held.GetExpiryMs();
    if(held_expiry < record.GetExpiryMs())
    {
        // The old index entry has to go before the stamp changes, because its key is built from
        // the old expiry.
        _DeleteIndex(held_expiry, held.gdp_hash);
        held.minute_stamp = record.minute_stamp;
        _WriteIndex(held.GetExpiryMs(), held.gdp_hash);
        // The stamp is among the hashed bytes, so the old nonce no longer counts. The search runs
        // on the calling thread.
        held.pow_nonce = _details::MrcMediaBlobPow::SearchNonce(held);
        _WriteItem(item);
        return true;
    }
    // Content type, padding and size are hashed as well, so changing them calls for a new nonce. A
    // key filled in from a record no newer than the item leaves the nonce alone.
    if(changed)
        held.pow_nonce = _details::MrcMediaBlobPow::SearchNonce(held);
    if(changed || write)
        _WriteItem(item);
    return true;
}

// Each step needs the one before: the hash of the plain bytes is the key, encryption under it
// gives the blob, the blob's hash goes into the record, and the nonce comes last because it covers
// the finished record. Only then are the plain bytes, the record and the blob stored.
bool MrcMediaRelayCore::Save(uint8_t content_type, const GdpData& plain, MrcMediaOffloadItem& out,
                             const DhtAddress* swarms, uint32_t swarm_count)
{
    if(!_ready || plain.Length == 0 || plain.Length > MEDIA_MAX || !plain.Data)
        return false;
    CurentMediaPrepProgress progress;
    MediaPrepProgress& media = progress.Get();
    media.active = true;
    ReportMedia(media, 1, 1);
    ReportMedia(media, 100, 200);

    std::memset(&out, 0, sizeof(out));
    ext::ipp::Sha256(plain.Data, plain.Length, out.data_hash.Bytes);
    ReportMedia(media, 200, 300);

    MrcMediaOffload& record = out.offload;
    record.content_type = content_type;
    record.minute_stamp = uint32_t(_NetworkMs() / 60000);
    record.DTL = DEFAULT_DTL;
    record.pow_nonce = 0;
    // Rounds up to whole cipher blocks: 100 bytes become 112 with a padding of 12, while 32 stay
    // 32 with none.
    record.size = (plain.Length + BLOCK - 1) / BLOCK * BLOCK;
    record.padding = uint8_t(record.size - plain.Length);

    // The string starts out as zeros, so the bytes after the copied media are already the padding.
    std::string blob(record.size, '\0');
    std::memcpy(blob.data(), plain.Data, plain.Length);
    if(!_details::MrcMediaBlobCipher(out.data_hash, blob.data(), blob.data(), record.size, true))
        return false;
    ReportMedia(media, 300, 400);
    ext::ipp::Sha256(blob.data(), blob.size(), record.gdp_hash.Bytes);
    ReportMedia(media, 400, 900);
    record.pow_nonce = _details::MrcMediaBlobPow::SearchNonce(record);

    // Stored before _Set runs, which then finds the plain bytes and does not decrypt the blob it
    // is handed.
    _stores.LocalBlobs->Set(KVStoreKey::Of(record.gdp_hash), KVStoreKey(plain.Data, plain.Length));
    // The swarm map has to be filled before _Set, which reads from it where to broadcast. Null
    // swarms add nothing here; MediaOffloadDiscovered adds the own swarm.
    _UpdateDataSwarmInfo(record.gdp_hash, swarms, swarms ? swarm_count : 0);
    MediaOffloadDiscovered(record, &out.data_hash, nullptr);
    _Set(record.gdp_hash, reinterpret_cast<const uint8_t*>(blob.data()), record.size, true);
    return true;
}

void MrcMediaRelayCore::_Set(const HashValue& hash, const uint8_t* data, uint32_t length, bool local)
{
    if(!_ready)
        return;
    MrcMediaOffloadItem item;
    const bool known = _ReadItem(hash, item);
    // A received blob is dropped unless a record announced it; a local one is kept either way.
    if(!known && !local)
        return;
    {
        os::CriticalSection::Holder hold(_lock);
        // While a hash is in _missing, OnDataRequested refuses it without looking in the store.
        _missing.erase(hash);
    }
    const KVStoreKey key = KVStoreKey::Of(hash);
    // A blob already held is neither counted nor broadcast again, but still goes on to the
    // decryption below, which serves an item whose key came after its blob.
    if(!_stores.Blobs->Has(key))
    {
        _stores.Blobs->SaveAllPages(key, KVStoreKey(data, length));
        _AddCounts(_available_count, _available_bytes, length);
        if(_gossip)
        {
            std::vector<uint32_t> ids;
            _GetSwarmIds(hash, ids);
            // Each known swarm gets the hash without data; the call with id 0 after the loop
            // carries the bytes.
            for(uint32_t id : ids)
                _gossip->Broadcast(id, nullptr, 0, hash, MRC_HINT, local, 1);
            _gossip->Broadcast(0, data, length, hash, MRC_HINT, local, 0);
        }
    }
    // Without a key the node only relays the blob, and with the plain bytes already stored there
    // is nothing to decrypt.
    if(!known || item.data_hash.IsZero() || _stores.LocalBlobs->Has(key))
        return;
    std::string plain;
    if(!_Decrypt(item, data, length, plain))
        return;
    _stores.LocalBlobs->Set(key, KVStoreKey(plain));
    // The result points into plain, which ends with this function, so a callback must copy what it
    // wants to keep.
    GdpData result{uint32_t(plain.size()), reinterpret_cast<uint8_t*>(plain.data())};
    os::CriticalSection::Holder hold(_lock);
    _CompletePending(hash, &result);
}

// The plain media of the item's blob; false when the blob does not match the item's size.
bool MrcMediaRelayCore::_Decrypt(const MrcMediaOffloadItem& item, const uint8_t* blob, uint32_t length,
                                 std::string& plain)
{
    const MrcMediaOffload& record = item.offload;
    // With padding below 16 and no larger than the size, the subtraction at the end cannot wrap. A
    // blob of 112 with padding 12 gives back 100 bytes.
    if(length != record.size || record.padding >= BLOCK || record.size < record.padding)
        return false;
    plain.assign(reinterpret_cast<const char*>(blob), length);
    if(!_details::MrcMediaBlobCipher(item.data_hash, plain.data(), plain.data(), length, false))
    {
        plain.clear();
        return false;
    }
    plain.resize(record.size - record.padding);
    return true;
}

// Under the lock.
void MrcMediaRelayCore::_CompletePending(const HashValue& hash, const GdpData* data)
{
    auto it = _pending.find(hash);
    if(it == _pending.end())
        return;
    // The list is taken out of the map before the callbacks run, so the loop does not depend on
    // the map's entry. The load added last is answered first.
    std::vector<LoadRecord> loads = std::move(it->second);
    _pending.erase(it);
    for(auto r = loads.rbegin(); r != loads.rend(); ++r)
        r->callback(r->cookie, data);
}

uint32_t MrcMediaRelayCore::_GetSwarmIds(const HashValue& hash, std::vector<uint32_t>& ids) const
{
    ids.clear();
    std::string value;
    KVStoreKey got = _stores.SwarmMap->Get(KVStoreKey::Of(hash), value);
    // The value is a plain run of addresses; a length that is no whole number of them makes the
    // entire list unusable, and ids stays empty.
    if(got.Size % sizeof(DhtAddress))
        return 0;
    SwarmBroadcast* smb = _core._GetSwarmBroadcast();
    const DhtAddress own{};
    for(uint32_t at = 0; at < got.Size; at += sizeof(DhtAddress))
    {
        DhtAddress swarm;
        std::memcpy(&swarm, got.Data + at, sizeof(swarm));
        // Id 0 means the address could not be resolved, and such a swarm is left out. With no
        // SwarmBroadcast only the own swarm resolves.
        const uint32_t id = swarm == own ? _swarm_id : (smb ? smb->GetSwarmIdFromAddress(swarm) : 0);
        if(id)
            ids.push_back(id);
    }
    return uint32_t(ids.size());
}

void MrcMediaRelayCore::_UpdateDataSwarmInfo(const HashValue& hash, const DhtAddress* swarms, uint32_t count)
{
    std::string value;
    KVStoreKey got = _stores.SwarmMap->Get(KVStoreKey::Of(hash), value);
    // A list with a broken length is started afresh instead of being added to.
    std::string list = got.Size % sizeof(DhtAddress) ? std::string() : std::string(got.View());
    bool added = false;
    for(uint32_t i = 0; i < count; i++)
    {
        const std::string_view address(reinterpret_cast<const char*>(&swarms[i]), sizeof(DhtAddress));
        bool held = false;
        // Compares at whole-address steps, so bytes that straddle two entries do not match. An
        // address given twice is added once, because the second look already finds it in the list.
        for(size_t at = 0; at < list.size() && !held; at += sizeof(DhtAddress))
            held = std::string_view(list).substr(at, sizeof(DhtAddress)) == address;
        if(!held)
            list.append(address), added = true;
    }
    if(added)
        _stores.SwarmMap->Set(KVStoreKey::Of(hash), KVStoreKey(list));
}

bool MrcMediaRelayCore::OnDataAssembled(GdpDataInMem* block, const GdpHint&)
{
    if(!_ready || _delayed)
        return false;
    // _Set only reads the block, which is then freed here. When the answer is false the block has
    // not been touched.
    _Set(block->Hash, block->Bytes(), block->Length, false);
    GdpDataInMem::Free(block);
    return true;
}

bool MrcMediaRelayCore::OnDataRecvUnfragmented(const HashValue& hash, const GdpHint&, const uint8_t* data,
                                               uint32_t length)
{
    if(!_ready || _delayed)
        return false;
    _Set(hash, data, length, false);
    return true;
}

uint64_t MrcMediaRelayCore::OnDataDiscovered(const HashValue& hash, const GdpHint&, const uint8_t*, uint32_t,
                                             uint32_t total)
{
    // A blob already held is refused like one that is too large, which spares fetching it again.
    if(!_ready || _delayed || total >= MEDIA_MAX || _stores.Blobs->Has(KVStoreKey::Of(hash)))
        return 0;
    return GDP_DISCOVERED_ACCEPT;
}

GdpDataPage* MrcMediaRelayCore::OnDataRequested(const HashValue& hash, const GdpHint&, uint32_t page)
{
    {
        os::CriticalSection::Holder hold(_lock);
        // The first request that finds no blob notes the hash, and later ones are turned away by
        // this set without asking the store, until _Set takes the hash out.
        if(!_ready || _delayed || _missing.count(hash))
            return nullptr;
        if(!_stores.Blobs->Has(KVStoreKey::Of(hash)))
        {
            _missing.insert(hash);
            return nullptr;
        }
    }
    std::string storage;
    uint32_t total = 0;
    KVStoreKey got = _stores.Blobs->GetPaged(KVStoreKey::Of(hash), page, storage, &total);
    if(got.IsEmpty() || total >= MEDIA_MAX)
        return nullptr;
    // The page may start some way into storage. That offset is passed on as padding and the tail
    // is cut, so the buffer can be moved into the page whole: 1000 bytes at offset 8 leave storage
    // at 1008.
    const uint32_t padding = uint32_t(got.Data - reinterpret_cast<const uint8_t*>(storage.data()));
    storage.resize(padding + got.Size);
    return GdpDataPage::Make(std::move(storage), padding, total, page, 1);
}

bool MrcMediaRelayCore::_IsMissingRequested(const HashValue& hash) const
{
    os::CriticalSection::Holder hold(_lock);
    // Tells whether a miss has been noted, not whether the blob is absent: a blob nobody asked for
    // answers false.
    return _missing.count(hash) != 0;
}

uint32_t MrcMediaRelayCore::_PendingLoadCount(const HashValue& hash) const
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _pending.find(hash);
    // Counts waiting callbacks, so two loads of the same blob give 2.
    return it == _pending.end() ? 0 : uint32_t(it->second.size());
}
} // namespace jxq
