#pragma once
// What the contact operations and their C calls reach of modules that join the node with their
// own parts: the communities with their feed store, and the peer tunnels with their file service.
// The node holds one of each once its module gives it; until then the calls answer as a book
// without communities and a node without file transfers.
//
// Threads: every member may be called from any thread at once; the modules lock for themselves.
// On failure: as each member says.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>
#include <string>
#include <vector>

struct osn_async_data_fetch;

namespace osn
{
inline constexpr uint32_t FILE_HASH_SIZE = 32;

// The communities of the contact book and the feed store.
class NodeCommunities
{
public:
    // The joined community's handle, or the book's negative answer.
    virtual osn_contact AddCommunityByLink(const rt::String_Ref& link) = 0;
    // A new community with the flag bits (0x02 public, 0x04 linkable, 0x10 feed, 0x20 not safe for
    // work); its handle or a negative answer.
    virtual osn_contact CreateCommunity(const rt::String_Ref& name, uint16_t flags) = 0;
    virtual bool CreateCommunityEntryLink(osn_contact community, rt::String& out) = 0;
    virtual bool LeaveCommunity(osn_contact community, bool flag) = 0;
    virtual bool SetCommunityData(osn_contact community, uint16_t key, const void* data, uint32_t length) = 0;
    // The stored value; with a fetch record a value that arrives later goes to its callback.
    virtual bool GetCommunityData(osn_contact community, uint16_t key, std::string& out,
                                  const osn_async_data_fetch* fetch) = 0;
    virtual uint16_t GetCommunityFlag(osn_contact community, uint16_t flag) = 0;
    virtual uint16_t SetCommunityFlag(osn_contact community, uint16_t flag, bool on) = 0;
    virtual bool FollowCommunity(osn_contact community, bool on) = 0;
    // Erases the feed store's posts, likes and notifications of the community.
    virtual bool NukeFeedHistory(osn_contact community) = 0;

protected:
    ~NodeCommunities() = default;
};

// The peer tunnels and their file service.
class NodeFileService
{
public:
    // Every tunnel to the contact's devices.
    virtual void RemoveTunnels(osn_contact contact) = 0;
    // Every file the service offers to the contact.
    virtual void RemoveFileSources(osn_contact contact) = 0;
    // The remote sources listed in the record of a download, in order; false when no download of
    // that file is known.
    virtual bool GetDownloadSources(const uint8_t file[FILE_HASH_SIZE], std::vector<osn_contact>& out) = 0;
    // Stops offering the file to the contact; the service's answer.
    virtual int32_t RemoveFileSource(const uint8_t file[FILE_HASH_SIZE], osn_contact contact) = 0;
    // Pauses or resumes the download of the file; the service's answer.
    virtual int32_t ControlDownload(const uint8_t file[FILE_HASH_SIZE], bool pause) = 0;

protected:
    ~NodeFileService() = default;
};
} // namespace osn
