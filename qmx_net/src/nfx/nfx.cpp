/*
 * Runs the file exchange's life cycle, its table of known files, its writes to the store and its
 * answers to the gossip layer. Init opens the store and puts this object in the gossip slot; the
 * destructor gives the slot back. Writers hold the lock just long enough to copy the store
 * pointer, then work on that reference. Whatever changes the store or its entries then moves to a
 * new generation, which makes the pages kept by reading threads stale.
 */
#include "qmx_net/src/nfx/nfx.h"

#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/storage/storage_factory.h"

#include <cstring>

namespace jxq
{
uint64_t NetFileX::_NewGeneration()
{
    // The first number given out is 1, which leaves 0 free to mark a thread that keeps no page.
    static std::atomic<uint64_t> last{0};
    return ++last;
}

NetFileX::NetFileX(NetworkServiceCore* core) : _core(core) {}

NetFileX::~NetFileX()
{
    // The gossip layer outlives this service in the core: it must not call a deleted handler.
    if(GossipDataPropagation* gdp = _core->GetGossipData(); gdp && _registered)
        gdp->SetOnDataCallback(NFX_HINT.Slot(), nullptr);
    Term();
}

bool NetFileX::Init(itfc::StorageFactory* factory)
{
    os::CriticalSection::Holder hold(_lock);
    itfc::KVStore* store = factory ? factory->CreateNfxStorage() : nullptr;
    if(!store)
    {
        Term();
        return false;
    }
    // Dropping the last reference calls Release, so a store replaced here stays open for any read
    // that still holds it.
    _store = StorePtr(store, [](itfc::KVStore* s) { s->Release(); });
    // Must follow the swap: the other way round, a reader could load the new generation, read a
    // page of the old store and keep it as current.
    _Changed();
    GossipDataPropagation* gdp = _core->GetGossipData();
    // Without a gossip layer _registered stays false, so a later Init can still take the slot.
    if(gdp && !_registered)
    {
        gdp->SetOnDataCallback(NFX_HINT.Slot(), this);
        GdpSlotPermissions& p = gdp->Permissions(NFX_HINT.Slot());
        p.PeerDownload = p.PeerUpload = p.CloudDownload = true;
        p.CloudUpload = false;
        p.PeerLimit = p.CloudLimit = NFX_FILE_MAX;
        _registered = true;
    }
    return true;
}

void NetFileX::Term()
{
    // Outlives the inner block, so this method's own hold on the lock ends before the old store
    // can be released.
    StorePtr released;
    {
        os::CriticalSection::Holder hold(_lock);
        released.swap(_store);
    }
    _Changed();
    // Released here unless a read on another thread still holds it; then when that read ends.
}

bool NetFileX::SetNetFileInfo(std::shared_ptr<const NetFileInfo> info)
{
    if(!info)
        return false;
    os::CriticalSection::Holder hold(_lock);
    // std::move is only a cast here: the pointer is emptied inside the assignment, after the hash
    // has been read through it.
    _files[info->FileHash()] = std::move(info);
    return true;
}

std::shared_ptr<const NetFileInfo> NetFileX::_Info(const HashValue& file_hash) const
{
    os::CriticalSection::Holder hold(_lock);
    auto it = _files.find(file_hash);
    return it == _files.end() ? nullptr : it->second;
}

NetFileX::StorePtr NetFileX::_Store() const
{
    os::CriticalSection::Holder hold(_lock);
    return _store;
}

void NetFileX::Set(const HashValue& file_hash, std::vector<char>& data)
{
    const StorePtr store = _Store();
    const auto key = itfc::KVStoreKey::Of(file_hash);
    // The size check protects the narrowing below, where 4294967296 bytes would become a length of
    // 0.
    if(store && !store->Has(key) && data.size() <= UINT32_MAX)
    {
        store->SaveAllPages(key, itfc::KVStoreKey(data.data(), uint32_t(data.size())));
        _Changed();
    }
}

bool NetFileX::Cancel(const HashValue& file_hash)
{
    GossipDataPropagation* gdp = _core->GetGossipData();
    return gdp && gdp->RemoveDownloadTask(file_hash, NFX_HINT);
}

void NetFileX::Delete(const HashValue& file_hash)
{
    if(const StorePtr store = _Store())
    {
        // The file's info stays in the table, so the next Download or Get finds no entry and
        // requests the file again.
        store->DeleteAllPages(itfc::KVStoreKey::Of(file_hash));
        _Changed();
    }
}

void NetFileX::EmptyStorage()
{
    const StorePtr store = _Store();
    if(!store)
        return;
    // Collected first: an open iterator of an in-memory store keeps out every other thread.
    std::vector<HashValue> files;
    if(itfc::KVStoreIterator* it = store->First())
    {
        for(; it->IsValid(); it->Next())
        {
            const itfc::KVStoreKey key = it->GetKey();
            if(key.Size == HashValue::LEN)
                std::memcpy(files.emplace_back().Bytes, key.Data, HashValue::LEN);
        }
        it->Release();
    }
    for(const HashValue& h : files)
        store->DeleteAllPages(itfc::KVStoreKey::Of(h));
    _Changed();
}

bool NetFileX::OnDataAssembled(GdpDataInMem* block, const GdpHint&)
{
    const StorePtr store = _Store();
    // A file that could not be kept is not reported as kept: the persistent request asks again.
    const bool kept = store && store->SaveAllPages(itfc::KVStoreKey::Of(block->Hash),
                                                   itfc::KVStoreKey(block->Bytes(), block->Length));
    _Changed();
    // The block is this handler's to free, whether or not the save worked, and only once the save
    // has read its bytes.
    GdpDataInMem::Free(block);
    return kept;
}

// This handler and the two after it only log and give an empty answer (false, 0 or null), leaving
// the store and the generation as they were.
bool NetFileX::OnDataRecvUnfragmented(const HashValue&, const GdpHint&, const uint8_t*, uint32_t)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL, rt::String_Ref("[NFX]: OnDataRecvUnfragmented"));
    return false;
}

uint64_t NetFileX::OnDataDiscovered(const HashValue&, const GdpHint&, const uint8_t*, uint32_t, uint32_t)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL, rt::String_Ref("[NFX]: OnDataDiscovered"));
    return 0;
}

GdpDataPage* NetFileX::OnDataRequested(const HashValue&, const GdpHint&, uint32_t)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL, rt::String_Ref("[NFX]: OnDataRequested"));
    return nullptr;
}
} // namespace jxq
