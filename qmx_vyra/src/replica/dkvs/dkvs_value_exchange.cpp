/*
 * Exchanges value blobs with other nodes. OnDataDiscovered judges a blob by its first bytes;
 * complete data comes in through OnDataRecvUnfragmented or OnDataAssembled, and both lead to
 * _ProcessGdsDataRecv, which stores a wanted blob, completes the loads waiting for its key and
 * calls the key's tracker. OnDataRequested serves stored blobs page by page. Each of these entry
 * points opens a pass of the call gate before it touches the store.
 */
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/gdp/gdp_data_page.h"
#include "qmx_net/src/net_log.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_value_blob.h"

#include <cstring>

namespace osn
{
using State = DkvsKeyMap::State;

namespace
{
HashValue BlobIdOf(const jxq::HashValue& hash)
{
    HashValue id;
    std::memcpy(id.Bytes, hash.Bytes, sizeof(id.Bytes));
    return id;
}
// The store key and the length a blob's header gives (padded size + 48).
bool ReadBlobHead(const uint8_t* data, uint32_t length, DkvsKey& key, uint32_t& total)
{
    if(length < DkvsValueBlob::HEADER_SIZE)
        return false;
    uint32_t padded;
    std::memcpy(key.Bytes, data, sizeof(key.Bytes));
    std::memcpy(&padded, data + sizeof(key.Bytes), sizeof(padded));
    // A padded size of 32 gives 80, while 0xFFFFFFF0 gives 32. A wrapped total is at most 47, less
    // than the header alone.
    total = padded + DkvsValueBlob::HEADER_SIZE; // wraps for a forged size: then it matches nothing
    return true;
}
} // namespace

bool DkvsStoreCore::_IsNeededGdsData(const DkvsKey& key, const HashValue& blob_id, uint32_t length) const
{
    _ForceFetchKeyFromDB(key);
    return _keys.Read(
        [&](const State& s)
        {
            auto found = s.records.find(key);
            // A blob is wanted only while it is not yet available and the key's record names it,
            // with this size, as the current version. Blobs of unknown keys or of earlier versions
            // are turned down.
            return !s.available.count(blob_id) && found != s.records.end() &&
                   found->second.current.blob_id == blob_id && found->second.current.blob_size == length;
        });
}

uint64_t DkvsStoreCore::OnDataDiscovered(const jxq::HashValue& hash, const jxq::GdpHint&,
                                         const uint8_t* first, uint32_t length, uint32_t)
{
    DkvsCallGate::Pass pass(_gate);
    DkvsKey key;
    uint32_t total;
    if(!pass.Open() || !_Replicating() || !ReadBlobHead(first, length, key, total))
        return 0;
    // The size checked is the total from the header, since length covers only the bytes at hand. 0
    // declines the data.
    return _IsNeededGdsData(key, BlobIdOf(hash), total) ? uint64_t(36) << 32 : 0;
}

bool DkvsStoreCore::OnDataRecvUnfragmented(const jxq::HashValue& hash, const jxq::GdpHint&,
                                           const uint8_t* data, uint32_t length)
{
    DkvsCallGate::Pass pass(_gate);
    if(!pass.Open())
        return true;
    // A record of a key, as the cloud answers a key fetch: 160 bytes led by the key it was asked for.
    if(length == KVPairMetadataNet::SIZE && std::memcmp(data, hash.Bytes, sizeof(hash.Bytes)) == 0)
    {
        // Copied out because data need not be aligned for the record. This branch stands before
        // the _ready test, so records are taken in even while blobs are still ignored.
        KVPairMetadataNet record;
        std::memcpy(&record, data, sizeof(record));
        if(_VerifyIncomingKVPairMetadataNonceAndSignature(record))
            _UpdateKVPairMap(record, false);
        return true;
    }
    if(_ready.load())
        _ProcessGdsDataRecv(BlobIdOf(hash), data, length);
    return true;
}

bool DkvsStoreCore::OnDataAssembled(jxq::GdpDataInMem* block, const jxq::GdpHint&)
{
    {
        // The inner scope ends the pass before the block is freed. The block belongs to this
        // function, so it is freed even when the gate is closed.
        DkvsCallGate::Pass pass(_gate);
        if(pass.Open() && _Replicating())
            _ProcessGdsDataRecv(BlobIdOf(block->Hash), block->Bytes(), block->Length);
    }
    jxq::GdpDataInMem::Free(block);
    return true;
}

void DkvsStoreCore::_ProcessGdsDataRecv(const HashValue& blob_id, const uint8_t* data, uint32_t length)
{
    DkvsKey key;
    uint32_t total;
    // The cheap tests come first, so only a blob of the right length that the store wants costs a
    // SHA-256 over all its bytes.
    if(!ReadBlobHead(data, length, key, total) || total != length || !_IsNeededGdsData(key, blob_id, length))
        return;
    if(DkvsValueBlob::ComputeId(data, length) != blob_id)
    {
        // 32 key bytes are 256 bits, which at 5 bits a character make 52 characters, plus the
        // terminating zero.
        char text[53] = {};
        os::Base32CrockfordEncodeLowercase(text, key.Bytes, sizeof(key.Bytes));
        JXQ_LOG(
            os::LOG_WARNING | os::LOG_CONSOLE | os::LOG_FILE,
            rt::String(
                ("[DKVS] _ProcessGdsDataRecv " + std::string(text) + " rejected (hash mismatch).").c_str()));
        return;
    }
    const bool stored = _keys.Write(
        [&](State& s)
        {
            // The need was tested and the hash computed outside this write, so the state may have
            // changed and is looked at again.
            if(s.available.count(blob_id))
                return false; // stored meanwhile by another thread
            (void)_values.SetPaged(blob_id, data, length);
            // The record may have moved on to another version meanwhile; the blob is then not
            // marked available. Marking comes after SetPaged, so the id is not announced before
            // its bytes have been handed over.
            auto found = s.records.find(key);
            if(found != s.records.end() && found->second.current.blob_id == blob_id)
            {
                KVPairMetadataLocal& local = found->second;
                if(local.has_previous)
                {
                    // With the current blob here the previous version is no longer needed. The
                    // changed record is written to _entries as well, so that the stored copy
                    // agrees with the one in memory.
                    _keys.DropPrevious(s, local, blob_id);
                    (void)_entries.Set(ext::SliceValue(key.Bytes, sizeof(key.Bytes)),
                                       ext::SliceValue(&local, sizeof(local)));
                }
                s.available.insert(blob_id);
            }
            return true;
        });
    if(!stored)
        return;
    // Done after the write has returned, because callbacks may call back into the store and must
    // not run under the key map's lock.
    _AnswerWaitingLoads(key);
    _CallTracker(key);
}

void DkvsStoreCore::_AnswerWaitingLoads(const DkvsKey& key)
{
    // TakeKey removes the records before the first callback runs, so a load which a callback adds
    // for the same key waits for its own turn.
    for(const DkvsAsyncLoadRecord& load : _waiting.TakeKey(key))
    {
        if(!load.callback)
            continue;
        std::string value;
        // The value is loaded anew for each record because each brings its own secret. One failed
        // load gets null data and the others go on.
        const bool loaded = _LoadKeyValue(key, nullptr, load.secret.Bytes, value, nullptr, false, false);
        CompleteLoad(load, reinterpret_cast<const uint8_t*>(value.data()), uint32_t(value.size()), loaded);
    }
}

jxq::GdpDataPage* DkvsStoreCore::OnDataRequested(const jxq::HashValue& hash, const jxq::GdpHint&,
                                                 uint32_t index)
{
    DkvsCallGate::Pass pass(_gate);
    if(!pass.Open() || !_Replicating())
        return nullptr;
    const HashValue id = BlobIdOf(hash);
    DkvsKey key;
    uint64_t expiry;
    const bool served = _keys.Read(
        [&](const State& s)
        {
            // The index leads from the blob id to its key. Key and expiry are copied out so that
            // the checks below run outside the read.
            auto owner = s.blob_index.find(id);
            if(!s.available.count(id) || owner == s.blob_index.end())
                return false;
            auto found = s.records.find(owner->second);
            if(found == s.records.end())
                return false;
            key = owner->second, expiry = found->second.expiry;
            return true;
        });
    if(!served)
        return nullptr;
    // An expired value this node keeps alive is not spread while its renewal is pending.
    if(int64_t(expiry) < _NetworkTime() && _work->IsMaintained(key))
        return nullptr;
    std::string page;
    // GetPaged takes a 16-bit index: without the bound, index 65536 would be cut to 0 and answered
    // with the first page.
    const ext::_details::ValueInStg* stored =
        index <= 0xFFFF && _IsPageStored(id) ? _values.GetPaged(id, uint16_t(index), page) : nullptr;
    if(!stored)
        return nullptr;
    // Read before page is moved away, as stored may point into its buffer.
    const uint32_t total = stored->GetTotalLength();
    return jxq::GdpDataPage::Make(std::move(page), sizeof(ext::_details::ValueInStg), total, index, 1);
}
} // namespace osn
