// MLT_FileQueue: the serving side.
#include "Nubo/core/rt/tos_on_stack.h"
#include "qmx_net/src/mlt/mlt_file_packets.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

#include <cstring>

namespace jxq
{
namespace
{
constexpr uint32_t HEADER = sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER);

void Log(const rt::String& line) { JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, line); }
} // namespace

// The first request for an id asks the handler for a reader and makes the served entry; later ones
// for that id find the entry and choose the block and its missing slices.
void MLT_FileQueue::_OnRecvRequestBlock(const uint8_t* data, uint16_t len)
{
    MLT_Packet::PKT_FILE_REQUEST_BLOCK request;
    if(len != HEADER + sizeof(request))
        return _tunnel._LogInvalid("FileRequestBlock");
    std::memcpy(&request, data + HEADER, sizeof(request));
    Log(rt::String_Ref("[MLT] receiving file block request id = ") + request.requestId + ", block index = " +
        request.blockIndex + ", length = " + request.size + ", priority = " + request.priority +
        ", hash = " + rt::tos::Base32CrockfordLowercaseOnStack<52>(request.hash, sizeof(request.hash)));
    auto file = _outgoing.find(request.requestId);
    if(file == _outgoing.end())
    {
        FileHash hash;
        std::memcpy(hash.Bytes, request.hash, sizeof(hash.Bytes));
        MLT_OutgoingFileReader* reader =
            _handler ? _handler->OnFileRequest(_tunnel.GetTunnelHandle(), hash, request.size) : nullptr;
        // No entry is made here, so a repeated request asks the handler again.
        if(!reader)
            return _Reject(request.requestId, request.blockIndex);
        const uint32_t id = request.requestId;
        file = _outgoing.try_emplace(id, hash, uint64_t(request.size), reader, uint32_t(request.priority), id)
                   .first;
    }
    // A refused block leaves the entry in place.
    if(!file->second.RequestBlock(request.blockIndex, request.sliceMask, sizeof(request.sliceMask)))
        return _Reject(request.requestId, request.blockIndex);
    Log(rt::String_Ref("[MLT] remaining slices in the file ") + uint64_t(file->second.NumPending()));
}

// Queues the reject and tries to send it at once; within a second of the last one it stays queued
// for a later SendRejects.
void MLT_FileQueue::_Reject(uint32_t request_id, uint32_t block)
{
    _rejects.Add(request_id, block);
    SendRejects();
}

void MLT_FileQueue::SendRejects()
{
    _rejects.SendDue(_tunnel._Now(), [this](uint32_t id, uint32_t block)
                     { return SendFileRejectRequestPacket(_tunnel, id, block); });
}

void MLT_FileQueue::SendSlices()
{
    if(_tunnel.GetState() != MLT_Tunnel::STATE_CONNECTED)
        return;
    // Outside recovery the served files take at most half the window per call, leaving room
    // for what else the tunnel carries.
    const uint32_t share = _tunnel.GetCongestionWindow() / 2;
    uint32_t sent = 0;
    // Files go in order of request id: a later one gets its turn only when those before it have
    // nothing left to pull.
    for(auto& [id, file] : _outgoing)
    {
        const uint8_t* data = nullptr;
        uint16_t len = 0;
        uint32_t slice = 0;
        while(!_tunnel._IsSendWindowFull() && file.PullNextSlice(&data, &len, &slice))
        {
            if(!SendFileSlicePacket(_tunnel, id, slice, data, len))
            {
                // PullNextSlice has already given the slice out, so a refused send is counted as a
                // loss, just as OnSettled does for a lost record.
                file.OnFileSliceLost(slice);
                return;
            }
            // Counted after the send, so a share of 0 still lets one slice out per call.
            if(++sent > share && !_tunnel.IsInRecovery())
                return;
        }
        if(_tunnel._IsSendWindowFull())
            return;
    }
}

void MLT_FileQueue::_OnRecvFileAcknowledge(const uint8_t* data, uint16_t len)
{
    if(len != HEADER + 4)
        return _tunnel._LogInvalid("FileAcknowledge");
    uint32_t id;
    std::memcpy(&id, data + HEADER, 4);
    auto file = _outgoing.find(id);
    // A confirmation that comes again after the entry is gone ends here and is not noted as
    // progress.
    if(file == _outgoing.end())
        return;
    _tunnel._NoteProgress();
    const MLT_OutgoingFile& f = file->second;
    Log(rt::String_Ref("[MLT] file ") + id + " acknowledged" + ", pulls = " + f.NumPulled() +
        ", acks = " + f.NumAcked() + ", losts = " + f.NumLost() + ", pending = " + uint64_t(f.NumInFlight()));
    // f refers into the entry, so this erase has to follow the log line.
    _Unrequest(file);
}

void MLT_FileQueue::_OnRecvFileCancel(const uint8_t* data, uint16_t len)
{
    if(len != HEADER + 4)
        return _tunnel._LogInvalid("FileCancelRequest");
    uint32_t id;
    std::memcpy(&id, data + HEADER, 4);
    Log(rt::String_Ref("[MLT] receiving file cancel request id = ") + id);
    auto file = _outgoing.find(id);
    if(file == _outgoing.end())
        return;
    _tunnel._NoteProgress();
    Log(rt::String_Ref("[MLT] file ") + id + " canceled");
    _Unrequest(file);
}

void MLT_FileQueue::StopServing(MLT_OutgoingFileReader* reader)
{
    for(auto file = _outgoing.begin(); file != _outgoing.end(); ++file)
        if(file->second.Reader() == reader)
        {
            // The entry still supplies the id and block here, so the reject comes before the
            // erase. The iterator is dead afterwards, hence the return.
            _Reject(file->first, file->second.CurrentBlock());
            _Unrequest(file);
            return;
        }
}

// The reader is read out before its entry is destroyed, and the entry is gone before the handler
// hears of it. The loops in OnPeerRestarted and OnTunnelClosed end because each call removes one
// entry.
void MLT_FileQueue::_Unrequest(OutgoingFiles::iterator file)
{
    MLT_OutgoingFileReader* reader = file->second.Reader();
    _outgoing.erase(file);
    if(_handler)
        _handler->OnFileUnrequest(_tunnel.GetTunnelHandle(), reader);
}
} // namespace jxq
