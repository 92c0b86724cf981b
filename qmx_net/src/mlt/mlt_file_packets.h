#pragma once
// The tunnel-data packets of file transfers, built and handed to MLT_Tunnel::_SendTunnelData with
// their send records (see mlt_file_queue.h). Each answers false, sending nothing, while the tunnel
// is Closed or when the tunnel refused the send. FileCancelRequest is the one unreliable packet.
//
// Threads: called with the tunnel's lock held.
// On failure: a request whose mask is not one bit per slice of a block is refused and logged.
#include "qmx_net/src/mlt/mlt_interfaces.h"

#include <cstdint>

namespace jxq
{
class MLT_Tunnel;

bool SendFileRequestBlockPacket(MLT_Tunnel& tunnel, const MLT_TunnelEventHandler::FileHash& hash,
                                uint64_t size, uint32_t id, uint32_t priority, uint32_t block,
                                const uint8_t* mask, uint16_t mask_len);
bool SendFileSlicePacket(MLT_Tunnel& tunnel, uint32_t id, uint32_t slice, const uint8_t* data, uint16_t len);
bool SendFileAcknowledgePacket(MLT_Tunnel& tunnel, uint32_t id);
bool SendFileCancelRequestPacket(MLT_Tunnel& tunnel, uint32_t id);
// No rate limit here: MLT_FileRejectQueue keeps it.
bool SendFileRejectRequestPacket(MLT_Tunnel& tunnel, uint32_t id, uint32_t block);
} // namespace jxq
