// The gossip layer's receive path: pulls, content and batch requests of packet kind 103.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gdp/gdp_loss_rate.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <algorithm>

namespace jxq
{
namespace
{
// Beyond this many sources that answered us, the set starts afresh: it only spares them the bucket.
constexpr size_t ANSWERED_MAX = 65536;
} // namespace

void GossipDataPropagation::_OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context)
{
    CallGuard guard(*this);
    if(guard.Stopped() || context.outer || GdpDropsReceived(_clock))
        return;
    _counters.received_packets++;
    _counters.received_bytes += length;
    const auto* p = static_cast<const uint8_t*>(packet);
    // The sub-operation is in byte 1, so a shorter datagram cannot be dispatched; it counts both
    // as received and as invalid.
    if(length < 2)
        return _Invalid(length);
    switch(p[1])
    {
    case GDP_OP_PULL: return _OnPull(p, length, context);
    case GDP_OP_CONTENT: return _OnContent(p, length, context);
    case GDP_OP_BATCH: return _OnBatch(p, length, context);
    default: return _Invalid(length);
    }
}

void GossipDataPropagation::_Invalid(uint32_t length)
{
    _counters.invalid_packets++;
    _counters.invalid_bytes += length;
}

bool GossipDataPropagation::_IsVouchedFor(const NetworkAddress& source) const
{
    // Either standing is enough: having answered a request of ours, or being listed in one of our
    // swarms at the last refresh.
    os::CriticalSection::Holder hold(_known_lock);
    return _answered.count(source) || _swarm_peers.count(source);
}

void GossipDataPropagation::_Vouch(const NetworkAddress& source)
{
    os::CriticalSection::Holder hold(_known_lock);
    // Clearing comes before the insert, so the source being vouched for stays in the set.
    if(_answered.size() >= ANSWERED_MAX)
        _answered.clear();
    _answered.insert(source);
}

// Gathers the peers without the lock and swaps them in at the end, so receive threads wait only
// for the swap. Peers gone from the lists lose their standing, and without a DHT or a swarm
// broadcaster the set becomes empty. As peers is declared before hold, the old set is freed after
// the lock is released.
void GossipDataPropagation::_RefreshSwarmPeers()
{
    std::unordered_set<NetworkAddress> peers;
    MainlineDHT* dht = _core->GetDHT();
    if(_smb && dht)
    {
        std::vector<DhtAddress> swarms;
        _smb->GetSwarmAddresses(swarms);
        for(const DhtAddress& swarm : swarms)
        {
            // The list is rewritten in place by later publications: copied at once.
            const DhtSwarmPeerList& list = dht->GetSwarmPeers(_smb->GetSwarmIdFromAddress(swarm));
            const std::vector<NetworkAddress> copy(list.Peers(), list.Peers() + list.Count());
            peers.insert(copy.begin(), copy.end());
        }
    }
    os::CriticalSection::Holder hold(_known_lock);
    _swarm_peers.swap(peers);
}

// Tries the buffered pages first. On a miss the slot's handler is asked for the page that covers
// the offset, which is saved, and the second read is then served from the buffers.
bool GossipDataPropagation::_ReadData(GdpPieceRecord& r)
{
    if(_buffers.ReadData(r))
        return true;
    GdpSlotHandler* handler = _Handler(r.hint.Slot());
    if(!handler || !_AllowPeerUpload(r.hint.Slot()))
        return false;
    GdpDataPage* page = handler->OnDataRequested(*r.hash, r.hint, r.offset / GDP_PAGE_SIZE);
    if(!page)
        return false;
    _buffers.SaveDataPage({*r.hash, r.hint}, page);
    return _buffers.ReadData(r);
}

void GossipDataPropagation::_Answer(const GdpPieceRecord& r, uint32_t offset, const NetworkAddress& to)
{
    GdpPacketBuf p;
    if(!GdpBuildMessageContentPacket(*r.hash, r.hint, r.total, offset, r.data_length, r.data, p))
        return;
    // A vouched-for source never reaches the draw, so its answers cost no tokens. For others the
    // length of the built packet is charged, and an answer the bucket cannot cover is dropped
    // unsent.
    if(!_IsVouchedFor(to) && !_budget.Draw(to, p.GetLength(), _clock.MonotonicMs()))
    {
        _counters.unverified_dropped++;
        return;
    }
    _Unicast(p, to);
    // Recorded only after sending, so a dropped answer leaves no trace here; the count of these
    // records also feeds the busy state in _TickBusy.
    _broadcasts.Record(*r.hash, r.hint, offset);
}

void GossipDataPropagation::_OnPull(const uint8_t* d, uint32_t length, const PacketRecvContext& context)
{
    GdpPull pull;
    if(!GdpReadPull(d, length, pull))
        return _Invalid(length);
    if(!_AllowPeerUpload(pull.key.Hint.Slot()))
        return;
    const NetworkAddress& to = context.sender;
    if(pull.IsItemRequest())
    {
        GdpPieceRecord r(pull.key.Hash, pull.key.Hint, 0, 0);
        if(_ReadData(r))
            _Answer(r, 0, to);
        return;
    }
    if(pull.IsProbe())
    {
        GdpPieceRecord r(pull.key.Hash, pull.key.Hint, 0, GDP_PROBE_PAYLOAD);
        if(!_ReadData(r))
            return;
        // The read above shows that the item is held here and supplies its total; the answer then
        // returns the puller's own 4 bytes in place of the item's.
        r.data = pull.payload, r.data_length = GDP_PROBE_PAYLOAD;
        _Answer(r, 0, to);
        return;
    }
    // Length 0 with a nonzero offset asks for nothing. It must stop here: the tail below would
    // come out as a full 1024, and the walk would start before the offset.
    if(!pull.length)
        return;
    // From the range's last piece down, as the requester walks the item from its end.
    const uint32_t tail = pull.length % GDP_PIECE_SIZE ? pull.length % GDP_PIECE_SIZE : GDP_PIECE_SIZE;
    // For offset 2048 and length 2500 the tail is 452, so the walk starts at 4096 and goes on to
    // 3072 and 2048.
    uint32_t at = pull.offset + pull.length - tail, sent = 0;
    for(;;)
    {
        GdpPieceRecord r(pull.key.Hash, pull.key.Hint, at, GDP_PIECE_SIZE);
        if(!_ReadData(r) || !r.data_length)
            break;
        _Answer(r, at, to);
        sent += r.data_length;
        // A short piece at the item's end can leave sent below the length even after the whole
        // range, so the position is tested too. That also keeps the subtraction from going below
        // the offset, or wrapping when the offset is 0.
        if(sent >= pull.length || at < pull.offset + GDP_PIECE_SIZE)
            break;
        at -= GDP_PIECE_SIZE;
    }
}

void GossipDataPropagation::_OnBatch(const uint8_t* d, uint32_t length, const PacketRecvContext& context)
{
    GdpBatch batch;
    if(!GdpReadBatch(d, length, batch))
        return _Invalid(length);
    for(uint32_t i = 0; i < batch.count; i++)
    {
        const GdpKey key = batch.Key(i);
        // A key whose slot may not upload is passed over and the rest of the batch is still
        // served; each answer draws on the budget separately.
        if(!_AllowPeerUpload(key.Hint.Slot()))
            continue;
        GdpPieceRecord r(key.Hash, key.Hint, 0, 0);
        if(_ReadData(r))
            _Answer(r, 0, context.sender);
    }
}

void GossipDataPropagation::_OnContent(const uint8_t* d, uint32_t length, const PacketRecvContext& context)
{
    GdpContent c;
    if(!GdpReadContent(d, length, c))
        return _Invalid(length);
    if(!_AllowPeerDownload(c.key.Hint.Slot(), c.total))
        return;
    // The item's total, not the datagram's length, chooses the path: a larger item arrives as
    // pieces of a download task, a smaller one whole or as an announcement without data.
    if(c.total > GDP_UNFRAGMENTED_MAX)
        return _OnPiece(c, context);
    if(c.IsAnnouncement())
    {
        SendPull(context.sender, c.key, 0, uint16_t(c.total), nullptr, 0);
        return;
    }
    _OnWholeItem(c, context);
}

void GossipDataPropagation::_OnWholeItem(const GdpContent& c, const PacketRecvContext& context)
{
    // Taking the probe out first means that only one of several answers finds it; later copies are
    // handled like an item nobody asked for.
    std::shared_ptr<GdpTaskInfo> info = _probes.RemoveAndGetPtr(c.key);
    if(info)
        _Vouch(context.sender);
    // Skipping the hash check takes a request of our own with that flag. An unrequested item has
    // no record, so it must match its hash.
    bool ok = info && (info->Options.Flags & GDP_SKIP_HASH_CHECK);
    if(!ok)
    {
        HashValue h;
        ok = ext::ipp::Sha256(c.data, c.length, h.Bytes) && h == c.key.Hash;
    }
    GdpSlotHandler* handler = _Handler(c.key.Hint.Slot());
    // With no handler for the slot ok stays true: the item is dropped without counting as rejected
    // or being asked for again.
    if(ok && handler)
        ok = handler->OnDataRecvUnfragmented(c.key.Hash, c.key.Hint, c.data, c.length);
    if(ok)
        return;
    _counters.tasks_rejected++;
    // The probe is already gone, so without this new request a single bad answer would end a
    // persistent wish.
    if(info && (info->Options.Flags & GDP_PERSISTENT))
        Request(info->SwarmId, &info->Key.Hash, 1, info->Key.Hint, info->Options);
}

void GossipDataPropagation::_OnPiece(const GdpContent& c, const PacketRecvContext& context)
{
    GdpDownloadTaskManager::TaskPtr task;
    if(!_tasks.Find(c.key, task))
    {
        // The first piece to arrive turns the probe, if there is one, into a download task. If no
        // task comes of it, the piece is dropped.
        std::shared_ptr<GdpTaskInfo> info = _probes.RemoveAndGetPtr(c.key);
        _tasks.Add(c.key, c.total, info.get(), task);
        if(!task)
            return;
    }
    // A rejected task stays until the tick deletes it, so further pieces end here without asking
    // the handler again.
    if(task->GetState() == GDP_TASK_REJECTED)
        return;
    if(task->WasRequested())
        _Vouch(context.sender);
    task->AddPeer(context.sender);
    // Only the piece at offset 0 can start the task, since the handler decides from the item's
    // first bytes. A sender whose piece comes earlier is still added as a peer.
    if(!task->IsInitialized() && c.offset == 0 && c.length)
    {
        const uint8_t slot = c.key.Hint.Slot();
        GdpSlotHandler* handler = _Handler(slot);
        const uint64_t answer =
            handler && _AllowPeerDownload(slot, c.total)
                ? handler->OnDataDiscovered(c.key.Hash, c.key.Hint, c.data, c.length, c.total)
                : 0;
        const GdpOptions& o = task->Info().Options;
        // The answer packs two numbers: 36 << 32 becomes a header of 36 and 0 spare bytes. A
        // MaxSize of 0 sets no upper bound.
        if(!answer || c.total < o.MinSize || (o.MaxSize && o.MaxSize < c.total) ||
           !task->Initialize(uint32_t(answer >> 32), uint32_t(answer), IDLE_TIMEOUT_MS))
        {
            task->SetState(GDP_TASK_REJECTED);
            return;
        }
        task->SetState(GDP_TASK_ACCEPTED);
    }
    const uint32_t before = task->Downloaded();
    task->OnData(int32_t(c.offset), c.data, c.length, context.sender);
    // Bytes count for this slot only if the task's downloaded amount moved, so a piece that adds
    // nothing is left out.
    if(c.key.Hint.Slot() == NFX_HINT.Slot() && task->Downloaded() != before)
        _counters.slot2_peer_bytes += c.length;
}
} // namespace jxq
