#pragma once
// osn::NodeTunnelsFace: the user's peer tunnels as the contact operations and the receive road
// reach them. For the contact operations: a removed contact's tunnels and offered files go, a
// download's sources are its record's contacts, and the download calls reach the tunnels' own.
// For the road: a contact's device access points are noted, and a file is served to a contact
// when the tunnels serve it and its record allows that contact. For large files: hashing (as a
// preparation of the media core), offering, and what the records keep of a file.
//
// Threads: as the peer tunnels' members it calls (any thread).
// On failure: the tunnels' answers, as 1 and 0 where the contact operations take a number.
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/contact_seams.h"
#include "qmx_vyra/src/nodes/node_large_files.h"
#include "qmx_vyra/src/nodes/node_peer_tunnels.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include <algorithm>
#include <cstring>

namespace osn
{
class NodeTunnelsFace final : public NodeFileService, public NodePeerTunnels, public NodeLargeFiles
{
public:
    // The media core is used only by ComputeFileHash and may be made after the face.
    NodeTunnelsFace(PeerTunnelsCore& tunnels, const Contacts& book, MediaPrepareCore& media)
        : _tunnels(tunnels), _book(book), _media(media)
    {
    }

    void OnAccessPointsObserved(osn_contact contact, const uint8_t device_id[DEVICE_ID_SIZE],
                                const jxq::NodeAccessPoints& points, int64_t time) override
    {
        jxq::DhtAddress device;
        std::memcpy(device.Bytes, device_id, DEVICE_ID_SIZE);
        _tunnels.OnAccessPointsObserved(contact, device, points, time);
    }

    bool IsServedTo(const uint8_t hash[NodePeerTunnels::FILE_HASH_SIZE], osn_contact contact) override
    {
        FileRecord record;
        return _tunnels.GetServedRecord(HashOf(hash), record) && record.IsPeerAllowed(_book, contact);
    }

    void RemoveTunnels(osn_contact contact) override { _tunnels.RemoveTunnels(contact); }
    void RemoveFileSources(osn_contact contact) override { _tunnels.RemoveFileSource(contact); }

    // The record's contacts once each, in its order; the user's own devices (contact 0) are no
    // remote source.
    bool GetDownloadSources(const uint8_t file[FILE_HASH_SIZE], std::vector<osn_contact>& out) override
    {
        FileRecord record;
        if(!_tunnels.GetDownloadRecord(HashOf(file), record))
            return false;
        for(const FileSource& source : record.sources)
            if(source.contact != 0 && std::find(out.begin(), out.end(), source.contact) == out.end())
                out.push_back(source.contact);
        return true;
    }

    int32_t RemoveFileSource(const uint8_t file[FILE_HASH_SIZE], osn_contact contact) override
    {
        return _tunnels.RemoveFileSource(HashOf(file), contact) ? 1 : 0;
    }

    int32_t ControlDownload(const uint8_t file[FILE_HASH_SIZE], bool pause) override
    {
        return _tunnels.ControlDownload(HashOf(file), pause) ? 1 : 0;
    }

    bool ComputeFileHash(const char* path, uint8_t out[HASH_SIZE], osn_media_prepare_task& task) override
    {
        FileHash hash;
        if(!PeerTunnelsCore::ComputeFileHash(path, hash, &_media, &task))
            return false;
        std::memcpy(out, hash.Bytes, HASH_SIZE);
        return true;
    }

    bool AddFileSource(const char* path, const uint8_t hash[HASH_SIZE], const std::string& hint,
                       uint8_t metadata[METADATA_SIZE], osn_contact contact) override
    {
        FileMetadata filled;
        if(!_tunnels.AddFileSource(path, HashOf(hash), hint, filled, contact))
            return false;
        WriteMetadata(filled, metadata);
        return true;
    }

    bool AddFileSourceAllowedPeer(const uint8_t hash[HASH_SIZE], osn_contact contact) override
    {
        return _tunnels.AddFileSourceAllowedPeer(HashOf(hash), contact, nullptr);
    }

    bool GetFileFullPath(const uint8_t hash[HASH_SIZE], std::string& out) override
    {
        return _tunnels.GetFileFullPath(HashOf(hash), out, FULLPATH_ANY);
    }

    std::string GetFileHint(const uint8_t hash[HASH_SIZE]) override
    {
        FileRecord record;
        if(_tunnels.GetDownloadRecord(HashOf(hash), record) || _tunnels.GetServedRecord(HashOf(hash), record))
            return record.hint;
        return {};
    }

private:
    PeerTunnelsCore& _tunnels;
    const Contacts& _book;
    MediaPrepareCore& _media;

    // The hash, the size and the modification time, little-endian, as a file message carries them.
    static void WriteMetadata(const FileMetadata& filled, uint8_t out[METADATA_SIZE])
    {
        std::memcpy(out, filled.hash.Bytes, HASH_SIZE);
        std::memcpy(out + HASH_SIZE, &filled.size, sizeof(filled.size));
        std::memcpy(out + HASH_SIZE + sizeof(filled.size), &filled.modified, sizeof(filled.modified));
    }

    static FileHash HashOf(const uint8_t file[FILE_HASH_SIZE])
    {
        FileHash hash;
        std::memcpy(hash.Bytes, file, FILE_HASH_SIZE);
        return hash;
    }
};
} // namespace osn
