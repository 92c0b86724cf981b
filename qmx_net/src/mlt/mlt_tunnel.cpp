/*
 * Builds and tears down a tunnel, reopens a closed one and answers questions about its state.
 * State that changes is read under the tunnel's lock and handed out as copies, so an answer may be
 * outdated by the time the caller uses it. Work waiting to be sent is looked for in two places,
 * the plugged-in data source and the file queue.
 */
#include "qmx_net/src/mlt/mlt_tunnel.h"

#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_message_queue.h"
#include "qmx_net/src/mlt/mlt_queued_data_source.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"

namespace jxq
{
MLT_Tunnel::MLT_Tunnel(NetworkServiceCore* core, const MLT_TunnelCreateInfo& info, uint32_t handle,
                       const rt::String_Ref& connection_data)
    : _create_info(info), _core(core), _handle(handle), _connection_data(connection_data),
      _records(new SendRecord[WINDOW_SLOTS]())
{
    _creation_time = _Now();
    _own_session_id = _Now();
    _idle_since = _last_progress_time = _creation_time;
    _last_window_change = _creation_time;
    _ResetRecvBuffer();
    // The queues are handed this tunnel, so they are made after its times and receive buffer are
    // set.
    _messages = std::make_unique<MLT_MessageQueue>(*this, info.event_handler);
    // A plain pointer to the message queue, which _messages owns; _SetQueuedDataSource may point
    // it elsewhere.
    _queue = _messages.get();
    _files = std::make_unique<MLT_FileQueue>(*this, info.event_handler);
}

MLT_Tunnel::~MLT_Tunnel()
{
    {
        os::CriticalSection::Holder hold(_lock);
        Close(false, false);
        // Called after Close and with the lock still held, while the tunnel's members all exist.
        if(_create_info.event_handler)
            _create_info.event_handler->OnDetach(GetTunnelHandle());
    }
    // Comes last, once closing and the handler's callback are done with the tunnel. A plain memset
    // on a dying object could be optimised away.
    ext::ipp::SecureWipe(_create_info.cipher_key.Bytes, sizeof(_create_info.cipher_key.Bytes));
}

uint64_t MLT_Tunnel::_Now() const { return uint64_t(_core->GetSeam().clock->WallMs()); }

void MLT_Tunnel::Awaken()
{
    os::CriticalSection::Holder hold(_lock);
    // A tunnel that is disconnected or connected is left as it is.
    if(_state != STATE_CLOSED)
        return;
    _peer_tunnel_id = MLT_Packet::UNKNOWN_ID;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL, rt::String("[MLT] Closed -> Disconnected"));
    _state = STATE_DISCONNECTED;
}

uint8_t MLT_Tunnel::GetState() const
{
    os::CriticalSection::Holder hold(_lock);
    return _state;
}

uint64_t MLT_Tunnel::GetPeerSessionId() const
{
    os::CriticalSection::Holder hold(_lock);
    return _peer_session_id;
}

uint32_t MLT_Tunnel::GetPeerTunnelId() const
{
    os::CriticalSection::Holder hold(_lock);
    return _peer_tunnel_id;
}

size_t MLT_Tunnel::GetLinkCount() const
{
    os::CriticalSection::Holder hold(_lock);
    return _links.AddressedCount();
}

size_t MLT_Tunnel::GetConnectedLinkCount() const
{
    os::CriticalSection::Holder hold(_lock);
    return _connected_links.size();
}

std::shared_ptr<MLT_Link> MLT_Tunnel::FindLink(const NetworkAddress& key) const
{
    os::CriticalSection::Holder hold(_lock);
    const LinkPtr* link = _links.FindByAddress(key);
    // The table's pointer is used only under the lock; the returned shared pointer keeps the link
    // alive after it is released.
    return link ? *link : nullptr;
}

std::deque<NetworkAddress> MLT_Tunnel::GetBackupDirectLinks() const
{
    os::CriticalSection::Holder hold(_lock);
    return _backup_direct;
}

std::deque<std::pair<NetworkAddress, NetworkAddress>> MLT_Tunnel::GetBackupRelayedLinks() const
{
    os::CriticalSection::Holder hold(_lock);
    return _backup_relayed;
}

bool MLT_Tunnel::IsBusy() const
{
    os::CriticalSection::Holder hold(_lock);
    // Queued work on a tunnel without a connection does not count as busy.
    return _state == STATE_CONNECTED && _HasWork();
}

bool MLT_Tunnel::_HasWork() const { return (_queue && _queue->HasWork()) || _files->HasWork(); }

void MLT_Tunnel::GetIdleTime(uint64_t& idle_ms, uint64_t& since_progress_ms) const
{
    os::CriticalSection::Holder hold(_lock);
    uint64_t now = _Now();
    // A zero _idle_since means the tunnel is not idle now, and reads as no idle time.
    idle_ms = _idle_since ? now - _idle_since : 0;
    since_progress_ms = now - _last_progress_time;
}

void MLT_Tunnel::GetTunnelLatencyAndPacketLossRate(uint32_t period, uint32_t& latency,
                                                   uint32_t& loss_rate) const
{
    os::CriticalSection::Holder hold(_lock);
    // The rings count in seconds. At second 1000 a period of 10 gives 990, so the current,
    // unfinished second is included; with 60 entries per ring, longer periods add nothing beyond
    // those.
    uint64_t since = _Now() / 1000 - (period ? period : 1);
    uint64_t lost = _lost_ring.SumSince(since), acked = _acked_ring.SumSince(since);
    latency = _srtt;
    // 3 lost and 97 acknowledged give 300, which is 3%; with nothing settled the rate is 0.
    loss_rate = lost + acked ? uint32_t(lost * 10000 / (lost + acked)) : 0;
}

void MLT_Tunnel::_SetQueuedDataSource(MLT_QueuedDataSource* source)
{
    os::CriticalSection::Holder hold(_lock);
    // Null is allowed as far as _HasWork goes: it then asks the file queue alone.
    _queue = source;
}
} // namespace jxq
