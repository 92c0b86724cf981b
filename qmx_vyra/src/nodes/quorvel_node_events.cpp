// The node's events: those it raises, those of the network library it turns into them, the
// transfer-busy edges and the followed records of the system-alert account.
#include "Nubo/core/os/log.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/geo_ip.h"
#include "qmx_vyra/src/nodes/node_settings.h"
#include "qmx_vyra/src/nodes/quorvel.h"

namespace osn
{
namespace
{
// The pointer value event 17 carries when every transfer has ended.
const void* const TRANSFERS_ENDED = reinterpret_cast<const void*>(uintptr_t(1));
// The account's "PublicData" slot is followed only by the last branch of OnReplicatedValueUpdated,
// which compares the key as well as this number.
constexpr uint32_t SYSTEM_ALERT_VERSION_SLOT = 100;
// The user's records: public slots of "PublicData", private slots of "PrivateInfo".
constexpr uint32_t PROFILE_SLOT = 1, AVATAR_SLOT = 2;
// Both pairs use the numbers 1 and 2, so a slot means something only together with its key: slot 2
// is the avatar under one key and the preferences under the other.
constexpr uint32_t CONTACT_DATABASE_SLOT = 1, PREFERENCES_SLOT = 2;
} // namespace

// Everything raised here passes through this method: the event's line is written first, then the
// same pointer goes on to the callback.
void QuorvelFullNode::PushEvent(osn_event event, const void* param)
{
    WriteEventLine(event, param);
    _events.Deliver(event, param);
}

void QuorvelFullNode::OnCoreEventNotify(uint32_t module, uint32_t event, const char* json,
                                        uint32_t /*length*/)
{
    // With no callback set nothing below runs, so the stored location and the busy bits are not
    // touched by the notification either.
    if(!_events.HasCallback())
        return;
    if(module == jxq::MODULE_CORE)
    {
        if(event == jxq::CORE_CRITICAL_HALT)
            PushEvent(osne_event_critical_upgrade, nullptr);
        else if(event == jxq::CORE_GLOBAL_SWARM_CHANGED)
            PushEvent(osne_event_global_swarm_changed, nullptr);
        return;
    }
    if(module != jxq::MODULE_NETWORK)
        return;
    switch(event)
    {
    case jxq::NETWORK_CONNECTIVITY_CHANGED:
    case jxq::NETWORK_SWARM_CHANGED: _NetworkChanged(); break;
    case jxq::NETWORK_LOCAL_SWARM_CHANGED:
    {
        // A change of the local swarm counts as a network change only while the DHT is absent or
        // swarm 1 is not mature yet; once it is mature these notifications are dropped.
        jxq::MainlineDHT* dht = QuorvelCore::GetNetworkCore().GetDHT();
        if(!dht || !dht->IsSwarmMature(1))
            _NetworkChanged();
        break;
    }
    case jxq::NETWORK_LOCATION_CHANGED: _UpdateLocationFromExternalAddress(); break;
    case jxq::NETWORK_MULTILINK_BUSY:
    case jxq::NETWORK_MULTILINK_IDLE:
        // The busy and idle events of a pair share one bit: busy sets it, idle clears it.
        _SetCoreTransferBusyFlag(BUSY_MULTILINK, event == jxq::NETWORK_MULTILINK_BUSY);
        break;
    case jxq::NETWORK_GDP_PRIORITY_BUSY:
    case jxq::NETWORK_GDP_PRIORITY_IDLE:
        _SetCoreTransferBusyFlag(BUSY_GOSSIP_PRIORITY, event == jxq::NETWORK_GDP_PRIORITY_BUSY);
        break;
    case jxq::NETWORK_CLOUD_UPLOAD_SUCCEED: PushEvent(osne_event_cloud_upload_succeed, nullptr); break;
    case jxq::NETWORK_PREPARE_PROGRESS_NOTIFY: PushEvent(osne_event_prepare_progress_notify, json); break;
    default: break;
    }
}

void QuorvelFullNode::_NetworkChanged()
{
    os::LogWrite("[EVT]: osne_event_network_changed", __FILE__, __LINE__, __func__,
                 os::LOG_CONSOLE | os::LOG_WARNING);
    PushEvent(osne_event_network_changed, nullptr);
}

void QuorvelFullNode::_UpdateLocationFromExternalAddress()
{
    // The minute's work of the tick calls this too, so the location follows the external address
    // even when no location event arrives.
    _location.store(GeographyLocationFromIPv4(QuorvelCore::GetNetworkCore().GetExternalAddress().IP));
}

// Several kinds of transfer share one event. Starting from 0, the first bit set raises it with
// null; a second bit set raises nothing, nor does clearing one of the two; clearing the last
// raises it with TRANSFERS_ENDED.
void QuorvelFullNode::_SetCoreTransferBusyFlag(BusyFlag bit, bool set)
{
    const void* edge = nullptr;
    bool raise = false;
    {
        // The lock makes reading the old bits and storing the new ones one step, so two notifiers
        // cannot both find 0 and both announce a start. It ends before PushEvent, so the callback
        // does not run under this hold.
        os::CriticalSection::Holder hold(_node_lock);
        uint32_t old = _busy.load();
        uint32_t now = set ? old | bit : old & ~uint32_t(bit);
        _busy.store(now);
        raise = set ? old == 0 : now == 0;
        edge = set ? nullptr : TRANSFERS_ENDED;
    }
    if(raise)
        PushEvent(osne_event_hibernation_ready, edge);
}

// The user's own records and the system-alert account's version, while a social view is open.
void QuorvelFullNode::OnReplicatedValueUpdated(const jxq::PublicKey& key, uint32_t slot)
{
    if(_user.GetCurrentView() == VIEW_NONE)
        return;
    Contacts& book = _modules.GetContacts();
    if(key == _user.GetDataKey(DATA_KEY_PUBLIC_DATA))
    {
        if(slot == AVATAR_SLOT && book.IsInitialised())
        {
            // The book reloads before the event goes out, so a listener that asks it for the
            // avatar meets the reloaded state. The profile branch keeps the same order.
            book.ReloadMyAvatarFromDkvsStore();
            PushEvent(osne_event_contact_avatar_changed, nullptr);
        }
        else if(slot == PROFILE_SLOT && book.IsInitialised())
        {
            book.ReloadContactMyself();
            _modules.OnPublicProfileUpdated();
            PushEvent(osne_event_contact_profile_changed, nullptr);
        }
    }
    else if(key == _user.GetDataKey(DATA_KEY_PRIVATE_INFO))
    {
        // Preferences are passed on whether or not the contact book is initialised; the contact
        // database needs the book.
        if(slot == PREFERENCES_SLOT)
            _modules.OnPreferencesRecordUpdated();
        else if(slot == CONTACT_DATABASE_SLOT && book.IsInitialised())
            book.OnDkvsStoreUpdated();
    }
    else if(slot == SYSTEM_ALERT_VERSION_SLOT && key == settings::SystemAlertPublicDataKey())
        PushEvent(osne_event_version_changed, nullptr);
}
} // namespace osn
