// PeerTunnelsCore: its life cycle, the devices' access points, and the tunnels and their cables.
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "Nubo/core/os/log.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_net/src/mrc/net_timestamp.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contact_user.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "qmx_vyra/src/replica/peer_tunnels/device_access_points_record.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_download.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_served.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace osn
{
namespace
{
constexpr uint32_t SWEEP_PERIOD = 15;
// Cables may still receive a late event from a tunnel being destroyed on another thread.
constexpr uint32_t CABLE_GRACE_MS = 2000;

// The key is the raw 4 bytes of the handle followed by the device address, so each device of a
// contact has its own stored access points.
std::string DeviceKey(osn_contact contact, const jxq::DhtAddress& device)
{
    std::string key(reinterpret_cast<const char*>(&contact), 4);
    key.append(reinterpret_cast<const char*>(device.Bytes), jxq::DhtAddress::LEN);
    return key;
}

// Either bit is enough: a mutual relation or a shared group.
bool CanHaveTunnelSecret(const Contact& contact)
{
    return contact.GetRelationship() & (jxq::MRC_RELATION_MUTUAL | jxq::MRC_RELATION_GROUP_CONTACT);
}
} // namespace

PeerTunnelsCore::PeerTunnelsCore(SocialNode& node, Contacts& book) : _node(node), _book(book) {}

// Term may have run already; a second run finds no cables and no tunnel manager, and does no harm.
PeerTunnelsCore::~PeerTunnelsCore() { Term(); }

int64_t PeerTunnelsCore::_Now() const { return _node.GetWallClockTime(); }

// Succeeds only with a tunnel manager, an existing directory and all four tables. The result of
// mkdir is ignored because the directory may be there already; realpath and stat decide.
bool PeerTunnelsCore::Init(const char* path, const jxq::DhtAddress& device)
{
    jxq::NetworkServiceCore* core = _node.GetNetworkCore();
    if(!path || !core || !core->GetMultiLinkTunnels())
        return false;
    (void)::mkdir(path, 0755);
    char resolved[PATH_MAX];
    struct stat st;
    if(!::realpath(path, resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    _base = resolved;
    _device = device;
    for(char& c : _base)
        if(c == '\\')
            c = '/';
    // The base always ends in a slash, so a relative path can be appended directly: "/data/files"
    // becomes "/data/files/", while "/" stays as it is.
    if(_base.empty() || _base.back() != '/')
        _base += '/';

    ext::RocksStorage& store = _node.GetUserStorage().GetDatabase();
    if(_node.GetUserStorage().IsOpen())
    {
        _device_aps = store.Get("device_aps", true);
        _file_serving = store.Get("file_serving", true);
        _file_download = store.Get("file_download", true);
        _file_download_control = store.Get("file_download_control", true);
    }
    // If the user storage is not open, the tables remain empty and end up here as well. Term
    // releases those that did open.
    if(_device_aps.IsEmpty() || _file_serving.IsEmpty() || _file_download.IsEmpty() ||
       _file_download_control.IsEmpty())
    {
        Term();
        return false;
    }
    // Incoming connections are accepted only after the tables are in place, since the callbacks
    // may use them at once.
    _tunnels = core->GetMultiLinkTunnels();
    _tunnels->SetIncomingConnectionCallback(PEER_TUNNELS_APP_ID, this);
    _running = true;
    return true;
}

// The order matters: first no new connections, then cables retired, tunnels closed, cables
// released, and last the files and tables that tunnel events may still use.
void PeerTunnelsCore::Term()
{
    _running = false;
    jxq::MultiLinkTunnels* tunnels = _tunnels;
    if(tunnels)
        tunnels->SetIncomingConnectionCallback(PEER_TUNNELS_APP_ID, nullptr);
    // Handles are gathered under the lock but closed outside it, because tunnel events on other
    // threads take the same lock.
    std::vector<jxq::MLT_TUNNEL_HANDLE> open;
    {
        os::CriticalSection::Holder hold(_cable_lock);
        for(auto& [key, cable] : _cables)
        {
            cable->Retire();
            for(const PeerCable::Endpoint& endpoint : cable->_Endpoints())
                open.push_back(endpoint.tunnel);
        }
    }
    for(jxq::MLT_TUNNEL_HANDLE tunnel : open)
        tunnels->CloseTunnel(tunnel);
    {
        os::CriticalSection::Holder hold(_cable_lock);
        // Deletion is delayed rather than immediate, since a tunnel closed above may still be
        // inside one of its cable's handlers.
        for(auto& [key, cable] : _cables)
            os::DelayedGarbageCollection::DeleteObj(cable, CABLE_GRACE_MS);
        _cables.clear();
        _cables_by_tunnel.clear();
    }
    {
        os::CriticalSection::Holder hold(_file_lock);
        _DeleteServedFiles();
        _RetireDownloads();
    }
    _device_aps.Empty();
    _file_serving.Empty();
    _file_download.Empty();
    _file_download_control.Empty();
    _tunnels = nullptr;
}

// Sweeps on ticks 0, 15, 30 and so on, and only between Init and Term. Both sweeps get the same
// time and run under one hold of the file lock.
void PeerTunnelsCore::OnTick(uint32_t n)
{
    if(n % SWEEP_PERIOD || !_running)
        return;
    const int64_t now = _Now();
    os::CriticalSection::Holder hold(_file_lock);
    _SweepServed(now);
    _SweepDownloads(now);
}

// Stores where a device was last seen and passes it to a file transfer tunnel already open to that
// device. An observation older than the stored one is dropped entirely, so the tunnel does not
// hear of it either.
void PeerTunnelsCore::OnAccessPointsObserved(osn_contact contact, const jxq::DhtAddress& device,
                                             const jxq::NodeAccessPoints& aps, int64_t time)
{
    if(_device_aps.IsEmpty())
        return;
    const std::string key = DeviceKey(contact, device);
    std::string stored;
    int64_t stored_time = 0;
    jxq::NodeAccessPoints stored_aps;
    // A missing or unreadable record counts as no record and is overwritten. With equal times the
    // new observation wins.
    if(_device_aps.Get(key, stored) && ReadDeviceAccessPoints(stored, stored_time, stored_aps) &&
       stored_time > time)
        return;
    (void)_device_aps.Set(key, ComposeDeviceAccessPoints(time, aps));

    // Remains invalid unless an endpoint matches, and then the call below is skipped.
    jxq::MLT_TUNNEL_HANDLE tunnel;
    {
        os::CriticalSection::Holder hold(_cable_lock);
        auto found = _cables.find(PeerScenario{contact, TUNNEL_SCENARIO_FILE_TRANSFER}.Key());
        if(found != _cables.end())
            for(const PeerCable::Endpoint& endpoint : found->second->_Endpoints())
                if(endpoint.device == device)
                    tunnel = endpoint.tunnel;
    }
    if(tunnel.IsValid() && _tunnels)
        _tunnels->AddTunnelAccessPoint(tunnel, aps);
}

// False when the table is closed, the device was never observed or its record cannot be read;
// _CreateCable then opens no tunnel.
bool PeerTunnelsCore::LookupAccessPoints(osn_contact contact, const jxq::DhtAddress& device,
                                         jxq::NodeAccessPoints& out)
{
    std::string stored;
    int64_t time = 0;
    if(_device_aps.IsEmpty() || !_device_aps.Get(DeviceKey(contact, device), stored) ||
       !ReadDeviceAccessPoints(stored, time, out))
    {
        os::LogWrite("LookupAccessPoints failed!", __FILE__, __LINE__, __func__,
                     os::LOG_NORMAL | os::LOG_CONSOLE | os::LOG_FILE);
        return false;
    }
    return true;
}

// Finds the contact in three steps: the clear part names a contact point and a time, the contacts
// control resolves them to a record, and that contact's BoxKey opens the sealed body. Null if a
// step fails. scenario and device are optional outputs.
const ContactUser* PeerTunnelsCore::_DecryptConnectionData(const void* data, uint32_t length,
                                                           TunnelScenario* scenario, jxq::DhtAddress* device)
{
    ConnectionClearPart clear;
    if(!ReadConnectionClearPart(data, length, clear))
        return nullptr;
    const uint64_t id = _node.GetContactsControl().ResolveRecipient(clear.contact_point,
                                                                    jxq::NetTimestamp::FromMs(clear.time));
    // Both values must be turned away before the id is used as a pointer below.
    if(!id || id == ~uint64_t(0))
        return nullptr;
    // The relay's id of a book record is the record's address; the book's handle finds it again
    // as it is listed now.
    const ContactBase* resolved = reinterpret_cast<const ContactBase*>(id);
    const ContactBase* record = _book.GetContact(resolved->Handle);
    if(!record || record->GetKind() != CONTACT_USER)
        return nullptr;
    const auto* person = static_cast<const ContactUser*>(record);
    ConnectionBody body;
    if(!OpenConnectionBody(person->BoxKey, data, length, body))
        return nullptr;
    if(device)
    {
        // One end named in the body must be this device, and the other end is the peer. Data that
        // names neither end as this device is refused.
        if(body.target == _device)
            *device = body.sender;
        else if(body.sender == _device)
            *device = body.target;
        else
            return nullptr;
    }
    if(scenario)
        *scenario = body.scenario;
    return person;
}

// Yields the tunnel's id and the peer's device without creating a cable. It does not test the
// relationship; ResolveIncomingConnection does so through _ComputeTunnelSecret.
bool PeerTunnelsCore::IdentifyIncomingConnection(void* data, uint32_t length, sec::DataBlock<32, false>* uid,
                                                 jxq::DhtAddress* device)
{
    TunnelScenario scenario = 0;
    const ContactUser* person = _DecryptConnectionData(data, length, &scenario, device);
    return person && _ComputeTunnelUniqueID({person->Handle, scenario}, *uid);
}

// Fills in the cipher key and the event handler. The caller must have set info->tunnel_uid,
// because a newly made cable takes it as its own.
bool PeerTunnelsCore::ResolveIncomingConnection(void* data, uint32_t length, jxq::MLT_TunnelCreateInfo* info)
{
    TunnelScenario scenario = 0;
    const ContactUser* person = _DecryptConnectionData(data, length, &scenario, nullptr);
    if(!person)
        return false;
    const PeerScenario pair{person->Handle, scenario};
    // Done before the cable is allocated, so a contact without a tunnel secret leaves no cable
    // behind.
    if(!_ComputeTunnelSecret(pair, info->cipher_key))
        return false;
    PeerCable* cable = _AllocateCable(pair, info->tunnel_uid);
    if(!cable)
        return false;
    info->event_handler = cable;
    return true;
}

// Depends on the contact's secret and the scenario but not on the device, so tunnels to several
// devices of a contact share one id and are told apart by device address.
bool PeerTunnelsCore::_ComputeTunnelUniqueID(PeerScenario pair, sec::DataBlock<32>& out)
{
    const ContactBase* record = _book.GetContact(pair.contact);
    if(!record || record->GetKind() != CONTACT_USER)
        return false;
    DeriveTunnelUid(record->Secret, pair.scenario, out);
    return true;
}

// Returns the contact along with the key, which saves _CreateCable a second lookup. Unlike the id,
// the key is given only to contacts that pass CanHaveTunnelSecret.
const ContactUser* PeerTunnelsCore::_ComputeTunnelSecret(PeerScenario pair, sec::DataBlock<32, true>& out)
{
    const ContactBase* record = _book.GetContact(pair.contact);
    if(!record || record->GetKind() != CONTACT_USER)
        return nullptr;
    const auto* person = static_cast<const ContactUser*>(record);
    if(!CanHaveTunnelSecret(*person))
        return nullptr;
    DeriveTunnelSecret(person->Secret, pair.scenario, out);
    return person;
}

// Gives the pair's cable, made on first use; the uid counts only then. Null before Init and after
// Term, when there is no tunnel manager to refer to.
PeerCable* PeerTunnelsCore::_AllocateCable(PeerScenario pair, const sec::DataBlock<32>& uid)
{
    os::CriticalSection::Holder hold(_cable_lock);
    if(!_tunnels)
        return nullptr;
    // The reference points into the map, so the assignment below stores the new cable. For contact
    // 5 and scenario 2 the key is 0x500000002.
    PeerCable*& cable = _cables[pair.Key()];
    if(!cable)
        cable = new PeerCable(*this, *_tunnels, pair, uid);
    return cable;
}

// Opens a tunnel to one device, or returns a default pair when a step fails. The cable is
// allocated first and stays in the map after a failure, ready for the next attempt.
std::pair<jxq::MLT_TUNNEL_HANDLE, jxq::DhtAddress>
PeerTunnelsCore::_CreateCable(PeerScenario pair, const sec::DataBlock<32>& uid, const jxq::DhtAddress& device)
{
    const std::pair<jxq::MLT_TUNNEL_HANDLE, jxq::DhtAddress> failed{};
    PeerCable* cable = _AllocateCable(pair, uid);
    jxq::MLT_TunnelCreateInfo info;
    const ContactUser* person = cable ? _ComputeTunnelSecret(pair, info.cipher_key) : nullptr;
    if(!person)
        return failed;
    uint8_t nonce[24];
    // Each connection is sealed with a fresh random nonce; without one the attempt ends, as the
    // buffer would hold indeterminate bytes.
    if(!ext::ipp::SecureRandomBytes(nonce, sizeof(nonce)))
        return failed;
    jxq::NodeAccessPoints aps;
    if(!LookupAccessPoints(pair.contact, device, aps))
        return failed;
    ConnectionBody body;
    body.scenario = pair.scenario;
    // The receiving side compares these two addresses with its own in _DecryptConnectionData to
    // learn which device is calling.
    body.sender = _device;
    body.target = device;
    uint8_t data[CONNECTION_DATA_SIZE];
    SealConnectionData(person->BoxKey, person->Secret, nonce, _node.GetNetworkTime(), body, data);
    info.app_id = PEER_TUNNELS_APP_ID;
    info.device = device;
    info.tunnel_uid = uid;
    info.event_handler = cable;
    const jxq::MLT_TUNNEL_HANDLE tunnel =
        _tunnels->OpenTunnel(info, aps, rt::String_Ref(reinterpret_cast<const char*>(data), sizeof(data)));
    if(!tunnel.IsValid())
        return failed;
    return {tunnel, device};
}

// Reuses the tunnel to this device only if it is connected; otherwise it opens another. A null
// device or an unknown contact gives a default pair.
std::pair<jxq::MLT_TUNNEL_HANDLE, jxq::DhtAddress> PeerTunnelsCore::_GetCable(PeerScenario pair,
                                                                              const jxq::DhtAddress* device)
{
    sec::DataBlock<32> uid;
    if(!_tunnels || !_ComputeTunnelUniqueID(pair, uid) || !device)
        return {};
    const jxq::MLT_TUNNEL_HANDLE existing = _tunnels->GetTunnelHandle(uid, *device);
    if(existing.IsValid() && _tunnels->IsTunnelConnected(existing))
        return {existing, *device};
    return _CreateCable(pair, uid, *device);
}

osn_contact PeerTunnelsCore::_GetTunnelPeer(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    os::CriticalSection::Holder hold(_cable_lock);
    auto found = _cables_by_tunnel.find(tunnel.handle);
    return found == _cables_by_tunnel.end() ? CONTACT_UNASSIGNED : found->second->GetPair().contact;
}

// Closes the contact's tunnels in all scenarios. Handles are copied first, because closing a
// tunnel can lead to _OnDetach, which changes the endpoint lists.
void PeerTunnelsCore::RemoveTunnels(osn_contact contact)
{
    std::vector<jxq::MLT_TUNNEL_HANDLE> open;
    {
        os::CriticalSection::Holder hold(_cable_lock);
        for(auto& [key, cable] : _cables)
            if(cable->GetPair().contact == contact)
                for(const PeerCable::Endpoint& endpoint : cable->_Endpoints())
                    open.push_back(endpoint.tunnel);
    }
    for(jxq::MLT_TUNNEL_HANDLE tunnel : open)
        _tunnels->CloseTunnel(tunnel);
}

size_t PeerTunnelsCore::GetCableCount()
{
    os::CriticalSection::Holder hold(_cable_lock);
    return _cables.size();
}

// Returns a copy, so the caller can walk it without the cable lock; it may be out of date by then.
std::vector<PeerCable::Endpoint> PeerTunnelsCore::GetEndpoints(PeerScenario pair)
{
    os::CriticalSection::Holder hold(_cable_lock);
    auto found = _cables.find(pair.Key());
    return found == _cables.end() ? std::vector<PeerCable::Endpoint>() : found->second->_Endpoints();
}

bool PeerTunnelsCore::_OnAttach(PeerCable& cable, jxq::MLT_TUNNEL_HANDLE tunnel)
{
    // Asked before the lock is taken, so the tunnel manager is not called while it is held. If the
    // lookup fails, the endpoint is listed with whatever address device then holds.
    jxq::DhtAddress device{};
    (void)cable.GetTunnels().GetTunnelDeviceAddress(tunnel, device);
    os::CriticalSection::Holder hold(_cable_lock);
    if(cable.IsRetired())
        return false;
    // The list and the handle index change under one hold of the lock, so that a tunnel found in
    // one is also in the other.
    cable._Endpoints().push_back({tunnel, device});
    _cables_by_tunnel[tunnel.handle] = &cable;
    return true;
}

// The file lock is released before the cable lock is taken; keeping them apart avoids a fixed
// order between the two.
void PeerTunnelsCore::_OnDetach(PeerCable& cable, jxq::MLT_TUNNEL_HANDLE tunnel)
{
    {
        os::CriticalSection::Holder hold(_file_lock);
        // The tunnel may have been fetching several files, so its binding is looked for in each
        // served one.
        for(auto& [hash, served] : _served)
            served->UnbindTunnel(tunnel);
    }
    os::CriticalSection::Holder hold(_cable_lock);
    std::vector<PeerCable::Endpoint>& endpoints = cable._Endpoints();
    for(auto it = endpoints.begin(); it != endpoints.end(); ++it)
        if(it->tunnel == tunnel)
        {
            endpoints.erase(it);
            break;
        }
    auto found = _cables_by_tunnel.find(tunnel.handle);
    // An entry that now points to another cable belongs to that cable and is left alone.
    if(found != _cables_by_tunnel.end() && found->second == &cable)
        _cables_by_tunnel.erase(found);
}
} // namespace osn
