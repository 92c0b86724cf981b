#pragma once
// osn::NodeTunnelsFace: the user's peer tunnels as the contact operations and the receive road
// reach them. For the contact operations: a removed contact's tunnels and offered files go, a
// download's sources are its record's contacts, and the download calls reach the tunnels' own.
// For the road: a contact's device access points are noted, and a file is served to a contact
// when the tunnels serve it and its record allows that contact.
//
// Threads: as the peer tunnels' members it calls (any thread).
// On failure: the tunnels' answers, as 1 and 0 where the contact operations take a number.
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/nodes/contact_seams.h"
#include "qmx_vyra/src/nodes/node_peer_tunnels.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include <algorithm>
#include <cstring>

namespace osn
{
class NodeTunnelsFace final : public NodeFileService, public NodePeerTunnels
{
public:
    NodeTunnelsFace(PeerTunnelsCore& tunnels, const Contacts& book) : _tunnels(tunnels), _book(book) {}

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

private:
    PeerTunnelsCore& _tunnels;
    const Contacts& _book;

    static FileHash HashOf(const uint8_t file[FILE_HASH_SIZE])
    {
        FileHash hash;
        std::memcpy(hash.Bytes, file, FILE_HASH_SIZE);
        return hash;
    }
};
} // namespace osn
