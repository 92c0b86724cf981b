// The C calls of account migration and of the user's other devices, over the services the node
// holds (account_migration.h, user_devices.h). Without a service they answer as an idle
// migration and a user with no devices. Calls marked counted count themselves in and give their
// refused answer while a sign-out holds the fence; the device calls also while nobody is signed
// in.
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/account_migration.h"
#include "qmx_vyra/src/nodes/lib_api_user.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/user_devices.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"

#include <cstring>
#include <string>
#include <vector>

namespace osn
{
namespace
{
constexpr int AVATAR_SLOT = 2;
constexpr int MIGRATION_MODE_FULL = 1;

// The migration's state as the pages read it: 0 while idle, else its state; 7 with no node.
int StateOf(const AccountMigration* migration)
{
    if(!migration)
        return AccountMigration::STATE_IDLE;
    return migration->GetRole() == AccountMigration::ROLE_IDLE ? AccountMigration::STATE_IDLE
                                                               : migration->GetState();
}

// The service knows the account: a role, and its details exchanged.
bool KnowsAccount(const AccountMigration* migration)
{
    return migration && migration->GetRole() != AccountMigration::ROLE_IDLE &&
           migration->GetState() >= AccountMigration::STATE_DETAILS_EXCHANGED;
}

// A counted call on the migration service; `refused` also without one.
template <typename Answer, typename Operation> Answer MigrationCall(Answer refused, Operation&& operation)
{
    return CountedCall(refused,
                       [&](QuorvelFullNode& node)
                       {
                           AccountMigration* migration = node.GetAccountMigration();
                           return migration ? operation(node, *migration) : refused;
                       });
}

// A counted call on the device service, while a user is signed in.
template <typename Answer, typename Operation> Answer DevicesCall(Answer refused, Operation&& operation)
{
    return CountedCall(refused,
                       [&](QuorvelFullNode& node)
                       {
                           UserDevices* devices = node.GetUserDevices();
                           return devices && node.IsUserSignedIn() ? operation(*devices) : refused;
                       });
}

// The same for an operation that answers nothing, on the device of the address given.
template <typename Operation> void DeviceDo(const jxq::DhtAddress* device, Operation&& operation)
{
    if(device)
        DevicesCall(0,
                    [&](UserDevices& d)
                    {
                        operation(d, *device);
                        return 0;
                    });
}

} // namespace
} // namespace osn

using namespace osn;

extern "C"
{
    osn_cstr osn_migrate_start_on_new_device()
    {
        return MigrationCall(
            osn_cstr{0, nullptr},
            [](QuorvelFullNode&, AccountMigration& m)
            {
                std::string link;
                return m.InitAsNewDevice(link) ? ReturnText(rt::String_Ref(link)) : osn_cstr{0, nullptr};
            });
    }
    bool osn_migrate_start_on_new_device_with_mnemonic(const osn_cstr* words)
    {
        return MigrationCall(false, [&](QuorvelFullNode&, AccountMigration& m)
                             { return m.InitAsNewDeviceWithMnemonic(ArgumentText(words)); });
    }
    bool osn_migrate_start_on_old_device(const osn_cstr* link)
    {
        return MigrationCall(false, [&](QuorvelFullNode&, AccountMigration& m)
                             { return m.InitAsOldDevice(ArgumentText(link), MIGRATION_MODE_FULL); });
    }
    bool osn_migrate_confirm_on_old_device(const osn_cstr* passcode)
    {
        return MigrationCall(false, [&](QuorvelFullNode&, AccountMigration& m)
                             { return m.ConfirmOnOldDevice(ArgumentText(passcode)); });
    }
    int osn_migrate_get_progress() { return 0; }
    int osn_migrate_get_state()
    {
        QuorvelFullNode* node = StartedNode();
        return node ? StateOf(node->GetAccountMigration()) : int(AccountMigration::STATE_FAILED);
    }
    bool osn_migrate_is_login()
    {
        QuorvelFullNode* node = StartedNode();
        const AccountMigration* m = node ? node->GetAccountMigration() : nullptr;
        if(!m)
            return false;
        const int role = m->GetRole();
        return role == AccountMigration::ROLE_NEW_DEVICE_WORDS_ACCOUNT_HERE ||
               (role == AccountMigration::ROLE_NEW_DEVICE_LINK && m->GetMode() == 0);
    }
    osn_cstr osn_migrate_account_name_on_new_device()
    {
        // The service's own text, kept per thread since the service hands out a copy.
        thread_local std::string kept;
        QuorvelFullNode* node = StartedNode();
        const AccountMigration* m = node ? node->GetAccountMigration() : nullptr;
        kept = KnowsAccount(m) ? m->GetAccountName() : std::string();
        return kept.empty() ? osn_cstr{0, nullptr} : osn_cstr{uint32_t(kept.size()), kept.data()};
    }
    // The account's avatar from its public record once its data keys are known; else its
    // identicon, also handed at once to a fetch that would otherwise wait for nothing.
    osn_cdata osn_migrate_account_avatar_on_new_device(const osn_async_data_fetch* fetch)
    {
        QuorvelFullNode* node = StartedNode();
        const AccountMigration* m = node ? node->GetAccountMigration() : nullptr;
        if(!KnowsAccount(m))
            return {0, nullptr};
        const ContactAddress address = m->GetAccountAddress();
        jxq::PublicKey data_key;
        const bool keys_known = m->GetAccountPublicDataKey(data_key);
        if(keys_known)
        {
            osn_cdata avatar =
                node->LoadPublicDataFromDkvsWithSecret(AVATAR_SLOT, data_key, address.Bytes, fetch);
            if(avatar.length)
                return avatar;
        }
        rt::String identicon;
        Identicon(address, identicon);
        if(!keys_known && fetch && fetch->callback)
        {
            osn_cdata now{uint32_t(identicon.GetLength()),
                          reinterpret_cast<const uint8_t*>(identicon.Begin())};
            fetch->callback(fetch->cookie, &now);
        }
        return ReturnBytes(identicon.Begin(), identicon.GetLength());
    }
    void osn_migrate_stop()
    {
        if(QuorvelFullNode* node = StartedNode())
            if(AccountMigration* m = node->GetAccountMigration())
                m->Term();
    }
    bool osn_migrate_reset_passcode(const osn_cstr* passcode, osn_view view)
    {
        QuorvelFullNode* node = StartedNode();
        const AccountMigration* m = node ? node->GetAccountMigration() : nullptr;
        if(!m || m->GetState() != AccountMigration::STATE_DONE)
            return false;
        const int role = m->GetRole();
        if(role != AccountMigration::ROLE_NEW_DEVICE_LINK &&
           role != AccountMigration::ROLE_NEW_DEVICE_WORDS &&
           role != AccountMigration::ROLE_NEW_DEVICE_WORDS_ACCOUNT_HERE)
            return false;
        return node->GetLocalUser().ResetPasscode(view, ArgumentText(passcode));
    }
    bool osn_migrate_reborn(const osn_cstr* passcode)
    {
        QuorvelFullNode* node = StartedNode();
        AccountMigration* m = node ? node->GetAccountMigration() : nullptr;
        return m && m->SetupAsNewAccount(ArgumentText(passcode));
    }

    osn_device_list osn_device_remote_login_populate()
    {
        return DevicesCall(
            osn_device_list{0, nullptr},
            [](UserDevices& d)
            {
                std::vector<osn_device_info> devices;
                d.Populate(devices);
                osn_cdata list = ReturnBytes(devices.data(), devices.size() * sizeof(osn_device_info));
                return osn_device_list{uint32_t(list.length / sizeof(osn_device_info)),
                                       reinterpret_cast<osn_device_info*>(const_cast<uint8_t*>(list.data))};
            });
    }
    bool osn_device_remote_login_state(const jxq::DhtAddress* device, osn_device_info* out)
    {
        return device && out &&
               DevicesCall(false, [&](UserDevices& d) { return d.GetDeviceInfo(*device, *out); });
    }
    void osn_device_remote_login_archive(const jxq::DhtAddress* device)
    {
        DeviceDo(device, [](UserDevices& d, const jxq::DhtAddress& a) { d.Archive(a); });
    }
    void osn_device_remote_logout(const jxq::DhtAddress* device)
    {
        DeviceDo(device, [](UserDevices& d, const jxq::DhtAddress& a) { d.RemoteLogout(a); });
    }
    int osn_device_remote_online_count()
    {
        return DevicesCall(0, [](UserDevices& d) { return int(d.GetOnlineCount()); });
    }
}
