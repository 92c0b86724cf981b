#pragma once
// jxq::MLT_FileQueue: a tunnel's file transfers, both ways. Downloads ask for one block at a time
// with a FileRequestBlock naming the slices already held, and confirm a complete file with a
// FileAcknowledge; only the peer's acknowledgement of that confirmation completes the download.
// Served files answer each request with the missing slices of the block, sent again when lost,
// until the peer confirms or cancels. Refused requests are answered with FileRejectRequests, at
// most one a second; one held back goes once the limit allows, one lost goes again.
//
// Send records: FileRequestBlock is kind 6 and FileAcknowledge kind 9, each with aux = download
// id; FileRejectRequest is kind 7 with aux = request id; a slice is kind = request id, aux = slice
// index. The tunnel marks all of them as the file queue's, so a served slice never settles as a
// message's slice of the same id.
//
// Threads: every call comes with the tunnel's lock held; writers, readers and the event handler
// are called with it.
// On failure: a download that cannot go on ends with OnFileDownloadInterrupted and its writer is
// released; a served file that cannot be read is refused; a failed send is retried later.
#include "qmx_net/src/mlt/mlt_file_reject_queue.h"
#include "qmx_net/src/mlt/mlt_handles.h"
#include "qmx_net/src/mlt/mlt_incoming_file.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/mlt/mlt_outgoing_file.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace jxq
{
class MLT_Tunnel;

class MLT_FileQueue
{
public:
    static constexpr uint32_t NO_DOWNLOAD = 0xFFFFFFFFu;
    using FileHash = MLT_TunnelEventHandler::FileHash;
    using IncomingFiles = std::map<uint32_t, std::unique_ptr<MLT_IncomingFile>>;
    using OutgoingFiles = std::map<uint32_t, MLT_OutgoingFile>;

    // The tunnel owns the queue or outlives it.
    MLT_FileQueue(MLT_Tunnel& tunnel, MLT_TunnelEventHandler* handler) : _tunnel(tunnel), _handler(handler) {}

    // Downloads (mlt_file_downloads.cpp). The writer is the download's from here on: NO_DOWNLOAD
    // when it could not start or completed at once (from its resume record).
    uint32_t QueueDownload(const FileHash& hash, uint64_t size, MLT_IncomingFileWriter* writer,
                           uint32_t priority, uint32_t id);
    bool StopDownload(uint32_t id);
    bool GetDownloadStatus(uint32_t id, MLT_FileDownloadStatus& status) const;
    // Serving (mlt_file_serving.cpp): ends the first served file that reads through the reader.
    void StopServing(MLT_OutgoingFileReader* reader);

    // Tunnel data of types 6 to 10.
    void OnRecvData(uint8_t type, const uint8_t* data, uint16_t len);
    // A record of this queue settled; true when it still named something this queue knows.
    bool OnSettled(uint32_t kind, uint32_t aux, bool acknowledged);
    // The send order: requests and confirmations of downloads, then one due reject; the served
    // slices go after the messages.
    void SendRequests();
    void SendRejects();
    void SendSlices();
    bool HasWork() const
    {
        return !_incoming.empty() || !_outgoing.empty() || _rejects.HasWork() || !_reacknowledge.empty();
    }
    // Received slices reach the writer at most every few seconds.
    void OnTick();
    // The tunnel lost its last link: the downloads stay and go on once it connects again.
    void OnDisconnected();
    void OnPeerRestarted();
    void OnTunnelClosed();

    // For the status report.
    const IncomingFiles& Incoming() const { return _incoming; }
    const OutgoingFiles& Outgoing() const { return _outgoing; }

private:
    MLT_Tunnel& _tunnel;
    MLT_TunnelEventHandler* _handler;
    IncomingFiles _incoming;
    std::set<uint32_t> _finished; // downloads whose confirmation the peer acknowledged
    // Finished downloads whose repeated confirmation was lost: sent again at the next service,
    // not from the settle, since the close settles every record as lost.
    std::set<uint32_t> _reacknowledge;
    OutgoingFiles _outgoing;
    MLT_FileRejectQueue _rejects;

    // Downloads.
    void _OnRecvFileSlice(const uint8_t* data, uint16_t len);
    void _OnRecvFileReject(const uint8_t* data, uint16_t len);
    void _OnAcknowledgeSettled(uint32_t id, bool acknowledged);
    bool _SendRequest(MLT_IncomingFile& file);
    bool _SendAcknowledge(MLT_IncomingFile& file);
    // Drops the download (its writer is flushed and released), then tells the handler why.
    void _Interrupt(IncomingFiles::iterator file, MLT_TunnelEventHandler::FDI_Reason reason);
    // Serving.
    void _OnRecvRequestBlock(const uint8_t* data, uint16_t len);
    void _OnRecvFileAcknowledge(const uint8_t* data, uint16_t len);
    void _OnRecvFileCancel(const uint8_t* data, uint16_t len);
    void _Reject(uint32_t request_id, uint32_t block);
    void _Unrequest(OutgoingFiles::iterator file);
};
} // namespace jxq
