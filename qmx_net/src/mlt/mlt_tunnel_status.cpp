// A tunnel's and a link's status lines for the console.
#include "qmx_net/src/mlt/mlt_tunnel_status.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_link.h"
#include "qmx_net/src/mlt/mlt_message_queue.h"
#include "qmx_net/src/mlt/mlt_status_text.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

namespace jxq
{
namespace
{
// The order of the names has to follow the numeric values of the tunnel's states. A value above 2
// gives "?" instead of reading past the table.
const char* StateName(uint8_t state)
{
    static const char* const names[] = {"Disconnected", "Connected", "Closed"};
    return state < 3 ? names[state] : "?";
}

rt::String IdOrQuestionMark(uint32_t id)
{
    if(id == MLT_Packet::UNKNOWN_ID)
        return rt::String("?");
    return rt::String(rt::String_Ref() + id);
}

// Gives 0 when the event never happened and also when `then` is not in the past, so the unsigned
// difference cannot wrap: now 500 and then 420 give 80, then 510 gives 0.
uint64_t Since(uint64_t now, uint64_t then) { return then && now > then ? now - then : 0; }

// "-" and the time since `then`, or "?" when it never happened.
rt::String Ago(uint64_t now, uint64_t then)
{
    if(then == 0)
        return rt::String("?");
    return rt::String(rt::String_Ref("-") + Since(now, then));
}

void LogLine(const rt::String& line) { JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, line); }
} // namespace

rt::String TunnelStatusHeadline(const MLT_Tunnel& tunnel)
{
    // One hold covers all the getters, so the id, the state and the device belong to the same
    // moment. PrintStatus already holds the tunnel's lock when it calls here.
    os::CriticalSection::Holder hold(tunnel.GetLock());
    MLT_TunnelCreateInfo info;
    tunnel.GetCreateInfo(info);
    return rt::String(rt::String_Ref() + tunnel.GetHandle() + " <---> " +
                      IdOrQuestionMark(tunnel.GetPeerTunnelId()) + " (" + StateName(tunnel.GetState()) +
                      "): " + TunnelUidFingerprint(info.tunnel_uid) +
                      ", dest device: " + rt::String_Ref(tos(info.device)));
}

// Logs the whole status under one hold of the lock, so the lines agree with each other. The
// message and file helpers take no lock themselves and walk the live tables, so they rely on this
// one.
void MLT_Tunnel::PrintStatus() const
{
    os::CriticalSection::Holder hold(_lock);
    uint64_t now = _Now();
    uint64_t elapsed = now - _creation_time;
    // A record keeps its send time as milliseconds since the tunnel's creation, so the age is the
    // tunnel's age minus that: sent at 1200 and read at 1500 gives 300. It holds only for serials
    // inside the send window, as slots are reused.
    auto sent_ago = [&](uint32_t serial) { return elapsed - _records[serial % WINDOW_SLOTS].sent_time; };
    // With an empty window neither end of the range names a packet waiting to be settled, so the
    // ages are printed as 0 and no record is read.
    bool unsettled = _next_serial != _window_base;
    uint64_t idle = 0, since_progress = 0;
    GetIdleTime(idle, since_progress);

    LogLine(TunnelStatusHeadline(*this));
    // _next_serial is the one to be given out next, so the last one sent is one less. The signed
    // cast shows -1 rather than a huge number when it is 0.
    LogLine(rt::String_Ref("Packet serial number (sent (acked) <-> recv): ") + (int64_t(_next_serial) - 1) +
            "(" + _highest_acked + ")" + " <-> " + _recv_highest);
    LogLine(rt::String_Ref("Session id (local <-> destination): ") + _own_session_id + " <-> " +
            _peer_session_id);
    LogLine(rt::String_Ref("SRTT = ") + _srtt + ", DevRTT = " + _rtt_deviation + ", RTO = " + _rto);
    // The upper end is excluded because that serial has not been sent yet: base 40 and next 55
    // print [40, 55) and 15 packets, the newest being 54.
    LogLine(rt::String_Ref("Send buffer: range = [") + _window_base + ", " + _next_serial + ") (" +
            (_next_serial - _window_base) + "), age range = [-" + (unsettled ? sent_ago(_window_base) : 0) +
            ", -" + (unsettled ? sent_ago(_next_serial - 1) : 0) + "]");
    // Here the upper end is included, as _recv_highest has already arrived. Times still at 0 after
    // a reset show as an age of 0.
    LogLine(rt::String_Ref("Recv buffer: range = [") + _recv_window_start + ", " + _recv_highest + "] (" +
            (_recv_highest - _recv_window_start) + "), age range = [-" + Since(now, _recv_earliest_time) +
            ", -" + Since(now, _recv_latest_time) + "]");
    LogLine(rt::String_Ref("No task: ") + idle + "ms, Task stuck: " + since_progress + "ms");
    LogLine(rt::String_Ref() + uint64_t(_links.Size()) + " Links:");
    for(size_t i = 0; i < _links.Size(); i++)
        LogLine(rt::String_Ref("  ") + _links.At(i)->GetStatusString());
    _PrintMessageStatus();
    _PrintFileStatus();
}

void MLT_Tunnel::_PrintMessageStatus() const
{
    LogLine(rt::String_Ref() + uint64_t(_messages->Outgoing().size()) + " outgoing messages:");
    for(const auto& [priority, m] : _messages->Outgoing())
    {
        // A pull that is no longer in flight ended either delivered or lost. With 50 pulls, 8 in
        // flight and 2 losses, 42 are settled and 40 delivered: of 80 slices that is half, with a
        // drop rate of 2 / 42.
        uint32_t settled = m->GetPulls() - m->GetInFlightCount();
        LogLine(rt::String_Ref("  ") + m->GetId() + ": " + m->GetLength() + " (" +
                PercentOf(settled - m->GetLosses(), m->GetSliceCount()) + "%), drop rate " +
                PercentOf(m->GetLosses(), settled) + "% (" + m->GetLosses() + " / " + settled + ")");
    }
    LogLine(rt::String_Ref() + uint64_t(_messages->Incoming().size()) + " incoming messages:");
    // Progress is taken from the unique slices alone; repeated ones are shown beside it and do not
    // raise the percentage.
    for(const auto& [id, m] : _messages->Incoming())
        LogLine(rt::String_Ref("  ") + id + ": " + m.GetLength() + " (" +
                PercentOf(m.GetReceived(), m.GetSliceCount()) + "%), dup " + m.GetRepeated() + " / unique " +
                m.GetReceived());
}

void MLT_Tunnel::_PrintFileStatus() const
{
    uint64_t now = _Now();
    LogLine(rt::String_Ref() + uint64_t(_files->Incoming().size()) + " incoming files:");
    // The division by 1024 turns a speed in bytes per second into the KB/s of the label.
    for(const auto& [id, f] : _files->Incoming())
        LogLine(rt::String_Ref("  ") + id + ": " + f->Size() + " (" +
                PercentOf(double(f->GetDownloadedSize()), double(f->Size())) + "%), at " +
                f->GetDownloadSpeed(now) / 1024 + "KB/s" + ", curBlock : " + f->CurrentBlock() + " (" +
                f->RemainingInBlock() + " slices left " + f->GetFirstRemainingSliceInCurBlcok() +
                "), request sent : " + (f->request_sent ? "true" : "false"));
    LogLine(rt::String_Ref() + uint64_t(_files->Outgoing().size()) + " outgoing files:");
    for(const auto& [id, f] : _files->Outgoing())
        LogLine(rt::String_Ref("  ") + id + ": " + f.Size() + ", curBlock : " + f.CurrentBlock() + " (" +
                uint64_t(f.NumPending()) + " slices left, " + uint64_t(f.NumInFlight()) +
                " slices pending ack)");
}

// Formats one link, with our side before the peer's around each "<->". It takes no lock of its
// own; PrintStatus calls it with the tunnel's lock held.
rt::String MLT_Link::GetStatusString() const
{
    uint64_t now = _tunnel->_Now();
    // A direct link shows only its destination, a relayed one the relay first and then the
    // destination.
    rt::String path = _direct ? rt::String(rt::String_Ref("[") + tos(_destination).Begin() + "]")
                              : rt::String(rt::String_Ref("[") + tos(_relay).Begin() + " -> " +
                                           tos(_destination).Begin() + "]");
    // The last probe serial used is one below the next. Before the first probe, 0 is printed as it
    // is, since subtracting would wrap.
    rt::String probes(rt::String_Ref(", PSN: ") + (_next_probe_serial ? _next_probe_serial - 1 : 0) +
                      " <-> " + _highest_peer_serial + ", P: " + BitmaskToString(_own_receipt_bitmap, 64) +
                      " <-> " + BitmaskToString(_peer_receipt_bitmap, 64));
    // Ages on our side are plain differences, while those that depend on the peer go through Ago,
    // which prints "?" until something has arrived.
    rt::String times(rt::String_Ref(", PTS: -") + (now - _last_send_time) + " <-> " +
                     Ago(now, _last_receive_time) + ", HB: -" + (now - _last_heartbeat_request_time) +
                     "(SN: " + _last_heartbeat_serial + ") <-> " + Ago(now, _last_acknowledged_probe_time) +
                     "(SN: " + _last_acknowledged_serial + ")");
    // The signed cast makes a peer link id with all bits set print as -1.
    return rt::String(rt::String_Ref() + _link_id + " <-> " + int32_t(_peer_link_id) +
                      (_connected ? " (Connected): " : " (Disconnected): ") + path + probes + times +
                      ", L: " + uint32_t(_latency) + "(SN: " + _acknowledged_horizon + ")");
}
} // namespace jxq
