// MLT_Tunnel: its entry to the file queue.
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_message_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

namespace jxq
{
// The writer is handed over with the call: on a closed tunnel it is released here and NO_DOWNLOAD
// returned, so the caller must not use it afterwards. Download ids are drawn from the message
// queue's ids, so the two share one sequence.
uint32_t MLT_Tunnel::QueueFileDownload(const MLT_TunnelEventHandler::FileHash& hash, uint64_t size,
                                       MLT_IncomingFileWriter* writer, uint32_t priority)
{
    os::CriticalSection::Holder hold(_lock);
    if(_state == STATE_CLOSED)
    {
        if(writer)
            writer->Release();
        return MLT_FileQueue::NO_DOWNLOAD;
    }
    return _files->QueueDownload(hash, size, writer, priority, _messages->TakeId());
}

// There is no check for a closed tunnel here or in the two methods below; the file queue is still
// asked after Close.
bool MLT_Tunnel::StopFileDownload(uint32_t id)
{
    os::CriticalSection::Holder hold(_lock);
    return _files->StopDownload(id);
}

bool MLT_Tunnel::GetDownloadStatus(uint32_t id, MLT_FileDownloadStatus& status) const
{
    os::CriticalSection::Holder hold(_lock);
    return _files->GetDownloadStatus(id, status);
}

void MLT_Tunnel::StopFileServing(MLT_OutgoingFileReader* reader)
{
    os::CriticalSection::Holder hold(_lock);
    _files->StopServing(reader);
}
} // namespace jxq
