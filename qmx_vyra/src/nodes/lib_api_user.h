#pragma once
// The C calls of local users and social views. They reach the user's sessions that the node hands
// over when it starts (SetUserCallTarget) and takes back before it stops; until then, and while the
// node is not started, every call gives its not-started answer. Counted calls count themselves in
// on the user-call counter and give their refused answer (the same value) while a sign-out holds
// the fence; the calls that count themselves in without testing the counter are counted calls
// here, so none of them runs during a sign-out. osn_user_logout signs out behind the fence
// (fenced_logout.h). Thread-local texts stay valid until the same call on the same thread.
//
// Threads: any; the target is an atomic pointer, set and cleared under the node's start and stop.
// On failure: as each call's not-started answer.
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/lib_api_device.h"

struct osn_async_data_fetch;

namespace osn
{
class UserSessions;
class LocalUser;
// Null clears the target.
void SetUserCallTarget(UserSessions* sessions, LocalUser* user);
} // namespace osn

extern "C"
{
    int osn_user_count();
    osn_cstr osn_user_get_name(int index);
    int osn_user_get_index();
    bool osn_user_create(const osn_cstr* passcode, osn_social_flag flags);
    bool osn_user_login(int index, const osn_cstr* passcode);
    int osn_user_autologin_available(int index);
    bool osn_user_autologin(int index);
    bool osn_user_logout();
    bool osn_user_change_passcode(const osn_cstr* old_passcode, const osn_cstr* new_passcode);
    bool osn_user_verify_passcode(const osn_cstr* passcode);
    osn_cstr osn_user_get_mnemonic(const osn_cstr* passcode);
    bool osn_user_nuke(const osn_cstr* passcode);
    bool osn_user_remove(int index);
    bool osn_user_is_passcode_outofsync();
    void osn_user_sync_passcodes();
    // Null data signs the empty message.
    osn_cstr osn_user_signature(const osn_cstr* data);
    // Thread-local bytes: the user's avatar file, else the signed-in user's identicon.
    osn_cdata osn_user_get_avatar(int index);
    bool osn_user_set_profile(const osn_cstr* json);
    bool osn_user_set_avatar(const osn_cdata* image);
    // Owned text, released with osn_free.
    osn_cstr osn_user_create_link(int flags);
    // The outputs stay untouched unless the answer is true.
    bool osn_user_data_healthy(unsigned* score, unsigned* full);
    // Owned, 64 bytes: the user's "KVS4" private key.
    osn_cdata osn_user_kvs4_sk();

    bool osn_social_view_open(const osn_cstr* passcode);
    void osn_social_view_close();
    int osn_social_view_get();
    bool osn_social_view_delete(const osn_cstr* passcode);
    // Views are not made through this call: always -1.
    int osn_social_view_create(const osn_cstr* passcode, bool flag);
    int osn_social_view_mastermode(bool on);
    // View -3 is the current view; the list is owned.
    osn_contact_list osn_social_view_populate(osn_view view);
    void osn_social_view_bind(osn_view view, osn_contact contact);
    void osn_social_view_unbind(osn_view view, osn_contact contact);
    bool osn_social_view_has(osn_view view, osn_contact contact);

    // Account migration (answers of an idle service until the node holds one). Owned texts and
    // bytes are released with osn_free; the account name is the service's and stays its own.
    osn_cstr osn_migrate_start_on_new_device();
    bool osn_migrate_start_on_new_device_with_mnemonic(const osn_cstr* words);
    bool osn_migrate_start_on_old_device(const osn_cstr* link);
    bool osn_migrate_confirm_on_old_device(const osn_cstr* passcode);
    int osn_migrate_get_progress();
    int osn_migrate_get_state();
    bool osn_migrate_is_login();
    osn_cstr osn_migrate_account_name_on_new_device();
    osn_cdata osn_migrate_account_avatar_on_new_device(const osn_async_data_fetch* fetch);
    void osn_migrate_stop();
    bool osn_migrate_reset_passcode(const osn_cstr* passcode, osn_view view);
    bool osn_migrate_reborn(const osn_cstr* passcode);

    // The user's devices (none until the node holds the device service); refused with nobody
    // signed in.
    osn_device_list osn_device_remote_login_populate();
    bool osn_device_remote_login_state(const jxq::DhtAddress* device, osn_device_info* out);
    void osn_device_remote_login_archive(const jxq::DhtAddress* device);
    void osn_device_remote_logout(const jxq::DhtAddress* device);
    int osn_device_remote_online_count();

    // Works without a node: up to max words of the recovery list that complete the prefix, as
    // texts into the list; their number. A null prefix gives 0.
    int osn_sys_mnemonic_autocomplete(const osn_cstr* prefix, osn_cstr* out, unsigned max);
}
