#pragma once
// The values through which applications name tunnels and downloads, and open or accept tunnels:
// jxq::MLT_TUNNEL_HANDLE, jxq::MLT_FILE_DOWNLOAD_HANDLE, jxq::MLT_TunnelCreateInfo,
// jxq::MLT_FileDownloadStatus and jxq::MLT_Endpoint. None of them is sent or stored.
//
// Threads: plain values.
// On failure: nothing here fails.
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/dht/dht_address.h"

#include <cstdint>

namespace jxq
{
class MLT_TunnelEventHandler;

// The manager hands out 0, 1, 2, ... and never reuses a value while its tunnel lives; -1 is none.
struct MLT_TUNNEL_HANDLE
{
    int32_t handle = -1;

    bool IsValid() const { return handle >= 0; }
    bool operator==(const MLT_TUNNEL_HANDLE&) const = default;
};

// Low 32 bits the tunnel's handle, high 32 bits the tunnel's download id (from 256); all ones is
// none.
using MLT_FILE_DOWNLOAD_HANDLE = uint64_t;
constexpr MLT_FILE_DOWNLOAD_HANDLE MLT_NO_FILE_DOWNLOAD = ~uint64_t(0);

constexpr MLT_FILE_DOWNLOAD_HANDLE MakeFileDownloadHandle(MLT_TUNNEL_HANDLE tunnel, uint32_t download_id)
{
    return uint64_t(download_id) << 32 | uint32_t(tunnel.handle);
}
constexpr MLT_TUNNEL_HANDLE TunnelOfFileDownload(MLT_FILE_DOWNLOAD_HANDLE download)
{
    return {int32_t(uint32_t(download))};
}
constexpr uint32_t DownloadIdOfFileDownload(MLT_FILE_DOWNLOAD_HANDLE download)
{
    return uint32_t(download >> 32);
}

// Copied into a tunnel when it is made. The uid is known to both ends and never sent; with the
// device it keys the tunnel. The key is the AES-256 key of the packet bodies, wiped by the tunnel
// when it is destroyed. The event handler is not owned and must outlive the tunnel.
struct MLT_TunnelCreateInfo
{
    uint8_t app_id = 0;
    DhtAddress device{};
    sec::DataBlock<32, false> tunnel_uid{};
    sec::DataBlock<32, true> cipher_key{};
    MLT_TunnelEventHandler* event_handler = nullptr;
};

struct MLT_FileDownloadStatus
{
    sec::DataBlock<32, false> file_hash{};
    uint64_t file_size = 0;
    uint64_t downloaded = 0;
    uint64_t speed = 0; // bytes per second over the last 5 seconds
};

struct MLT_Endpoint
{
    MLT_TUNNEL_HANDLE tunnel;
    DhtAddress device{};
};
} // namespace jxq
