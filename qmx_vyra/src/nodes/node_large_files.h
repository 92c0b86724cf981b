#pragma once
// osn::NodeLargeFiles: what sending and forwarding a large file ask of the file service that
// serves the user's files to contacts over tunnels: a file's hash, offering a file to a contact
// (which fills the file's 48-byte metadata: hash, size, modification time), allowing one more
// contact, a file's full local path and the metadata text kept with it. The node has none until
// the tunnels join it; without one a large file cannot be sent or passed on.
//
// Threads: any sending thread; the service locks for itself.
// On failure: false, or an empty text.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <string>

struct osn_media_prepare_task;

namespace osn
{
class NodeLargeFiles
{
public:
    static constexpr uint32_t HASH_SIZE = 32, METADATA_SIZE = 48;

    virtual ~NodeLargeFiles() = default;
    // Hashing is a media preparation of the task's contacts.
    virtual bool ComputeFileHash(const char* path, uint8_t out[HASH_SIZE], osn_media_prepare_task& task) = 0;
    virtual bool AddFileSource(const char* path, const uint8_t hash[HASH_SIZE], const std::string& hint,
                               uint8_t metadata[METADATA_SIZE], osn_contact contact) = 0;
    virtual bool AddFileSourceAllowedPeer(const uint8_t hash[HASH_SIZE], osn_contact contact) = 0;
    // A served file that is unchanged, else a finished download; false when neither is there.
    virtual bool GetFileFullPath(const uint8_t hash[HASH_SIZE], std::string& out) = 0;
    // The download record's text, else the served record's; empty when neither has one.
    virtual std::string GetFileHint(const uint8_t hash[HASH_SIZE]) = 0;
};
} // namespace osn
