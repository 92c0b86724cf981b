#pragma once
// jxq::MrcCloudPacketAssembler: the CBOR items the main relay swarm exchanges with its cloud
// backup. So far the status response, the item with which the service reports a condition in a
// download stream and which the relay can also write to a file for inspection: tag 1003 over a
// map of "v" (the version, 32-bit 1), "status" (32-bit) and, when there is a text, "message".
//
// Threads: any; it touches no shared state.
// On failure: an item that cannot be built or serialised gives empty bytes and no file; every
// failure is logged to MRCC_LOG and answered false.
#include <cstdint>
#include <string>
#include <vector>

namespace jxq
{
constexpr uint32_t MRC_CLOUD_CBOR_VERSION = 1;

class MrcCloudPacketAssembler
{
public:
    static constexpr uint64_t TAG_STATUS_RESPONSE = 1003;

    // The serialised status response; the text ends at its first NUL, and an empty one is left out.
    static std::vector<uint8_t> BuildStatusResponse(uint32_t status, const std::string& message);
    // Saves the status response as "status_response_<status>.cbor" in the current directory.
    static bool CreateStatusResponseFile(uint32_t status, const std::string& message);
};
} // namespace jxq
