#pragma once
// jxq::MrcCloudPacketAssembler: the CBOR items the main relay swarm exchanges with its cloud
// backup, and the builder of one hour's package. A package is a header (tag 1001 over a map of
// "v" 32-bit 1, "start" and "end" 64-bit seconds, "count" 32-bit; always 50 bytes) followed by its
// packets (tag 1002 over a byte string holding one whole relay message), nothing else; its file
// hash is SHA-256 over all of it. The status response (tag 1003 over "v", "status" 32-bit and,
// when there is a text, "message") is what the service may put into a download stream.
//
//     MrcCloudPacketAssembler package(start, end);
//     swarm_store.Search(start * 1000, end * 1000, nullptr, [&](auto* m) { package.AddPacket(m); });
//     package.Finalize();
//     std::string file;
//     package.GetFileData(file);
//
// Threads: one assembler on one thread; the static operations on any (they touch no shared state).
// On failure: packets and the header are written directly and cannot fail; a status response that
// libcbor cannot build or serialise is empty, logged to MRCC_LOG.
#include "qmx_net/src/mrc/hash_value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jxq
{
struct MrcMessage;

constexpr uint32_t MRC_CLOUD_CBOR_VERSION = 1;

class MrcCloudPacketAssembler
{
public:
    static constexpr uint64_t TAG_HEADER = 1001, TAG_PACKET = 1002, TAG_STATUS_RESPONSE = 1003;
    static constexpr size_t HEADER_SIZE = 50;

    MrcCloudPacketAssembler(int64_t start, int64_t end)
        : _name(PackageName(start, end)), _start(start), _end(end)
    {
    }

    // "mrc_main_swarm_msg_<start>_<end>.pkg".
    static std::string PackageName(int64_t start, int64_t end);

    // The message of 12 + 8 parents + envelope bytes, trusted (from this node's store).
    void AddPacket(const MrcMessage* message);
    void Finalize();
    void GetFileData(std::string& out) const;

    const std::string& GetFileName() const { return _name; }
    int64_t GetStart() const { return _start; }
    int64_t GetEnd() const { return _end; }
    uint64_t GetCount() const { return _count; }
    // The added messages' bytes without CBOR overhead.
    uint64_t GetPacketsSize() const { return _packets_size; }
    uint64_t GetFileSize() const { return _header.size() + _packets.size(); }
    const HashValue& GetFileHash() const { return _hash; }

    // The serialised status response; the text ends at its first NUL, and an empty one is left out.
    static std::vector<uint8_t> BuildStatusResponse(uint32_t status, const std::string& message);
    // Saves the status response as "status_response_<status>.cbor" in the current directory.
    static bool CreateStatusResponseFile(uint32_t status, const std::string& message);

private:
    std::string _name;
    int64_t _start, _end;
    uint64_t _count = 0;
    uint64_t _packets_size = 0;
    std::vector<uint8_t> _header;
    std::vector<uint8_t> _packets;
    HashValue _hash = {};
};
} // namespace jxq
