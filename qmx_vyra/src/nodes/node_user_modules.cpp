/*
 * Builds the ordered steps that start and stop a signed-in user's modules, and does the work
 * around them. The contacts and tunnels steps let others reach their module only after it has
 * started, and shut them out before it stops. CancelPendingWork stops what still runs for the
 * user. The replay thread uses this object, so it is waited for there, before a new replay and in
 * the destructor.
 */
#include "qmx_vyra/src/nodes/node_user_modules.h"

#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/storage_versions.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace osn
{
// The replicated store is asked for once here, for _data_store, while the other methods ask the
// node again at each use. The node's store therefore has to exist before this constructor runs, or
// the user's values are not followed.
NodeUserModules::NodeUserModules(QuorvelFullNode& node, LocalUser& user)
    : _node(node), _user(user), _data_store(node.GetReplicatedStore(), node), _contacts(node),
      _repository(_contacts, node), _tunnels(node, _contacts),
      _media(*node.QuorvelCore::GetNetworkCore().GetSeam().clock,
             [&node](osn_event event, const void* param) { node.PushEvent(event, param); }),
      _chats(node, node), _preference_host(node, user, _chats.discovery), _preferences(_preference_host)
{
    // The node's routine member is made before its modules, so it may be set here.
    _node.SetRoutineServices(&_routine);
    Add(
        "store", StepCheck::MUST_SUCCEED,
        [this](const UserStartContext& c)
        {
            // The update has to come before Init, which then starts on the updated storage.
            UserStorageUpdate(rt::String_Ref(c.directory + "/db"));
            return _store.Init(rt::String_Ref(c.directory));
        },
        [this] { _store.Term(); });
    Add(
        "contacts", StepCheck::MUST_SUCCEED,
        [this](const UserStartContext& c)
        {
            // The own record gives the user's flags; none is left from the user before.
            _node.SetUserSocialFlag(0);
            // A failed Init leaves the gate closed, so the relay does not reach a book that did
            // not start.
            if(!_contacts.Init(c.new_user, osn_social_flag(c.flags)))
                return false;
            // The book's own rebuild ran behind the closed gate: the relay's contact points are
            // built again now that it reaches the book.
            _gate.Open();
            _node.UpdateContactPoints(true);
            return true;
        },
        [this]
        {
            // No relay call is left in the book as it stops, and no contact point names its records.
            _gate.Close();
            _node.GetContactsControl().Term();
            _contacts.Term();
        });
    Add(
        "tunnels", StepCheck::MUST_SUCCEED,
        [this](const UserStartContext&)
        {
            jxq::NetworkServiceCore& core = _node.QuorvelCore::GetNetworkCore();
            // A core without tunnels still answers true: the step is MUST_SUCCEED, and false would
            // count as a failed start. The faces then stay unset.
            if(!core.GetMultiLinkTunnels())
                return true;
            if(!_tunnels.Init(DownloadDirectory().c_str(), core.GetNodeId()))
                return false;
            _node.SetPeerTunnels(&_tunnels_face);
            _node.SetLargeFiles(&_tunnels_face);
            _contact_ops.SetFileService(&_tunnels_face);
            return true;
        },
        [this]
        {
            // The face is taken back in the reverse order of the start and before Term, so that
            // nobody picks up a pointer to tunnels that have stopped.
            _contact_ops.SetFileService(nullptr);
            _node.SetLargeFiles(nullptr);
            _node.SetPeerTunnels(nullptr);
            _tunnels.Term();
        });
    // Without it the node goes on without device sync.
    Add(
        "devices", StepCheck::ANSWER_IGNORED, [this](const UserStartContext&) { return _device_sync.Init(); },
        [this] { _device_sync.Term(); });
    _chats.AddChatsStep(*this);
    _chats.AddDiscoveryStep(*this);
    _chats.AddFeedStep(
        *this, [this] { _SetSocialSeams(true); }, [this] { _SetSocialSeams(false); });
    _chats.AddCallSessionStep(*this);
    Add(
        "preferences", StepCheck::ANSWER_IGNORED,
        [this](const UserStartContext&) { return _preferences.Init(); }, [this] { _preferences.Term(); });
    // Last in, first out: the node's routine reaches the user's modules only while all of them run.
    Add(
        "routine", StepCheck::ANSWER_IGNORED,
        [this](const UserStartContext&)
        {
            _routine.SetUserRunning(true);
            return true;
        },
        [this] { _routine.SetUserRunning(false); });
}

// The replay thread's body uses this object, so it has to end before the members go. This only
// waits: CancelPendingWork is what asks a replay to stop.
NodeUserModules::~NodeUserModules() { _EndReplay(); }

std::string NodeUserModules::DownloadDirectory() const
{
    const rt::String& folder = _node.GetDownloadDirectory();
    return std::string(folder.Begin(), folder.GetLength());
}

void NodeUserModules::_SetSocialSeams(bool on)
{
    // The feed step calls this with true and with false. Off puts null in all three places, so
    // their users must expect a null seam.
    _contact_ops.SetCommunities(on ? &_communities_face : nullptr);
    _node.SetFeeds(on ? &_feeds_face : nullptr);
    _node.SetDiscovery(on ? &_discovery_face : nullptr);
}

namespace
{
ContactAddress ContactAddressOf(const AddressBytes& address)
{
    ContactAddress contact;
    std::memcpy(contact.Bytes, address.data(), sizeof(contact.Bytes));
    return contact;
}
} // namespace

void NodePreferenceHost::DiscoveryHide(const AddressBytes& address)
{
    _discovery.Hide(ContactAddressOf(address));
}

void NodePreferenceHost::DiscoveryUnhide(const AddressBytes& address)
{
    _discovery.Unhide(ContactAddressOf(address));
}

int64_t NodePreferenceHost::GetNetworkTime() const { return _node.GetNetworkTime(); }

bool NodePreferenceHost::LoadPrivateRecord(uint32_t slot, std::string& out)
{
    return _node.LoadPrivateRecord(slot, out);
}

void NodePreferenceHost::SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                                           uint32_t ttl_days)
{
    _node.SavePrivateRecord(slot, time, data, size, ttl_days);
}

bool NodePreferenceHost::LoadPublicRecord(uint32_t slot, std::string& out)
{
    // HasKeys comes first, so that no data key or address is asked for when the user has no keys;
    // the answer is then false and out stays as it was.
    return _user.HasKeys() && _node.LoadPublicRecord(slot, _user.GetDataKey(DATA_KEY_PUBLIC_DATA),
                                                     _user.GetMyAddress().Bytes, out, nullptr);
}

void NodePreferenceHost::SavePublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                                          uint32_t ttl_days)
{
    _node.SaveMyPublicRecord(slot, time, data, size, ttl_days);
}

bool NodeUserModules::MediaTasksRemain()
{
    // Each call cancels again, which also reaches tasks added since the last one; the answer tells
    // whether some are still left.
    _media.CancelAllTasks();
    return !_media.IsEmpty();
}

void NodeUserModules::CancelPendingWork()
{
    _contact_ops.StopReplays();
    _media.CancelAllTasks();
    if(ReplicatedStore* store = _node.GetReplicatedStore())
        store->CancelPendingLoads();
    if(jxq::MessageRelayCore* relay = _node.QuorvelCore::GetNetworkCore().GetMessageRelay())
    {
        relay->CancelPendingLoads();
        relay->GetExtendedSwarms().Clear();
        // The flag is set before the relay is told: a thread that has not yet checked it skips the
        // replay, and StopReplay is for one already inside. Waiting before both could last as long
        // as the whole replay.
        _replay.stop = true;
        relay->StopReplay();
    }
    _EndReplay();
}

void NodeUserModules::StopDataSync() { CancelDataSync(_user, _data_store); }

void NodeUserModules::StartDataSync() { (void)SetupDataSync(_user, _data_store); }

void NodeUserModules::StartReplay()
{
    if(_node.GetModuleFlags() & MODULE_REPLAY_POSTPONED)
        return;
    _EndReplay();
    _replay.Create(
        [this]
        {
            if(!_replay.stop.load())
                _node._ReplayMessagesOnSignIn();
        });
}

void NodeUserModules::_EndReplay()
{
    if(_replay.IsRunning())
        _replay.WaitForEnding();
}

void NodeUserModules::UpdateLocation() { _node._UpdateLocationFromExternalAddress(); }

void NodeUserModules::ReleaseStoreKey(uint8_t slot, const uint8_t key[31])
{
    jxq::PublicKey owner;
    std::memcpy(owner.Bytes, key, 31);
    // The caller's key has 31 bytes and the store's 32: the last is fixed at 0, so the same input
    // names the same key.
    owner.Bytes[31] = 0;
    if(ReplicatedStore* store = _node.GetReplicatedStore())
        store->UnmaintainKeyAlive(slot, owner);
}

void NodeUserModules::PauseBeforeRetry(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace osn
