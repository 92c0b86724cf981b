/*
 * Moves content-addressed items between the application's slots, the swarm's peers and the cloud,
 * as far as each slot's permissions allow. Outgoing data is cut into pieces and broadcast or sent
 * to one node; a wanted item is asked of the cloud and entered as a probe for the peers, and
 * download tasks collect the bytes that arrive. The constructor hooks the layer into the core's
 * receive and tick callbacks; the destructor unhooks it, stops the cloud client and waits for
 * guarded calls before the shared tables go. Downloads are keyed by hash and hint together, and
 * the hint's slot picks both handler and permissions.
 */
#include "qmx_net/src/gdp/gossip_data_propagation.h"

#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace jxq
{
GossipDataPropagation::GossipDataPropagation(NetworkServiceCore* core, uint32_t task_limit,
                                             const GdpSettings& settings)
    : _core(core), _smb(core->_GetSwarmBroadcast()), _clock(*core->GetSeam().clock), _settings(settings),
      _tasks(_clock), _broadcasts(_clock), _buffers(_clock), _budget(settings.unverified_sources),
      _task_limit(task_limit), _cloud_client(std::make_unique<CloudClient>(*this, _clock, settings.cloud))
{
    // Transfers go through _cloud, which SetCloudClient may point elsewhere or clear.
    // _cloud_client stays the owner, so the destructor stops the layer's own client whichever one
    // is in use.
    _cloud = _cloud_client.get();
    _tasks.SetUnrequestedLimit(settings.unrequested_tasks);
    // Registration comes last: the core may call _OnRecv and _OnTick from its own threads once it
    // knows them, and they need the tables and the cloud pointer in place.
    _core->SetPacketOnRecvCallBack(GDP_PACKET_KIND, this, &GossipDataPropagation::_OnRecv);
    _core->SetOnTickCallback(this, &GossipDataPropagation::_OnTick);
}

GossipDataPropagation::~GossipDataPropagation()
{
    // The flag goes up before the callbacks are taken away, so that a call slipping in meanwhile
    // can learn from its CallGuard that the layer is ending. Broadcast, for one, then pushes
    // nothing to peers.
    _stop = true;
    _core->SetPacketOnRecvCallBack(GDP_PACKET_KIND, nullptr, {});
    _core->UnsetOnTickCallback(this);
    // Its callbacks call the layer: none may run once the tables below go.
    if(_cloud_started)
        _cloud_client->Stop();
    // Calls under way use the tables freed below: wait for every one, however long it takes.
    const auto begun = std::chrono::steady_clock::now();
    bool logged = false;
    // Each CallGuard adds one to _active and takes it back when its call returns, so zero means
    // that no guarded call is left. The logged flag keeps the warning to a single line, however
    // long the wait.
    while(_active.load() > 0)
    {
        if(!logged && std::chrono::steady_clock::now() - begun > std::chrono::seconds(1))
        {
            JXQ_LOG(os::LOG_FILE | os::LOG_WARNING,
                    rt::String_Ref("[GDP]: waiting for calls under way to end"));
            logged = true;
        }
        std::this_thread::yield();
    }
}

bool GossipDataPropagation::CloudClient_Init(itfc::StorageFactory* factory)
{
    // The client runs until the layer goes: a start after CloudClient_Term only takes new stores.
    if(_cloud_started)
        return _cloud_client->Init(factory);
    // Start is tried only after a successful Init. If either fails, _cloud_started stays false, so
    // a later call tries both again and the destructor does not call Stop.
    _cloud_started = _cloud_client->Init(factory) && _cloud_client->Start();
    return _cloud_started;
}

void GossipDataPropagation::SetOnDataCallback(uint32_t slot, GdpSlotHandler* handler)
{
    if(slot < GDP_SLOT_COUNT)
        _slots[slot] = handler;
}

uint32_t GossipDataPropagation::Join(const DhtAddress& swarm, uint32_t size, const rt::String_Ref& name)
{
    return _smb ? _smb->_Join(swarm, nullptr, size, name) : 0;
}

void GossipDataPropagation::Leave(uint32_t swarm_id)
{
    if(_smb)
        _smb->Leave(swarm_id);
}

// Judges a request before the item's size is known, by the most the caller would accept. Fitting
// either limit is enough: with a PeerLimit of 1 MB and a CloudLimit of 4 MB, a MaxSize of 2 MB may
// still be asked for. _AllowPeerDownload judges an actual size, by PeerLimit alone. A MaxSize of 0
// fits every limit.
bool GossipDataPropagation::_AllowPeerDownloadRequest(uint8_t slot, const GdpOptions& o) const
{
    const GdpSlotPermissions& p = _permissions[slot & 7];
    return _bridge_mode || (p.PeerDownload && (o.MaxSize <= p.PeerLimit || o.MaxSize <= p.CloudLimit));
}

bool GossipDataPropagation::_AllowPeerDownload(uint8_t slot, uint32_t size) const
{
    const GdpSlotPermissions& p = _permissions[slot & 7];
    return _bridge_mode || (p.PeerDownload && size <= p.PeerLimit);
}

bool GossipDataPropagation::_AllowPeerUpload(uint8_t slot) const
{
    return _bridge_mode || _permissions[slot & 7].PeerUpload;
}

bool GossipDataPropagation::_AllowCloudDownload(uint8_t slot, const GdpOptions& o) const
{
    slot &= 7;
    // This test stands before the bridge mode one, so slot 1 below priority 30 is refused the
    // cloud even in bridge mode.
    if(slot == 1 && o.Priority < 30)
        return false;
    if(_bridge_mode)
        return true;
    const GdpSlotPermissions& p = _permissions[slot];
    if(!p.CloudDownload || o.MaxSize > p.CloudLimit)
        return false;
    // Outside bridge mode, slot 2 passes at any priority, slot 1 from 51 and slot 0 from 40; the
    // other slots never do. A slot 1 request at priority 40 therefore reaches the cloud only in
    // bridge mode.
    return slot == 2 || (slot == 1 && o.Priority > 50) || (slot == 0 && o.Priority >= 40);
}

// Bridge mode overrides everything here, the caller's own cloud flag included; otherwise
// permission, size and flag must all agree.
bool GossipDataPropagation::_AllowCloudUpload(uint8_t slot, uint32_t size, bool cloud) const
{
    const GdpSlotPermissions& p = _permissions[slot & 7];
    return _bridge_mode || (p.CloudUpload && size <= p.CloudLimit && cloud);
}

// Answers from the slot's settings alone: bridge mode and priorities play no part, so the result
// can differ from the _Allow rules the transfers use. It also holds peer uploads to PeerLimit,
// which _AllowPeerUpload does not look at.
bool GossipDataPropagation::AllowTransfer(uint32_t size, uint8_t slot, bool download, bool peer) const
{
    const GdpSlotPermissions& p = _permissions[slot & 7];
    const bool flag =
        download ? (peer ? p.PeerDownload : p.CloudDownload) : (peer ? p.PeerUpload : p.CloudUpload);
    return flag && size <= (peer ? p.PeerLimit : p.CloudLimit);
}

void GossipDataPropagation::Request(uint32_t swarm_id, const HashValue* hashes, uint32_t count,
                                    const GdpHint& hint, const GdpOptions& options, const std::string* text)
{
    const uint8_t slot = hint.Slot();
    // The cloud is asked before the peer permission is tested, so a slot that may not use peers is
    // still served from the cloud. A hash that already has a download task is not asked for again.
    if(_cloud && _AllowCloudDownload(slot, options))
        for(uint32_t i = 0; i < count; i++)
            if(!_tasks.Exist({hashes[i], hint}))
                _cloud->HvGet(hashes[i], hint, options, text);
    if(!_AllowPeerDownloadRequest(slot, options))
        return;
    for(uint32_t i = 0; i < count; i++)
    {
        GdpTaskInfo info;
        info.Key = {hashes[i], hint};
        info.Options = options, info.SwarmId = swarm_id, info.Created = _Now();
        // A key is probed for once at most, and not at all when a task already collects it.
        // Nothing is sent from here: the probe only waits in its table.
        if(!_probes.Exist(info.Key) && !_tasks.Exist(info.Key))
            _probes.Add(info);
    }
}

bool GossipDataPropagation::_Unicast(const GdpPacketBuf& packet, const NetworkAddress& to)
{
    // The core's send may build the masked form in place, in front of the data: it sends a copy.
    GdpPacketBuf copy(packet);
    // Only packets the core accepted are counted.
    if(!_core->_Send(copy.Data(), copy.GetLength(), to, 0))
        return false;
    _counters.sent_packets++;
    _counters.sent_bytes += packet.GetLength();
    return true;
}

void GossipDataPropagation::_Broadcast(const GdpPacketBuf& packet, uint32_t swarm_id)
{
    _counters.broadcast_packets++;
    _counters.broadcast_bytes += packet.GetLength();
    if(_smb)
        _smb->Broadcast(packet, swarm_id, nullptr, 0);
}

bool GossipDataPropagation::SendPull(const NetworkAddress& to, const GdpKey& key, uint32_t offset,
                                     uint16_t length, const uint8_t* payload, uint16_t payload_length)
{
    GdpPacketBuf p;
    return GdpBuildMessagePullPacketWithHint(key.Hash, key.Hint, offset, length, payload, payload_length,
                                             p) &&
           _Unicast(p, to);
}

// Pushes the leading pieces of an item to the swarm. The caller may hold less than the whole item:
// available is what data points to, total is the item's size, and each packet carries the total. A
// small item goes out as one packet or, if it is not wholly at hand, not at all.
void GossipDataPropagation::_PushPieces(uint32_t swarm_id, const uint8_t* data, uint32_t available,
                                        uint32_t total, const HashValue& hash, const GdpHint& hint,
                                        uint32_t last_piece)
{
    GdpPacketBuf p;
    if(total <= GDP_UNFRAGMENTED_MAX)
    {
        if(available >= total && GdpBuildMessageContentPacket(hash, hint, total, 0, total, data, p))
            _Broadcast(p, swarm_id);
        return;
    }
    _broadcasts.Add(hash, hint, total);
    // Subtracting one before dividing gives the index of the last piece: a total of two pieces
    // plus one byte gives 2, so pieces 0, 1 and a one-byte piece 2, while exactly two pieces give
    // 1. The total cannot be 0 here, since small items returned above.
    const uint32_t last = std::min(last_piece, (total - 1) / GDP_PIECE_SIZE);
    for(uint32_t i = 0; i <= last; i++)
    {
        const uint32_t at = i * GDP_PIECE_SIZE, n = std::min(GDP_PIECE_SIZE, total - at);
        // Pieces come from what the caller holds, never from past it.
        if(uint64_t(at) + n > available)
            break;
        if(!GdpBuildMessageContentPacket(hash, hint, total, at, n, data + at, p))
            continue;
        _Broadcast(p, swarm_id);
        _broadcasts.Record(hash, hint, at);
    }
}

// Offers an item to the cloud and to the swarm, each under its own permission. The cloud gets only
// the hash and hint, not the bytes. A last_piece of 0 means no push to peers at all, while 1 sends
// pieces 0 and 1. The result is 0 in every case.
uint32_t GossipDataPropagation::Broadcast(uint32_t swarm_id, const uint8_t* data, uint32_t length,
                                          const HashValue& hash, const GdpHint& hint, bool cloud,
                                          uint32_t last_piece)
{
    CallGuard guard(*this);
    const uint8_t slot = hint.Slot();
    if(_cloud && _AllowCloudUpload(slot, length, cloud))
        _cloud->HvPost(hash, hint, _default_options);
    if(guard.Stopped() || !last_piece || !_AllowPeerUpload(slot))
        return 0;
    if(data)
    {
        _PushPieces(swarm_id, data, length, length, hash, hint, last_piece);
        return 0;
    }
    // Without data from the caller, page 0 from the slot's handler supplies the bytes, so the push
    // ends where that page does, even if last_piece lies further on.
    GdpSlotHandler* handler = _Handler(slot);
    GdpDataPage* page = handler ? handler->OnDataRequested(hash, hint, 0) : nullptr;
    if(!page)
        return 0;
    _PushPieces(swarm_id, page->Data, page->Length, page->Total, hash, hint, last_piece);
    // The packets are built from the page's memory, so it is released only after the push.
    page->Release();
    return 0;
}

// Sends a small item whole, or the first SEND_PIECES pieces of a larger one, to a single node. It
// asks no permission and does not report failed sends; whatever lies past those 18 pieces is not
// sent from here.
uint32_t GossipDataPropagation::Send(const uint8_t* data, uint32_t length, const HashValue& hash,
                                     const GdpHint& hint, const NetworkAddress& to)
{
    GdpPacketBuf p;
    if(length <= GDP_UNFRAGMENTED_MAX)
    {
        if(GdpBuildMessageContentPacket(hash, hint, length, 0, length, data, p))
            _Unicast(p, to);
        return 0;
    }
    for(uint32_t i = 0; i < SEND_PIECES && i * GDP_PIECE_SIZE < length; i++)
    {
        const uint32_t at = i * GDP_PIECE_SIZE;
        if(GdpBuildMessageContentPacket(hash, hint, length, at, std::min(GDP_PIECE_SIZE, length - at),
                                        data + at, p))
            _Unicast(p, to);
    }
    return 0;
}

bool GossipDataPropagation::BroadcastDKVS(uint32_t, std::string_view meta, uint32_t data_length,
                                          const HashValue& hash, const GdpHint& hint, bool cloud)
{
    if(_cloud && _AllowCloudUpload(hint.Slot(), data_length, cloud))
        _cloud->KvPost(meta, hash, hint, _default_options);
    // True is returned whether or not a post was made, so callers cannot tell a refusal by the
    // permissions from it.
    return true;
}

bool GossipDataPropagation::RequestDKVS(const HashValue& hash, const GdpHint& hint, int64_t time)
{
    if(_cloud && _AllowCloudDownload(hint.Slot(), _default_options))
        _cloud->KvGet(hash, hint, _default_options, time);
    return true;
}

uint32_t GossipDataPropagation::BroadcastColdData(uint32_t, GdpDataPage* page, const HashValue&,
                                                  const GdpHint&)
{
    if(page)
        page->Release();
    return 0;
}

bool GossipDataPropagation::LoadData(const HashValue& hash, const GdpHint& hint, std::string& out)
{
    GdpSlotHandler* handler = _Handler(hint.Slot());
    out.clear();
    if(!handler)
        return false;
    uint64_t loaded = 0;
    uint32_t total = 0;
    for(uint32_t i = 0; i < LOAD_PAGES_MAX; i++)
    {
        GdpDataPage* page = handler->OnDataRequested(hash, hint, i);
        if(!page)
            break;
        // The first page fixes the item's size, and later pages are only fitted into it.
        if(i == 0)
            total = page->Total, out.resize(total);
        // A page's place follows from its index, not from the lengths before it. Bytes past the
        // total are cut off, so a page that claims more than the item cannot write beyond the
        // buffer. A short page in the middle leaves a gap, which the sum of loaded bytes reveals
        // at the end.
        const uint64_t at = uint64_t(i) * GDP_PAGE_SIZE;
        const uint32_t n = at < total ? uint32_t(std::min<uint64_t>(page->Length, total - at)) : 0;
        std::memcpy(out.data() + at, page->Data, n);
        loaded += n;
        page->Release();
    }
    // Less than the whole item would be uploaded as if it were the item.
    return total && loaded == total;
}

bool GossipDataPropagation::TryGetUnfinishedSlice(const HashValue& hash, const GdpHint& hint, uint64_t offset,
                                                  uint64_t length, std::string& out)
{
    GdpDownloadTaskManager::TaskPtr task;
    if(!_tasks.Find({hash, hint}, task) || offset > INT32_MAX)
        return false;
    // The offset was checked to fit 32 signed bits, and a longer length is cut to that range
    // rather than refused.
    return task->GetDataPiece(int32_t(offset), int32_t(std::min<uint64_t>(length, INT32_MAX)), out);
}

bool GossipDataPropagation::QueryDownloadTask(const HashValue& hash, const GdpHint& hint,
                                              GdpDownloadTaskStatus& out)
{
    if(_tasks.Query({hash, hint}, out))
        return true;
    // A download the cloud client has under way may have no task here yet. It is reported as
    // existing with an empty status, and is looked up by hash alone, whatever the hint.
    if(_cloud && _cloud->HasDownloadTask(hash))
    {
        out = {};
        return true;
    }
    return false;
}

bool GossipDataPropagation::DownloadTaskExist(const HashValue& hash, const GdpHint& hint) const
{
    // An item still being probed for counts as a download, though no peer has answered with a
    // piece.
    return _probes.Exist({hash, hint}) || _tasks.Exist({hash, hint});
}

bool GossipDataPropagation::RemoveDownloadTask(const HashValue& hash, const GdpHint& hint)
{
    return _probes.Remove({hash, hint}) || _tasks.Delete({hash, hint}, TASK_DELETE_REMOVED);
}

bool GossipDataPropagation::_Add_Cloud_DownloadTask(const HashValue& hash, const GdpHint& hint,
                                                    const GdpOptions& options, uint32_t total)
{
    // The total is the cloud's word: past the largest item, or past what the request accepts, it
    // makes no task rather than a block of that size.
    if(total > GDP_ITEM_MAX || (options.MaxSize && total > options.MaxSize))
        return false;
    GdpTaskInfo info;
    info.Key = {hash, hint};
    info.Options = options, info.Created = _Now();
    GdpDownloadTaskManager::TaskPtr task;
    // A task that a peer's piece made and the slot declined waits only for the next tick to
    // delete it: it must not keep out the cloud's copy of an item that was asked for.
    if(_tasks.Find(info.Key, task) && task->GetState() == GDP_TASK_REJECTED && !task->IsInitialized())
        _tasks.Delete(info.Key, TASK_DELETE_REJECTED);
    if(!_tasks.Add(info.Key, total, &info, task))
        return false;
    // When the task cannot be initialized it stays in the table as rejected, and the call still
    // returns true: the result says that a task was added, not that it can take data.
    if(!task->Initialize(GdpDataInMem::HEADER_SIZE, 0, IDLE_TIMEOUT_MS))
        task->SetState(GDP_TASK_REJECTED);
    return true;
}

bool GossipDataPropagation::_OnRecv_Cloud_DataContent(const HashValue& hash, const GdpHint& hint,
                                                      const uint8_t* data, uint32_t length, uint32_t offset)
{
    GdpDownloadTaskManager::TaskPtr task;
    // The ranges are tested before the casts, since the task takes signed 32-bit numbers. The
    // bytes are counted only once the task has accepted them.
    if(!_tasks.Find({hash, hint}, task) || offset > INT32_MAX || length > INT32_MAX ||
       !task->OnCloudData(int32_t(offset), data, int32_t(length), _settings.scramble_key))
        return false;
    _counters.cloud_bytes += length;
    return true;
}

bool GossipDataPropagation::_OnDataRecvUnfragmented(const HashValue& hash, const GdpHint& hint,
                                                    const uint8_t* data, uint32_t length)
{
    GdpSlotHandler* handler = _Handler(hint.Slot());
    // With no handler in the slot the item counts as taken; otherwise the handler decides.
    return !handler || handler->OnDataRecvUnfragmented(hash, hint, data, length);
}
} // namespace jxq
