// MultiLinkTunnels: the file calls.
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mlt/mlt_file_queue.h"
#include "qmx_net/src/mlt/mlt_tunnel.h"

namespace jxq
{
// Takes over the writer on both paths: without a tunnel it is released here, otherwise it is
// passed on to the tunnel. The returned handle joins two numbers: tunnel 3 and download id 256
// give 0x10000000003.
MLT_FILE_DOWNLOAD_HANDLE MultiLinkTunnels::StartFileDownload(MLT_TUNNEL_HANDLE handle,
                                                             const MLT_TunnelEventHandler::FileHash& hash,
                                                             uint64_t size, MLT_IncomingFileWriter* writer,
                                                             uint32_t priority)
{
    // The shared pointer keeps the tunnel alive to the end of the call, even if it is closed
    // meanwhile.
    std::shared_ptr<MLT_Tunnel> tunnel = _FindTunnelFromHandle(handle);
    if(!tunnel)
    {
        // The writer goes back to the caller's side.
        if(writer)
            writer->Release();
        return MLT_NO_FILE_DOWNLOAD;
    }
    uint32_t id = tunnel->QueueFileDownload(hash, size, writer, priority);
    return id == MLT_FileQueue::NO_DOWNLOAD ? MLT_NO_FILE_DOWNLOAD : MakeFileDownloadHandle(handle, id);
}

std::shared_ptr<MLT_Tunnel> MultiLinkTunnels::_FindTunnelOfDownload(MLT_TUNNEL_HANDLE handle,
                                                                    MLT_FILE_DOWNLOAD_HANDLE download) const
{
    // Download ids belong to one tunnel, so a handle made for another tunnel could name the wrong
    // download here. The none value is tested apart because its low half decodes to -1, which
    // equals an invalid tunnel handle.
    if(download == MLT_NO_FILE_DOWNLOAD || !(TunnelOfFileDownload(download) == handle))
        return nullptr;
    return _FindTunnelFromHandle(handle);
}

bool MultiLinkTunnels::StopFileDownload(MLT_TUNNEL_HANDLE handle, MLT_FILE_DOWNLOAD_HANDLE download)
{
    std::shared_ptr<MLT_Tunnel> tunnel = _FindTunnelOfDownload(handle, download);
    return tunnel && tunnel->StopFileDownload(DownloadIdOfFileDownload(download));
}

void MultiLinkTunnels::StopFileServing(MLT_TUNNEL_HANDLE handle, MLT_OutgoingFileReader* reader)
{
    if(std::shared_ptr<MLT_Tunnel> tunnel = _FindTunnelFromHandle(handle))
        tunnel->StopFileServing(reader);
}

bool MultiLinkTunnels::GetFileDownloadStatus(MLT_TUNNEL_HANDLE handle, MLT_FILE_DOWNLOAD_HANDLE download,
                                             MLT_FileDownloadStatus& status) const
{
    std::shared_ptr<MLT_Tunnel> tunnel = _FindTunnelOfDownload(handle, download);
    return tunnel && tunnel->GetDownloadStatus(DownloadIdOfFileDownload(download), status);
}

// Works on a stored record alone, so progress can be told without a tunnel or a running download.
uint64_t MultiLinkTunnels::GetControlBlockNumDownloadedBytes(const uint8_t* record, uint32_t length,
                                                             uint64_t size)
{
    return MLT_IncomingFile::GetControlBlockNumDownloadedBytes(record, length, size);
}
} // namespace jxq
