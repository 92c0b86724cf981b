// MLT_FileQueue: dispatch of received packets and settled records, and the tunnel's life-cycle
// hooks; each side's own work is in mlt_file_downloads.cpp and mlt_file_serving.cpp.
#include "qmx_net/src/mlt/mlt_file_queue.h"

#include "qmx_net/src/mlt/mlt_packet.h"

#include <vector>

namespace jxq
{
void MLT_FileQueue::OnRecvData(uint8_t type, const uint8_t* data, uint16_t len)
{
    switch(type)
    {
    case MLT_Packet::TDT_FILE_REQUEST_BLOCK: return _OnRecvRequestBlock(data, len);
    case MLT_Packet::TDT_FILE_REJECT_REQUEST: return _OnRecvFileReject(data, len);
    case MLT_Packet::TDT_FILE_SLICE: return _OnRecvFileSlice(data, len);
    case MLT_Packet::TDT_FILE_ACKNOWLEDGE: return _OnRecvFileAcknowledge(data, len);
    case MLT_Packet::TDT_FILE_CANCEL_REQUEST: return _OnRecvFileCancel(data, len);
    default: return;
    }
}

bool MLT_FileQueue::OnSettled(uint32_t kind, uint32_t aux, bool acknowledged)
{
    switch(kind)
    {
    case MLT_Packet::TDT_FILE_REQUEST_BLOCK:
    {
        auto file = _incoming.find(aux);
        if(file == _incoming.end())
            return false;
        if(!acknowledged)
            file->second->request_sent = false; // asked again by SendRequests
        return true;
    }
    case MLT_Packet::TDT_FILE_ACKNOWLEDGE: _OnAcknowledgeSettled(aux, acknowledged); return true;
    case MLT_Packet::TDT_FILE_REJECT_REQUEST: _rejects.OnSettled(aux, acknowledged); return false;
    default:
    {
        auto file = _outgoing.find(kind);
        if(file == _outgoing.end())
            return false;
        acknowledged ? file->second.OnFileSliceAcked(aux) : file->second.OnFileSliceLost(aux);
        return true;
    }
    }
}

void MLT_FileQueue::OnPeerRestarted()
{
    while(!_outgoing.empty())
        _Unrequest(_outgoing.begin());
    _finished.clear();
    _reacknowledge.clear();
    // The rejects answer requests of the peer's old session, whose ids the new one reuses; the
    // records of those in flight are gone unsettled.
    _rejects.Clear();
    // The records of requests and confirmations in flight are gone unsettled: both go again.
    for(auto& [id, file] : _incoming)
        file->request_sent = file->acknowledge_sent = false;
}

void MLT_FileQueue::OnTunnelClosed()
{
    _reacknowledge.clear();
    while(!_outgoing.empty())
        _Unrequest(_outgoing.begin());
    _rejects.Clear();
    while(!_incoming.empty())
        _Interrupt(_incoming.begin(), MLT_TunnelEventHandler::FDI_TUNNEL_CLOSED);
}
} // namespace jxq
