/*
 * Moves sealed messages between peers and the local store. Incoming bytes enter at OnRecv, lose
 * the layered header if the swarm is extended, pass a size check and are dispatched on their
 * second byte; new messages go to the store, then to the host and callback, and pushes travel on.
 * This node's own messages take the same road with an empty sender. Outgoing packets start in
 * _Begin and leave through _Send or _Broadcast, which add fragments to large pushes. Init must
 * succeed before use, and Term ends the thread and the backup before the store they work on.
 */
#include "qmx_net/src/mrc/mrc_swarm.h"

#include "qmx_net/src/mrc/mrc_message_relay_cloud.h"
#include "qmx_net/src/mrc/mrc_relay_host.h"
#include "qmx_net/src/mrc/mrc_swarm_cloud_side.h"
#include "qmx_net/src/mrc/mrc_swarm_packet.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <cstring>

namespace jxq
{
namespace
{
using namespace MrcSwarmPacket;
// The pass has two drivers, a sleeping thread and the tick counter; they keep the same pace only
// while a tick lasts 100 ms (5 x 100 = 500).
constexpr uint32_t PASS_MS = 500, PASS_TICKS = 5;
constexpr int64_t REBROADCAST_MS = 5000;
// Counted in ticks of OnTick, not in milliseconds.
constexpr uint32_t PING_EVERY = 5, OUT_OF_SYNC_EVERY = 10, SHRINK_EVERY = 600, RECYCLE_EVERY = 100;
// A counter set to 1000 becomes 1001 at the next draw, which beats the limit of 5 x degree + 5 for
// up to 199 active peers.
constexpr uint32_t PING_FORCED = 1000, PING_SPACING_TICKS = 50;
constexpr uint32_t DEFAULT_FLAGS = 0;

// Ids lie at offsets such as p + 2, where a direct 64-bit load could be misaligned, hence the
// copy. The bytes are taken in the machine's own order.
uint64_t _U64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Writes the two bytes that _OnPacket relies on: the kind, then the operation it switches on.
// Payload therefore starts at offset 2.
void _Begin(Packet& packet, uint8_t op)
{
    packet.Reset();
    uint8_t* p = packet.Append(2);
    p[0] = KIND;
    p[1] = op;
}

rt::String _Hex(const void* object)
{
    char text[24];
    std::snprintf(text, sizeof(text), "%p", object);
    return rt::String(text);
}
} // namespace

// The store's callback captures this object and asks all peers for an id, a null address meaning
// broadcast. The stepped flag is read once here, so the choice between thread and tick holds for
// the object's life.
MrcMessageRelaySwarm::MrcMessageRelaySwarm(NetworkServiceCore& core, MessageCallback on_message,
                                           MrcRelayHost* host)
    : _core(core), _on_message(std::move(on_message)), _host(host),
      _store(*core.GetSeam().clock, [this](uint64_t id) { _Request(id, nullptr); }),
      _fragments(*core.GetSeam().clock), _stepped(core.GetSeam().stepped_ticking)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE,
            rt::String_Ref("MrcMessageRelaySwarm Create Instance:") + _Hex(this));
}

MrcMessageRelaySwarm::~MrcMessageRelaySwarm()
{
    Term();
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE,
            rt::String_Ref("MrcMessageRelaySwarm Destroy Instance:") + _Hex(this));
}

void MrcMessageRelaySwarm::GetWorkload(rt::String& text) const
{
    const MrcWorkload w = _store.GetWorkload();
    text += rt::String_Ref("{\"MRC_TotalCount\":") + w.Disk + ",\"MRC_UnReferredCount\":" + w.Tips +
            ",\"MRC_MissingCount\":" + w.Missing + "}";
}

bool MrcMessageRelaySwarm::OnCommand(const os::CommandLine& command, rt::String& text)
{
    // Without a second argument the word stays empty, matches no command, and the answer is false.
    const rt::String_Ref word =
        command.GetTextCount() > 1 ? rt::String_Ref(command.GetText(1)) : rt::String_Ref();
    if(word == "list" || word == "show")
        _store.Dump(word, word == "list");
    else if(word == "workload")
        GetWorkload(text);
    else
        return false;
    return true;
}

// Age checks and the 48-hour windows read the time back from the store, so they are as fresh as
// the last call of this.
void MrcMessageRelaySwarm::_RefreshClock() { _store.SetNow(_core.GetNetworkTime()); }

bool MrcMessageRelaySwarm::Init(uint32_t swarm_id, itfc::StorageFactory* factory, bool main)
{
    // The address has to be known before the stores are created, because the factory receives it.
    if(SwarmBroadcast* smb = _core._GetSwarmBroadcast())
        smb->GetAddressFromSwarmId(swarm_id, _address);
    _swarm_id = swarm_id;
    _extended = !main;
    // Set before anything can fail, so that the Term of a failed Init still leaves the slot. The
    // main swarm and slot 0 never count as joined.
    _joined = _extended && swarm_id;
    _RefreshClock();
    if(!factory || !_store.Init(factory->CreateMessageRelayStorage(&_address, main)))
    {
        Term();
        return false;
    }
    // The reload: the last 48 hours back into the memory pool (and the graph); the main swarm
    // counts them by hour.
    const int64_t now = _store.GetNow();
    // Counted into a local object, so the lock is not held while the store is searched; the result
    // and a reset fast sync are then published together.
    MrcSwarmHours hours;
    hours.Reset(now);
    _store.Search(now - MrcMessageRelayStore::KEEP_SPAN_MS, INT64_MAX, nullptr,
                  [&hours, main](const MrcMessage* m)
                  {
                      if(main)
                          hours.Count(m->GetEnvelope()->Time.GetMs());
                  });
    {
        os::CriticalSection::Holder hold(_lock);
        _hours = hours;
        _fast_sync.Reset();
    }
    _InitFastSyncFlags();
    if(main && _host)
    {
        // Made once and kept across Term and a later Init. The backup is handed a reference to it,
        // so it has to outlive the backup.
        if(!_cloud_side)
            _cloud_side = std::make_unique<MrcSwarmCloudSide>(*this, [host = _host]
                                                              { return host->GetCloudRootUrl(); });
        auto cloud = std::make_shared<MrcMessageRelayCloud>(*_cloud_side);
        cloud->Start(_host->IsBridgeMode());
        os::CriticalSection::Holder hold(_lock);
        _cloud = std::move(cloud);
    }
    // Until this is set, _OnRecvFromCloud drops what it is given and OnTick runs no stepped pass.
    _running = true;
    TryFastModeSync(false);
    // Started last, so the first pass finds the store, hours and backup in place.
    if(main && !_stepped)
        _thread.Create([this] { _Background(); });
    return true;
}

// Takes seconds while the store's clock is in milliseconds: with now at 200,000,000 ms, the 48
// hours (172,800,000 ms) leave 27,200,000, so from becomes at least 27,200 s. The shared pointer
// returned keeps the backup alive for the caller even if Term drops the member meanwhile.
std::shared_ptr<MrcMessageRelayCloud> MrcMessageRelaySwarm::_CloudFor(int64_t& from, int64_t to) const
{
    if(to < from)
        return nullptr;
    from = std::max(from, (_store.GetNow() - MrcMessageRelayStore::KEEP_SPAN_MS) / 1000);
    os::CriticalSection::Holder hold(_lock);
    return _cloud;
}

void MrcMessageRelaySwarm::CloudUpload(int64_t from, int64_t to)
{
    if(std::shared_ptr<MrcMessageRelayCloud> cloud = _CloudFor(from, to))
        cloud->UpLoad(from, to);
}

void MrcMessageRelaySwarm::CloudDownload(int64_t from, int64_t to)
{
    if(std::shared_ptr<MrcMessageRelayCloud> cloud = _CloudFor(from, to))
        cloud->Load(from, to);
}

void MrcMessageRelaySwarm::Term()
{
    // Cleared first, so cloud messages arriving during the shutdown are refused.
    _running = false;
    // The exchange lets just one caller leave the slot, however often Term runs.
    if(_joined.exchange(false))
        if(SwarmBroadcast* smb = _core._GetSwarmBroadcast())
            smb->Leave(_swarm_id);
    // The background pass uses the store and sends packets, so it must be over before the store is
    // terminated.
    StopBackground();
    std::shared_ptr<MrcMessageRelayCloud> cloud;
    {
        os::CriticalSection::Holder hold(_lock);
        cloud = std::move(_cloud);
    }
    // Outside the lock: the backup's end waits for its worker, which reports hours under it.
    cloud.reset();
    // Comes after the thread and the backup have been dealt with, since both reach into the store.
    _store.Term();
    _fragments.Clear();
}

void MrcMessageRelaySwarm::StopBackground()
{
    if(!_thread.IsRunning())
        return;
    // The flag goes up before the wake; the other way round, the sleeper could wake, find no stop
    // and sleep another 500 ms.
    _thread.stop = true;
    _core.GetSeam().clock->Wake();
    _thread.WaitForEnding();
}

void MrcMessageRelaySwarm::_Background()
{
    NetworkClock& clock = *_core.GetSeam().clock;
    // Sleeps before working, so the first pass comes about 500 ms after the start; a false answer
    // from Sleep ends the thread.
    while(clock.Sleep(PASS_MS, _thread.stop))
        BackgroundPass();
}

// Called by the background thread or, with a stepped seam, by OnTick.
void MrcMessageRelaySwarm::BackgroundPass()
{
    _RefreshClock();
    TryFastModeSync(false);
    // While fast sync walks, what it pulls would only be asked for twice.
    if(!_fast_sync.IsRunning())
    {
        _PullFromFastPeer();
        _store.SearchMissing([this](uint64_t id) { _Request(id, nullptr); });
    }
    const int64_t now = _core.GetSeam().clock->WallMs();
    // The last time starts at 0, so the first pass sends at once. After that the resend falls on
    // the first pass more than 5000 ms later.
    if(now - _last_rebroadcast > REBROADCAST_MS)
    {
        _last_rebroadcast = now;
        // Broadcast also feeds the message back through OnRecv, where the store refuses an id it
        // already holds, so the callback does not see it again.
        _store.SearchUnConfirmed([this](const MrcMessage* m) { Broadcast(m, nullptr); });
    }
}

// Two multiply-with-carry generators: the low 16 bits are multiplied and the high 16 are the
// carry. From the starting values 289 and 17 the first step gives z = 10,684,041 and w = 306,000,
// and the word is 109,947,728 after the shift drops the upper bits. The start values are fixed, so
// each swarm object draws the same sequence.
uint32_t MrcMessageRelaySwarm::_NextRandomWord()
{
    _mwc_z = 36969 * (_mwc_z & 0xFFFF) + (_mwc_z >> 16);
    _mwc_w = 18000 * (_mwc_w & 0xFFFF) + (_mwc_w >> 16);
    return (_mwc_z << 16) + _mwc_w;
}

void MrcMessageRelaySwarm::OnTick(uint32_t tick)
{
    _RefreshClock();
    const uint32_t c = ++_ticks;
    // Being out of sync sends no ping itself; it lifts the counter so that the next set bit below
    // does.
    if(c % OUT_OF_SYNC_EVERY == 0 && !_extended && _store.OutOfSync())
        _ping_counter = PING_FORCED;
    if(c % PING_EVERY == 0)
    {
        // One bit is used per draw, every 5 ticks, so a word lasts 32 draws or 160 ticks.
        if(_ping_bit == 0)
            _ping_word = _NextRandomWord();
        if(_ping_word & (1u << _ping_bit))
        {
            const uint32_t counter = ++_ping_counter;
            SwarmBroadcast* smb = _core._GetSwarmBroadcast();
            const uint32_t degree = smb ? smb->GetActiveDegree(_swarm_id) : 0;
            // With 7 active peers the limit is (35,000 + 5,000) / 1000 = 40, so the 41st set bit
            // pings. A peer's ping zeroes the counter and so postpones ours, but not past the
            // second condition: the first set bit more than 50 ticks after our last ping sends
            // anyway. The unsigned difference stays right when the tick number wraps.
            if(counter > (degree * 5000 + 5000) / 1000 || tick - _last_ping_tick > PING_SPACING_TICKS)
            {
                JXQ_LOG(os::LOG_VERBOSE, rt::String_Ref("broadcast status ping, with latest:") +
                                             int64_t(tick - _last_ping_tick));
                _last_ping_tick = tick;
                _ping_counter = 0;
                ReportStatus();
            }
        }
        _ping_bit = (_ping_bit + 1) % 32;
    }
    if(c % SHRINK_EVERY == 0)
        _store.Shrink();
    if(c % RECYCLE_EVERY == 0)
        _fragments.Recycle();
    // The pass runs inside the tick here, so nothing else in this swarm needs a thread.
    if(_stepped && !_extended && _running && c % PASS_TICKS == 0)
        BackgroundPass();
}

void MrcMessageRelaySwarm::ReportStatus()
{
    std::vector<uint8_t> status;
    if(_store.BuildStatus(status))
        _SendStatus(true, status, nullptr);
}

// The middle entry is index 5 / 2 = 2. It is kept a second time as an atomic because _AddLayer
// reads it on whichever thread is sending.
void MrcMessageRelaySwarm::SetKeys(const uint64_t keys[KEYS])
{
    std::memcpy(_keys, keys, sizeof(_keys));
    _current_key = keys[KEYS / 2];
}

void MrcMessageRelaySwarm::OnRecv(const void* packet, uint32_t length, const PacketRecvContext& context,
                                  bool no_layered_header)
{
    const auto* p = static_cast<const uint8_t*>(packet);
    if(!p || length == 0 || context.outer) // nothing relayed by another peer
        return;
    // Packets that Broadcast and BroadcastEnvelope feed in were never layered, which is what the
    // flag tells.
    if(_extended && !no_layered_header)
    {
        if(length < LAYERED_HEADER)
            return;
        p += LAYERED_HEADER;
        length -= LAYERED_HEADER;
    }
    _OnPacket(p, length, context);
}

void MrcMessageRelaySwarm::_OnPacket(const uint8_t* p, uint32_t length, const PacketRecvContext& context)
{
    // The cases below read ids and counts at fixed offsets without looking at the length, so they
    // depend on this check coming first.
    if(!IsValidPacketSize(p, length))
        return;
    const NetworkAddress& sender = context.sender;
    // An empty sender marks this node's own packet, fed in with a default context.
    const bool self = sender.IsEmpty();
    switch(p[1])
    {
    case REQUEST:
        // Answered with a PUSH, which the asker passes on to its peers if it is new there; a PULL
        // is answered with ANSWER_PUSH, which stops at the asker. Ids not in the store get no
        // reply.
        if(const MrcMessage* m = _store.Get(_U64(p + 2), false))
            _SendPacket(m, sender, false);
        break;
    case PUSH:
    case ANSWER_PUSH: _OnMessage(p, length, context, self); break;
    case PULL:
    {
        // The count sits at offset 2 and the ids follow from offset 4, 8 bytes apart: the third is
        // at p + 20.
        uint16_t count;
        std::memcpy(&count, p + 2, 2);
        for(uint32_t i = 0; i < count; i++)
            if(const MrcMessage* m = _store.Get(_U64(p + 4 + 8 * i), false))
                _SendPacket(m, sender, true);
        break;
    }
    case STATUS_PING:
        _ping_counter = 0;
        _last_receive_time = _core.GetSeam().clock->WallMs();
        _ReponseStatus(p, length, sender);
        break;
    case STATUS_REPLY:
        _last_receive_time = _core.GetSeam().clock->WallMs();
        // A reply leads to requests but never to another status, so an exchange of ping and reply
        // ends here.
        if(IsValidStatus(p, length))
            _store.SearchMissing(p + 2, length - 2, [&](uint64_t id) { _Request(id, &sender); });
        break;
    case FRAGMENT:
        // The reassembled packet starts again at the size check, with the context of the fragment
        // that completed it.
        if(auto whole = _fragments.Recv(p + 2, length - 2))
            _OnPacket(whole->Data(), whole->GetLength(), context);
        break;
    case HASH_QUERY: _OnHashQuery(p, sender); break;
    case HASH_LIST: _OnHashList(p, sender); break;
    default: break;
    }
}

void MrcMessageRelaySwarm::_OnMessage(const uint8_t* p, uint32_t length, const PacketRecvContext& context,
                                      bool self)
{
    const auto* message = reinterpret_cast<const MrcMessage*>(p + 2);
    // The size is checked before the proof of work, which has to read the message.
    if(!message->IsValidSize(int(length - 2)) || !message->IsValidPow())
        return;
    // Noted before the age and duplicate checks, so even a message we already hold shows that the
    // peer is alive.
    if(!self)
    {
        const int64_t wall = _core.GetSeam().clock->WallMs();
        _last_receive_time = wall;
        _last_message_time = wall;
    }
    if(!_IsCurrent(message))
        return;
    const uint64_t id = message->GetHashValue();
    using Source = MrcMessageRelayStore::PacketSource;
    // A refused message, such as a duplicate, is neither delivered nor passed on. This is what
    // stops a push from circling among the peers.
    if(!_store.Put(id, message, self ? Source::SOURCE_SELF : Source::SOURCE_PEER))
        return;
    if(_host && _host->IsBridgeMode())
        _host->Enqueue(_address, message->Bytes(), message->GetSize());
    if(_on_message)
    {
        MrcRecvContext delivered(
            id, self ? MrcRecvContext::SOURCE_OWN_BROADCAST : MrcRecvContext::SOURCE_PEER, &_address);
        _on_message(message, delivered);
    }
    // Own messages are excluded because Broadcast and BroadcastEnvelope send them out themselves.
    // The copy keeps the two leading bytes, and the peer it came from is skipped.
    if(p[1] == PUSH && !self)
    {
        SendPacket packet;
        packet.Reset();
        packet.Append(p, length);
        _Broadcast(packet, &context.sender);
    }
}

bool MrcMessageRelaySwarm::_IsCurrent(const MrcMessage* message) const
{
    const int64_t time = message->GetEnvelope()->Time.GetMs();
    const int64_t now = _store.GetNow();
    // Both ends are inclusive. The widening matters: 25 days are 2,160,000,000 ms, more than a
    // signed 32-bit number holds.
    return time + int64_t(message->DaysToLive) * MrcMessageRelayStore::DAY_MS >= now &&
           time <= now + MrcMessageRelayStore::FUTURE_MS;
}

bool MrcMessageRelaySwarm::_OnRecvFromCloud(const MrcMessage* message, uint32_t length,
                                            MrcRecvContext::SourceType source)
{
    if(!_running || !message || !message->IsValidSize(int(length)) || !message->IsValidPow() ||
       !_IsCurrent(message))
        return false;
    const uint64_t id = message->GetHashValue();
    // The answer of Put is not looked at, so an id already held still reaches the callback.
    // Nothing is pushed to peers from here.
    _store.Put(id, message, MrcMessageRelayStore::SOURCE_CLOUD);
    MrcRecvContext delivered(id, source, &_address);
    return _on_message && _on_message(message, delivered);
}

// The query holds from at offset 2, to at 10 and the maximum at 18. The reply is 20 bytes plus 8
// per id, so 100 ids make 820 bytes; with no ids it still goes out, with a count of 0.
void MrcMessageRelaySwarm::_OnHashQuery(const uint8_t* p, const NetworkAddress& sender)
{
    int64_t from, to;
    int16_t maximum;
    std::memcpy(&from, p + 2, 8);
    std::memcpy(&to, p + 10, 8);
    std::memcpy(&maximum, p + 18, 2);
    std::vector<uint64_t> ids;
    int64_t newest, oldest;
    _store.SearchHashDesc(from, to, maximum, ids, newest, oldest);
    SendPacket packet;
    _Begin(packet, HASH_LIST);
    const uint16_t count = uint16_t(ids.size());
    packet.Append(&newest, 8);
    packet.Append(&oldest, 8);
    packet.Append(&count, 2);
    if(!ids.empty())
        packet.Append(ids.data(), uint32_t(8 * ids.size()));
    _Send(packet, sender);
}

// Works both ways: first asks the sender for what its status shows we lack, then offers our own.
// The second half runs even when the received status is not valid.
void MrcMessageRelaySwarm::_ReponseStatus(const uint8_t* status, uint32_t length,
                                          const NetworkAddress& sender)
{
    if(IsValidStatus(status, length))
        _store.SearchMissing(status + 2, length - 2, [&](uint64_t id) { _Request(id, &sender); });
    std::vector<uint8_t> own;
    if(_store.BuildStatus(own))
        _SendStatus(false, own, &sender);
}

bool MrcMessageRelaySwarm::_SendStatus(bool ping, const std::vector<uint8_t>& status,
                                       const NetworkAddress* to)
{
    SendPacket packet;
    _Begin(packet, ping ? STATUS_PING : STATUS_REPLY);
    packet.Append(status.data(), uint32_t(status.size()));
    return to ? _Send(packet, *to) : _Broadcast(packet, nullptr);
}

bool MrcMessageRelaySwarm::_Request(uint64_t id, const NetworkAddress* to)
{
    SendPacket packet;
    _Begin(packet, REQUEST);
    packet.Append(&id, 8);
    return to ? _Send(packet, *to) : _Broadcast(packet, nullptr);
}

bool MrcMessageRelaySwarm::_SendPacket(const MrcMessage* message, const NetworkAddress& to, bool answer)
{
    SendPacket packet;
    _Begin(packet, answer ? ANSWER_PUSH : PUSH);
    // A message that does not fit the packet is not sent, and the answer is false.
    return packet.Append(message->Bytes(), message->GetSize()) && _Send(packet, to);
}

bool MrcMessageRelaySwarm::Broadcast(const MrcMessage* message, const NetworkAddress* skip)
{
    SendPacket packet;
    _Begin(packet, PUSH);
    if(!packet.Append(message->Bytes(), message->GetSize()))
        return false;
    // Goes through our own receive road first; its outcome does not hold back the send below.
    OnRecv(packet.Data(), packet.GetLength(), PacketRecvContext{}, true);
    return _Broadcast(packet, skip);
}

uint64_t MrcMessageRelaySwarm::BroadcastEnvelope(const MrcEnvelope* envelope, uint32_t size,
                                                 int64_t ttl_seconds, bool deliver_locally)
{
    // An envelope every peer would drop is not sent, and the packet must fit the relay's buffer.
    const uint32_t head = 2 + MrcMessage::HEADER_SIZE;
    if(!envelope || !envelope->VerifySize(size) || head + MrcMessage::PARENT_SIZE + size > MAX_PACKET)
        return 0;
    // The check above keeps this subtraction from wrapping and leaves room for at least one
    // parent.
    const uint32_t room = (MAX_PACKET - head - size) / MrcMessage::PARENT_SIZE;
    uint64_t parents[MrcMessageRelayStore::PARENTS_MAX];
    const uint32_t n = _store.PickParents(parents, room);
    if(n == 0)
        return 0;

    SendPacket packet;
    _Begin(packet, PUSH);
    uint8_t* bytes = packet.Append(MrcMessage::HEADER_SIZE + MrcMessage::PARENT_SIZE * n + size);
    auto* message = reinterpret_cast<MrcMessage*>(bytes);
    message->Version = MrcMessage::VERSION;
    // The low three bits hold the parent count and the upper five the host's flags: flags 0x2D
    // with 3 parents give 0x28 | 3 = 0x2B.
    message->ParentCountAndFlags = uint8_t(((_host ? _host->GetFlagByte() : 0) & 0xF8) | (n & 7));
    message->DaysToLive = MrcMessage::DaysToLiveOf(ttl_seconds);
    message->PowNonce = 0;
    std::memcpy(bytes + MrcMessage::HEADER_SIZE, parents, MrcMessage::PARENT_SIZE * n);
    // The envelope's offset depends on the parent count, so the count must be written before this.
    std::memcpy(bytes + message->GetEnvelopeOffset(), envelope, size);
    // Has to come after the other fields and the envelope: changing a byte later would spoil the
    // proof of work and alter the id returned below.
    message->CalcPow(_core.GetSeam().random->Next64());

    if(deliver_locally)
    {
        OnRecv(packet.Data(), packet.GetLength(), PacketRecvContext{}, true);
        if(_host)
            _host->Enqueue(_address, message->Bytes(), message->GetSize());
    }
    // The result is not passed on, so a non-zero id does not show that a peer was reached.
    _Broadcast(packet, nullptr);
    return message->GetHashValue();
}

void MrcMessageRelaySwarm::Replay(int64_t from, int64_t to, MrcRecvContext::SourceType source)
{
    _store.Search(from, to, nullptr,
                  [&](const MrcMessage* m)
                  {
                      // A fresh context per message, since the callback receives it by a non-const
                      // reference and may change it.
                      MrcRecvContext context(m->GetHashValue(), source, &_address);
                      if(_on_message)
                          _on_message(m, context);
                  });
}

void MrcMessageRelaySwarm::Replay(int64_t from, int64_t to, const ext::fast_set<uint64_t>& points,
                                  MrcRecvContext::SourceType source)
{
    _store.Search(from, to, &points,
                  [&](const MrcMessage* m)
                  {
                      MrcRecvContext context(m->GetHashValue(), source, &_address);
                      if(_on_message)
                          _on_message(m, context);
                  });
}

// Puts the kind byte at 0 and the key at 1 to 8. Relaxed order is enough because no other data is
// read on the strength of the key.
void MrcMessageRelaySwarm::_AddLayer(SendPacket& copy) const
{
    uint8_t* p = copy.Prepend(LAYERED_HEADER);
    p[0] = LAYERED_KIND;
    const uint64_t key = _current_key.load(std::memory_order_relaxed);
    std::memcpy(p + 1, &key, 8);
}

bool MrcMessageRelaySwarm::_NetCore_Send(const Packet& packet, const NetworkAddress& to, uint32_t flags)
{
    // The core may write in front of the data (masking): the bytes go from a copy.
    SendPacket copy;
    copy.CopyFrom(packet);
    // Fragments pass through here too, so each carries its own header and the receiver can strip
    // it before reassembly.
    if(_extended)
        _AddLayer(copy);
    return _core._Send(copy.Data(), copy.GetLength(), to, flags);
}

bool MrcMessageRelaySwarm::_NetCore_Broadcast(const Packet& packet, const NetworkAddress* skip,
                                              uint32_t flags)
{
    SwarmBroadcast* smb = _core._GetSwarmBroadcast();
    if(!smb)
        return false;
    if(!_extended)
        return smb->Broadcast(packet, _swarm_id, skip, flags) > 0;
    // The header goes on a copy, so the caller's packet stays bare and can still be cut into
    // fragments.
    SendPacket copy;
    copy.CopyFrom(packet);
    _AddLayer(copy);
    return smb->Broadcast(copy, _swarm_id, skip, flags) > 0;
}

template <typename SEND> bool MrcMessageRelaySwarm::_SendFragments(const Packet& packet, SEND&& send)
{
    const uint8_t* p = packet.Data();
    if(p[1] != PUSH)
        return false; // only pushes are cut; the whole packet has gone all the same
    // The low 32 bits of the message id, the same for each piece of one message.
    const uint32_t tag = uint32_t(reinterpret_cast<const MrcMessage*>(p + 2)->GetHashValue());
    PacketBuf<2016, 32> fragment;
    for(int i = 0;; i++)
    {
        // The result steers the loop: above zero more pieces come, zero marks the last one, and a
        // negative number means there is nothing to send at this index. Three pieces thus end when
        // the third returns 0.
        const int following = _details::BuildMrcFragmentPacket(packet, tag, i, fragment);
        if(following < 0)
            return true;
        if(!send(fragment))
            return false;
        if(following == 0)
            return true;
    }
}

bool MrcMessageRelaySwarm::_Send(const Packet& packet, const NetworkAddress& to)
{
    const bool sent = _NetCore_Send(packet, to, DEFAULT_FLAGS);
    // A push at or above the limit goes out whole and in pieces, and the answer is then that of
    // the pieces. A receiver that gets both keeps the first, as the store refuses the second as a
    // duplicate.
    if(packet.GetLength() < FRAGMENTED_FROM)
        return sent;
    return _SendFragments(packet, [&](const Packet& f) { return _NetCore_Send(f, to, DEFAULT_FLAGS); });
}

// Follows the same pattern as _Send, with the skipped peer left out of the whole packet and of its
// fragments alike.
bool MrcMessageRelaySwarm::_Broadcast(const Packet& packet, const NetworkAddress* skip)
{
    const bool sent = _NetCore_Broadcast(packet, skip, DEFAULT_FLAGS);
    if(packet.GetLength() < FRAGMENTED_FROM)
        return sent;
    return _SendFragments(packet,
                          [&](const Packet& f) { return _NetCore_Broadcast(f, skip, DEFAULT_FLAGS); });
}
} // namespace jxq
