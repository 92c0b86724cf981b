// The download family of the C interface over the signed-in user's peer tunnels.
#include "qmx_vyra/src/nodes/lib_api_downloads.h"

#include "qmx_vyra/src/nodes/lib_api_node_calls.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include <cstring>
#include <string>
#include <vector>

using namespace osn;

namespace
{
// Carries a caller's packed C records and texts into the peer tunnels' own types and back again.
// Most calls run a lambda through TunnelsCall, which enters NodeCall and then insists on running
// tunnels; removing a source and controlling a download enter NodeCall directly and use the file
// service instead. HashOf turns hashes inward, Fill writes metadata outward, and ComposeList
// flattens the tunnels' vectors into one block the caller can free. No state is kept here between
// calls. The asserted sizes fix the caller's layout: 76 is 32 + 8 + two 12-byte texts + 8 + 1 + 1
// + 2, so a text is a 4-byte length and an unpadded 8-byte pointer.
static_assert(sizeof(osn_file_metadata) == 48 && sizeof(osn_download) == 76);

// The copy length comes from the destination, so both hash arrays must have the same length.
FileHash HashOf(const osn_hash& hash)
{
    FileHash out;
    std::memcpy(out.Bytes, hash.bytes, sizeof(out.Bytes));
    return out;
}

// Callers reach this only after the tunnels report success, which leaves the caller's record
// untouched on failure.
void Fill(osn_file_metadata& out, const FileMetadata& metadata)
{
    std::memcpy(out.hash.bytes, metadata.hash.Bytes, sizeof(out.hash.bytes));
    out.size = metadata.size;
    out.modified = metadata.modified;
}

// A counted call on the user's peer tunnels while they run.
template <typename Answer, typename Operation> Answer TunnelsCall(Answer refused, Operation&& operation)
{
    // Answer is deduced from the refused value, so passing 0 makes it int and a lambda's true or
    // false reaches the caller as 1 or 0. A refusal therefore looks the same as an operation that
    // failed.
    return NodeCall(refused,
                    [&](QuorvelFullNode& node) -> Answer
                    {
                        PeerTunnelsCore& tunnels = node.GetUserModules().GetPeerTunnels();
                        // A started node is not enough, as its tunnels may not be running; the
                        // check precedes the operation, which is then not called at all.
                        return tunnels.IsRunning() ? Answer(operation(tunnels, node)) : refused;
                    });
}

// One block: the records, then their names and hints, each text pointing into the block.
osn_download_list ComposeList(const std::vector<FileListing>& files)
{
    if(files.empty())
        return {0, nullptr};
    // This sum must count exactly the texts placed below, since the copying has no bounds check of
    // its own. Two files named "a.txt" and "b", the first with the hint "hi", need 2 * 76 + 8 =
    // 160 bytes, with the texts starting at offsets 152, 157 and 159.
    size_t texts = 0;
    for(const FileListing& file : files)
        texts += file.name.size() + file.hint.size();
    const size_t records = files.size() * sizeof(osn_download);
    auto* block = static_cast<uint8_t*>(osn_alloc(uint32_t(records + texts)));
    if(!block)
        return {0, nullptr};
    // The records start the block, so freeing items releases the texts too; a name or hint must
    // not be freed by itself.
    auto* items = reinterpret_cast<osn_download*>(block);
    char* text = reinterpret_cast<char*>(block + records);
    // Copies one text to the cursor and moves the cursor past it. No terminator is written, so the
    // next text follows directly and readers must go by the length.
    const auto place = [&text](const std::string& s) -> osn_cstr
    {
        // An empty text gets a null pointer rather than one to the next text's bytes or the
        // block's end.
        if(s.empty())
            return {0, nullptr};
        std::memcpy(text, s.data(), s.size());
        const osn_cstr placed = {uint32_t(s.size()), text};
        text += s.size();
        return placed;
    };
    for(size_t i = 0; i < files.size(); i++)
    {
        const FileListing& file = files[i];
        // Zeroing the record first keeps the reserved byte from carrying leftover stack contents
        // to the caller.
        osn_download item = {};
        std::memcpy(item.hash.bytes, file.hash.Bytes, sizeof(item.hash.bytes));
        item.size = file.size;
        item.name = place(file.name);
        item.hint = place(file.hint);
        item.time = file.time;
        item.state = file.state;
        item.entries = file.entries;
        std::memcpy(&items[i], &item, sizeof(item));
    }
    return {uint32_t(files.size()), items};
}
} // namespace

extern "C"
{
    int32_t osn_download_add_source(const char* path, const osn_hash* hash, const osn_cstr* metadata,
                                    osn_file_metadata* out, osn_contact contact)
    {
        return TunnelsCall(0,
                           [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                           {
                               FileHash file;
                               // A given hash is taken as it is, without reading the file here to
                               // compare; only a null one costs a hashing pass over the path.
                               if(hash)
                                   file = HashOf(*hash);
                               else if(!PeerTunnelsCore::ComputeFileHash(path, file, nullptr))
                                   return false;
                               const rt::String_Ref hint = ArgumentText(metadata);
                               FileMetadata filled;
                               // The hint is copied by pointer and length, so it needs no
                               // terminator and may hold zero bytes.
                               if(!tunnels.AddFileSource(path, file,
                                                         std::string(hint.Begin(), hint.GetLength()), filled,
                                                         contact))
                                   return false;
                               Fill(*out, filled);
                               return true;
                           });
    }

    int32_t osn_download_add_source_allowed_peer(const osn_hash* hash, osn_contact contact,
                                                 osn_file_metadata* out)
    {
        return TunnelsCall(0,
                           [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                           {
                               FileMetadata filled;
                               // Here out is optional: a null one is passed on as null and the
                               // peer is still added.
                               const bool added = tunnels.AddFileSourceAllowedPeer(HashOf(*hash), contact,
                                                                                   out ? &filled : nullptr);
                               if(added && out)
                                   Fill(*out, filled);
                               return added;
                           });
    }

    int32_t osn_download_filehash(const char* path, osn_hash* out, osn_media_prepare_task* task)
    {
        return TunnelsCall(0,
                           [&](PeerTunnelsCore&, QuorvelFullNode& node)
                           {
                               FileHash file;
                               // Hashing uses the user's media preparation module and the caller's
                               // task, unlike the null module given when a source is added. The
                               // tunnels are not used, yet they must be running for the call to be
                               // admitted.
                               if(!PeerTunnelsCore::ComputeFileHash(
                                      path, file, &node.GetUserModules().GetMediaPrepare(), task))
                                   return false;
                               std::memcpy(out->bytes, file.Bytes, sizeof(out->bytes));
                               return true;
                           });
    }

    int32_t osn_download_remove_source(const uint8_t* hash, osn_contact contact)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node)
                        {
                            // No check for running tunnels is made on this path; a missing file
                            // service answers 0.
                            NodeFileService* files = Operations(node).GetFileService();
                            return files ? files->RemoveFileSource(hash, contact) : 0;
                        });
    }

    void osn_download_add(const osn_file_metadata* metadata, const char* path, osn_contact contact,
                          const jxq::DhtAddress* device, const osn_cstr* name)
    {
        (void)TunnelsCall(false,
                          [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                          {
                              FileMetadata offered;
                              offered.hash = HashOf(metadata->hash);
                              offered.size = metadata->size;
                              offered.modified = metadata->modified;
                              const rt::String_Ref hint = ArgumentText(name);
                              // The result is not reported, so a caller cannot tell from this call
                              // whether the download was recorded. Both metadata and device are
                              // dereferenced and must not be null.
                              tunnels.AddDownload(offered, path, std::string(hint.Begin(), hint.GetLength()),
                                                  contact, *device);
                              return true;
                          });
    }

    void osn_download_remove(const osn_hash* hash)
    {
        (void)TunnelsCall(false,
                          [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                          {
                              tunnels.RemoveDownload(HashOf(*hash));
                              return true;
                          });
    }

    osn_cstr osn_download_fullpath(const osn_hash* hash, osn_download_fullpath_mode mode)
    {
        return TunnelsCall(osn_cstr{0, nullptr},
                           [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                           {
                               std::string path;
                               // The path is local to the lambda, so the caller receives a
                               // separate text to release.
                               return tunnels.GetFileFullPath(HashOf(*hash), path, mode)
                                          ? ReturnText(rt::String_Ref(path.data(), path.size()))
                                          : osn_cstr{0, nullptr};
                           });
    }

    int32_t osn_download_control(const uint8_t* hash, bool pause)
    {
        return NodeCall(0,
                        [&](QuorvelFullNode& node)
                        {
                            ContactOperations& ops = Operations(node);
                            NodeFileService* files = ops.GetFileService();
                            if(!files)
                                return 0;
                            // The probe must come before the resume so that sources are asked
                            // before the transfer wants them. Pausing needs none, and the service
                            // check above keeps a probe from going out when nothing could be
                            // resumed.
                            if(!pause)
                                ops.ProbeDownloadSources(hash);
                            return files->ControlDownload(hash, pause);
                        });
    }

    int32_t osn_download_get(const osn_hash* hash, osn_file_download_status* out)
    {
        return TunnelsCall(0,
                           [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                           {
                               FileDownloadStatus status;
                               if(!tunnels.GetDownloadStatus(HashOf(*hash), status))
                                   return false;
                               // The values are positional and must follow the field order of the
                               // packed record, 3 * 8 + 2 * 4 + 1 = 33 bytes. The caller's record
                               // is written in one copy, and only once a status was found.
                               const osn_file_download_status filled = {status.available, status.total,
                                                                        status.bandwidth, status.latency,
                                                                        status.loss,      status.state};
                               std::memcpy(out, &filled, sizeof(filled));
                               return true;
                           });
    }

    osn_download_list osn_download_populate(osn_download_state mask)
    {
        // The list is composed inside the counted call; null items with count 0 can mean no match,
        // a refused call or a failed allocation.
        return TunnelsCall(osn_download_list{0, nullptr}, [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                           { return ComposeList(tunnels.PopulateDownload(mask)); });
    }

    osn_download_list osn_download_sources()
    {
        // Uses the same record layout as the downloads list, so one reader and one release routine
        // serve both.
        return TunnelsCall(osn_download_list{0, nullptr}, [&](PeerTunnelsCore& tunnels, QuorvelFullNode&)
                           { return ComposeList(tunnels.PopulateServedSources()); });
    }
}
