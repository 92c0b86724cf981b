// MLT_FileQueue: the downloading side.
#include "Nubo/core/rt/tos_on_stack.h"
#include "qmx_net/src/mlt/mlt_file_packets.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"
#include "qmx_net/src/net_log.h"

#include <cstring>
#include <vector>

namespace jxq
{
namespace
{
constexpr uint32_t HEADER = sizeof(MLT_Packet::PKT_TUNNEL_DATA_HEADER);

// Packet fields may lie at any alignment, so the value is copied rather than read through a cast
// pointer.
uint32_t ReadU32(const uint8_t* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void Log(const rt::String& line) { JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, line); }

MLT_TunnelEventHandler::FDI_Reason ReasonOf(MLT_IncomingFile::Error error)
{
    return error == MLT_IncomingFile::ERR_RESUME_RECORD ? MLT_TunnelEventHandler::FDI_INVALID_RESUME_RECORD
                                                        : MLT_TunnelEventHandler::FDI_WRITE_FAILED;
}
} // namespace

// Answers the id only when the download stays in _incoming. On an early failure or immediate
// completion the handler hears of it before this returns, so the caller gets the event without
// ever having had a handle.
uint32_t MLT_FileQueue::QueueDownload(const FileHash& hash, uint64_t size, MLT_IncomingFileWriter* writer,
                                      uint32_t priority, uint32_t id)
{
    Log(rt::String_Ref("[MLT] Tunnel ") + _tunnel.GetHandle() + " queuing file download with id " + id +
        " (hash " + rt::tos::Base32CrockfordLowercaseOnStack<52>(hash.Bytes, sizeof(hash.Bytes)) + ")");
    auto file = std::make_unique<MLT_IncomingFile>(hash, size, writer, priority, id, _tunnel._Now());
    if(file->GetError() != MLT_IncomingFile::ERR_NONE)
    {
        MLT_TunnelEventHandler::FDI_Reason reason = ReasonOf(file->GetError());
        file.reset();
        if(_handler)
            _handler->OnFileDownloadInterrupted(_tunnel.GetTunnelHandle(), hash, reason);
        Log(rt::String(rt::String_Ref("[MLT] File download could not be started.")));
        return NO_DOWNLOAD;
    }
    // No request went out under this id, so there is nothing to acknowledge to the peer and the
    // file is finalized on the spot.
    if(file->IsComplete())
    {
        file->FinalizeWrite();
        file.reset();
        if(_handler)
            _handler->OnFileDownloaded(_tunnel.GetTunnelHandle(), hash);
        Log(rt::String(rt::String_Ref("[MLT] File download completed immediately.")));
        return NO_DOWNLOAD;
    }
    // The file must be in the table first, because SendRequests finds its work by walking
    // _incoming.
    _incoming.emplace(id, std::move(file));
    SendRequests();
    return id;
}

bool MLT_FileQueue::StopDownload(uint32_t id)
{
    auto file = _incoming.find(id);
    if(file == _incoming.end())
        return false;
    // The result is ignored: the download ends on this side whether or not the cancel could be
    // sent.
    SendFileCancelRequestPacket(_tunnel, id);
    _Interrupt(file, MLT_TunnelEventHandler::FDI_STOPPED);
    return true;
}

bool MLT_FileQueue::GetDownloadStatus(uint32_t id, MLT_FileDownloadStatus& status) const
{
    auto file = _incoming.find(id);
    if(file == _incoming.end())
        return false;
    status.file_hash = file->second->Hash();
    status.file_size = file->second->Size();
    status.downloaded = file->second->GetDownloadedSize();
    status.speed = file->second->GetDownloadSpeed(_tunnel._Now());
    return true;
}

// The hash is copied because it lives in the file that erase destroys. The entry goes before the
// event, so a handler that calls back into the queue no longer finds this download; the caller's
// iterator is invalid afterwards.
void MLT_FileQueue::_Interrupt(IncomingFiles::iterator file, MLT_TunnelEventHandler::FDI_Reason reason)
{
    FileHash hash = file->second->Hash();
    _incoming.erase(file);
    if(_handler)
        _handler->OnFileDownloadInterrupted(_tunnel.GetTunnelHandle(), hash, reason);
}

// True also when the file has nothing to request now; false only when a send failed, which makes
// SendRequests stop its pass.
bool MLT_FileQueue::_SendRequest(MLT_IncomingFile& file)
{
    uint32_t block = 0;
    const uint8_t* mask = nullptr;
    uint16_t mask_len = 0;
    if(!file.PullBlockRequest(&block, &mask, &mask_len))
        return true;
    if(SendFileRequestBlockPacket(_tunnel, file.Hash(), file.Size(), file.Id(), file.Priority(), block, mask,
                                  mask_len))
        return true;
    // No packet left, so the block must not stay marked as requested.
    file.request_sent = false;
    return false;
}

bool MLT_FileQueue::_SendAcknowledge(MLT_IncomingFile& file)
{
    if(!file.IsComplete() || file.acknowledge_sent)
        return true;
    // The mark keeps a second acknowledgement from going out while this one is under way; it is
    // taken back here on a failed send and in _OnAcknowledgeSettled on a loss.
    file.acknowledge_sent = true;
    if(SendFileAcknowledgePacket(_tunnel, file.Id()))
        return true;
    file.acknowledge_sent = false;
    return false;
}

void MLT_FileQueue::SendRequests()
{
    if(_tunnel.GetState() != MLT_Tunnel::STATE_CONNECTED)
        return;
    // Repeated acknowledgements for finished files go ahead of new requests. An id is erased only
    // after its send succeeded, so a failed one stays for the next call.
    while(!_reacknowledge.empty() && !_tunnel._IsSendWindowFull() &&
          SendFileAcknowledgePacket(_tunnel, *_reacknowledge.begin()))
        _reacknowledge.erase(_reacknowledge.begin());
    // A full window or a failed send ends the whole pass, and the files not reached wait for
    // another call.
    for(auto& [id, file] : _incoming)
        if(_tunnel._IsSendWindowFull() || !_SendRequest(*file) || !_SendAcknowledge(*file))
            return;
}

void MLT_FileQueue::OnTick()
{
    for(auto& [id, file] : _incoming)
        file->FlushBuffer(false, _tunnel._Now());
}

void MLT_FileQueue::_OnRecvFileSlice(const uint8_t* data, uint16_t len)
{
    constexpr uint32_t AT = HEADER + sizeof(MLT_Packet::PKT_FILE_SLICE);
    // A slice must carry at least one byte of file data after its fields.
    if(len < AT + 1)
        return _tunnel._LogInvalid("FileSlice");
    uint32_t id = ReadU32(data + HEADER), slice = ReadU32(data + HEADER + 4);
    // A late slice of a finished file is answered with the acknowledgement again, not with a
    // cancel.
    if(_finished.count(id))
    {
        SendFileAcknowledgePacket(_tunnel, id);
        return;
    }
    auto found = _incoming.find(id);
    if(found == _incoming.end())
    {
        Log(rt::String_Ref("[MLT] FileSlice packet ") + slice + " for unknown id " + id + " received");
        // Tells the peer to stop sending. This also covers a download whose earlier cancel was
        // lost, or one dropped after a write error, for which no cancel was sent.
        SendFileCancelRequestPacket(_tunnel, id);
        return;
    }
    MLT_IncomingFile& file = *found->second;
    if(!file.OnRecvFileSlice(slice, data + AT, uint16_t(len - AT), _tunnel._Now()))
    {
        // Refused without an error: the slice is dropped, the download goes on, and no progress is
        // noted.
        if(file.GetError() == MLT_IncomingFile::ERR_NONE)
            return;
        Log(rt::String_Ref("[MLT] file ") + id + " download got an error. Disk possibly full?");
        _Interrupt(found, ReasonOf(file.GetError()));
        return;
    }
    _tunnel._NoteProgress();
    if(!file.IsComplete())
        return;
    Log(rt::String_Ref("<< Tunnel received file ") + id);
    // A failed send needs no handling here, as it leaves acknowledge_sent false and SendRequests
    // tries again.
    _SendAcknowledge(file);
}

void MLT_FileQueue::_OnRecvFileReject(const uint8_t* data, uint16_t len)
{
    // The eight bytes are the request id and a block index. Only the id is read, so a reject of
    // one block ends the whole download.
    if(len != HEADER + 8)
        return _tunnel._LogInvalid("FileRejectRequest");
    uint32_t id = ReadU32(data + HEADER);
    auto file = _incoming.find(id);
    if(file == _incoming.end())
        return;
    _tunnel._NoteProgress();
    Log(rt::String_Ref("[MLT] file ") + id + " download request rejected");
    _Interrupt(file, MLT_TunnelEventHandler::FDI_REFUSED_BY_PEER);
}

// A download finishes only once the peer has confirmed our acknowledgement. If the one for file 5
// is lost, its mark is cleared, SendRequests sends another, and when that is confirmed the file is
// finalized and OnFileDownloaded fires.
void MLT_FileQueue::_OnAcknowledgeSettled(uint32_t id, bool acknowledged)
{
    if(_finished.count(id))
    {
        if(!acknowledged)
            _reacknowledge.insert(id);
        return;
    }
    auto found = _incoming.find(id);
    if(found == _incoming.end() || !found->second->IsComplete())
    {
        Log(rt::String_Ref("[MLT] BUG!!! FileAcknowledge packet for incoming file ") + id + " was sent and " +
            (acknowledged ? "acked" : "lost") +
            (found == _incoming.end() ? " but the file doesn't exist."
                                      : " but the received file is not complete yet."));
        return;
    }
    if(!acknowledged)
    {
        found->second->acknowledge_sent = false;
        return;
    }
    // From here on late slices for this id are recognised as belonging to a finished file,
    // although its entry is erased below.
    _finished.insert(id);
    FileHash hash = found->second->Hash();
    found->second->FinalizeWrite();
    _incoming.erase(found);
    if(_handler)
        _handler->OnFileDownloaded(_tunnel.GetTunnelHandle(), hash);
}

// Reports each download as interrupted but removes none: they stay in _incoming, and SendRequests
// does nothing until the tunnel is connected again.
void MLT_FileQueue::OnDisconnected()
{
    // The handler may stop downloads from the event, so the walk goes over a copy.
    std::vector<FileHash> hashes;
    for(auto& [id, file] : _incoming)
        hashes.push_back(file->Hash());
    if(_handler)
        for(const FileHash& hash : hashes)
            _handler->OnFileDownloadInterrupted(_tunnel.GetTunnelHandle(), hash,
                                                MLT_TunnelEventHandler::FDI_TUNNEL_DISCONNECTED);
}
} // namespace jxq
