#pragma once
// What an application implements to use tunnels: jxq::MLT_TunnelEventHandler (a tunnel's events),
// jxq::MLT_AppCallback (accepting incoming tunnels of one app id), jxq::MLT_IncomingFileWriter (the
// sink of a download) and jxq::MLT_OutgoingFileReader (the source of a served file).
//
// Threads: the tunnels call a handler on the thread that drives the tunnel at that moment (the
// core's tick thread, a receiving thread or the caller of the manager) with the tunnel's lock
// held; OnAttach comes without it.
// On failure: a handler reports through its answers; the tunnels never delete a handler, a writer
// or a reader.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/mlt/mlt_handles.h"
#include "qmx_net/src/net_address.h"

#include <cstdint>

namespace jxq
{
class MLT_OutgoingFileReader;

// One per tunnel, or shared. Only OnAttach and OnDetach must be implemented: a handler without the
// others drops received messages and refuses every file request.
class MLT_TunnelEventHandler
{
public:
    using FileHash = sec::DataBlock<32, false>;
    // Why a download ended without success.
    enum FDI_Reason : uint32_t
    {
        FDI_TUNNEL_CLOSED = 0,       // dropped
        FDI_TUNNEL_DISCONNECTED = 1, // stays queued; goes on once connected again
        FDI_WRITE_FAILED = 2,
        FDI_INVALID_RESUME_RECORD = 3,
        FDI_REFUSED_BY_PEER = 4,
        FDI_STOPPED = 5,
    };

    // The message queued with this context was acknowledged (true) or dropped (false).
    virtual void OnMessageSent(void* /*context*/, bool /*delivered*/) {}
    virtual void OnMessageReceived(const uint8_t* /*data*/, uint32_t /*length*/) {}
    // The writer's FinalizeWrite has been called.
    virtual void OnFileDownloaded(MLT_TUNNEL_HANDLE /*tunnel*/, const FileHash& /*hash*/) {}
    virtual void OnFileDownloadInterrupted(MLT_TUNNEL_HANDLE /*tunnel*/, const FileHash& /*hash*/,
                                           FDI_Reason /*reason*/)
    {
    }
    // A reader to serve the file, or null to refuse; used until OnFileUnrequest names it.
    virtual MLT_OutgoingFileReader* OnFileRequest(MLT_TUNNEL_HANDLE /*tunnel*/, const FileHash& /*hash*/,
                                                  uint64_t /*size*/)
    {
        return nullptr;
    }
    virtual void OnFileUnrequest(MLT_TUNNEL_HANDLE /*tunnel*/, MLT_OutgoingFileReader* /*reader*/) {}
    // The tunnel went from Disconnected to Connected; again after a reconnection or a new session
    // of the peer.
    virtual void OnConnected(MLT_TUNNEL_HANDLE /*tunnel*/) {}
    // Left Connected: closed_by_peer when the peer's close packet arrived.
    virtual void OnDisconnected(MLT_TUNNEL_HANDLE /*tunnel*/, bool /*closed_by_peer*/) {}
    // relay is null for a direct link.
    virtual void OnLinkConnected(MLT_TUNNEL_HANDLE /*tunnel*/, const NetworkAddress& /*destination*/,
                                 const NetworkAddress* /*relay*/)
    {
    }
    virtual void OnLinkDisconnected(MLT_TUNNEL_HANDLE /*tunnel*/, const NetworkAddress& /*destination*/,
                                    const NetworkAddress* /*relay*/)
    {
    }
    // First call, once the tunnel is in the manager's tables: its handle.
    virtual void OnAttach(MLT_TUNNEL_HANDLE tunnel) = 0;
    // Last call, when the tunnel is destroyed: forget the handle.
    virtual void OnDetach(MLT_TUNNEL_HANDLE tunnel) = 0;
    virtual ~MLT_TunnelEventHandler() = default;
};

// Registered per app id with the manager.
class MLT_AppCallback
{
public:
    // For every received packet with connection data of this app id: true, with the tunnel's uid
    // and the peer device, when the connection data is recognised.
    virtual bool IdentifyIncomingConnection(void* connection_data, uint32_t length,
                                            sec::DataBlock<32, false>* tunnel_uid, DhtAddress* device) = 0;
    // When no tunnel exists for that uid and device: fill the key and the event handler (app id,
    // device and uid come filled); false drops the packet and makes no tunnel.
    virtual bool ResolveIncomingConnection(void* connection_data, uint32_t length,
                                           MLT_TunnelCreateInfo* create_info) = 0;

protected:
    ~MLT_AppCallback() = default;
};

// Belongs to the tunnel from StartFileDownload until the tunnel calls Release, exactly once.
class MLT_IncomingFileWriter
{
public:
    // The download's 9-byte resume record.
    virtual bool SetControlData(const uint8_t* data, uint32_t length) = 0;
    virtual bool GetControlData(const uint8_t** data, uint32_t* length) = 0;
    virtual bool Write(uint64_t offset, uint8_t* data, uint32_t length) = 0;
    virtual void FinalizeWrite() = 0;
    virtual void Release() = 0;
    virtual ~MLT_IncomingFileWriter() = default;
};

class MLT_OutgoingFileReader
{
public:
    // The bytes read; fewer than asked is a failure.
    virtual uint32_t Read(uint64_t offset, uint32_t length, uint8_t* buffer) = 0;
    virtual ~MLT_OutgoingFileReader() = default;
};
} // namespace jxq
