#pragma once
// The C calls over the signed-in user's contacts, greetings, communities, groups, block list and
// calls, and the system helpers that need no node (the downloads are lib_api_downloads.h). Each is a thin
// shell on one operation (contact_operations.h, the contact book, the preferences, the apps, the file
// service): it answers its not-started value while the node is not started or a sign-out holds the
// fence (lib_api_wrapper.h), and otherwise the operation's answer unchanged. Texts and bytes
// handed out are osn_alloc blocks released with osn_free; the contact records are the book's own.
// Required pointers (names, greetings, hashes) are not checked for null.
//
// Threads: any; the modules lock for themselves.
// On failure: as each call's not-started answer, unless its comment says otherwise.
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/nodes/greeting_records.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>

struct osn_async_data_fetch;

#pragma pack(push, 1)
struct osn_address
{
    uint8_t bytes[32];
};
#pragma pack(pop)

extern "C"
{
    // Contacts. Handle 15 is the partner chat's built-in record; null otherwise for a record that is
    // no contact.
    const osn_contact_info* osn_contact_get(osn_contact contact, uint32_t* count);
    // Writes -1 to out once admitted, then the contact's handle when the address names one.
    const osn_contact_info* osn_contact_by_address(const osn_address* address, osn_contact* out);
    osn_contact_list osn_contact_populate(uint8_t type);
    osn_cstr osn_contact_open_address(osn_contact contact);
    osn_cstr osn_contact_profile(osn_contact contact, const osn_async_data_fetch* fetch);
    osn_cdata osn_contact_avatar(osn_contact contact, const osn_async_data_fetch* fetch);
    bool osn_contact_set_display_name(osn_contact contact, const osn_cstr* name);
    // Key 1 is the book's own and answers 0.
    int32_t osn_contact_set_data(osn_contact contact, osn_contact_data_key key, const osn_cdata* value);
    osn_cdata osn_contact_get_data(osn_contact contact, osn_contact_data_key key);
    int32_t osn_contact_get_flag(osn_contact contact, osn_social_flag mask);
    bool osn_contact_set_flag(osn_contact contact, osn_social_flag flag, bool on);
    // Handles 15 and below answer false.
    bool osn_contact_remove(osn_contact contact, bool erase);
    int32_t osn_contact_add_bylink(const osn_cstr* link, const osn_cstr* text);
    int32_t osn_contact_add_bygreeting(const osn_greeting* greeting);
    int32_t osn_contact_add_by_openaddress(const osn_cstr* address, const osn_cstr* text);
    int32_t osn_contact_add_incommunity(osn_contact community, const osn_greeting* greeting,
                                        const osn_cstr* text);
    int32_t osn_contact_add_ingroup(osn_contact group, osn_contact member, const osn_cstr* text);
    // Retired: -1.
    int32_t osn_contact_add_byaddress(...);

    // Greetings and links. The record is written only on success.
    bool osn_greeting_bylink(const osn_cstr* text, osn_greeting* out, int64_t* expiry_ms);
    osn_cstr osn_greeting_profile(const osn_greeting* greeting, const osn_async_data_fetch* fetch);
    osn_cdata osn_greeting_avatar(const osn_greeting* greeting, const osn_async_data_fetch* fetch);
    osn_cdata osn_greeting_wallpaper(const osn_greeting* greeting, const osn_async_data_fetch* fetch);
    // Works without the node.
    osn_qrlink_type osn_link_get_type(const osn_cstr* text);
    osn_cdata osn_community_list_by_contact(osn_contact contact, const osn_async_data_fetch* fetch);
    osn_cdata osn_community_list_by_greeting(const osn_greeting* greeting, const osn_async_data_fetch* fetch);

    // Communities.
    int32_t osn_community_create(const osn_cstr* name, bool is_public, bool linkable, bool freely_editable,
                                 bool feed, bool not_safe);
    osn_cstr osn_community_create_link(osn_contact community);
    int32_t osn_community_add_bylink(const osn_cstr* link);
    bool osn_community_load(osn_contact community, bool join);
    int32_t osn_community_state(osn_contact community);
    bool osn_community_leave(osn_contact community, bool flag);
    osn_cstr osn_community_acl_refresh(const osn_cstr* request);
    int32_t osn_community_set_data(osn_contact community, uint16_t key, const osn_cdata* value);
    osn_cdata osn_community_get_data(osn_contact community, uint16_t key, const osn_async_data_fetch* fetch);
    int32_t osn_community_set_number(osn_contact community, uint16_t key, uint64_t value);
    // 0 as well for a value shorter than 8 bytes.
    uint64_t osn_community_get_number(osn_contact community, uint16_t key);
    uint16_t osn_community_get_flag(osn_contact community, uint16_t flag);
    uint16_t osn_community_set_flag(osn_contact community, uint16_t flag, bool on);
    osn_cstr osn_community_get_speaker(osn_contact community);

    // Addresses and the block list.
    bool osn_address_is_hidden_deprecated(const osn_address* address);
    bool osn_community_is_hidden_deprecated(const osn_address* address);
    int32_t osn_address_unhide_deprecated(const osn_address* address);
    bool osn_address_resolve_deprecated(const osn_cstr* text, osn_address* out);
    osn_cstr osn_blocklist_control(const osn_cstr* command);
    // Retired: 0.
    int32_t osn_community_hide_deprecated(...);
    int32_t osn_address_hide_deprecated(...);

    // Groups.
    int32_t osn_group_create_tinygroup(const osn_contact* members, uint32_t count);
    int32_t osn_group_set_profile(osn_contact group, const osn_cstr* profile);
    int32_t osn_group_participants(osn_contact group, osn_contact* out, uint32_t capacity);
    int32_t osn_group_member_add(osn_contact group, const osn_contact* members, uint32_t count);
    int32_t osn_group_member_remove(osn_contact group, const osn_contact* members, uint32_t count);
    int32_t osn_group_leave(osn_contact group, bool flag);

    // Calls.
    int32_t osn_webrtc_offer(osn_contact contact, osn_cstr sdp, int32_t countdown);
    int32_t osn_webrtc_answer(osn_contact contact, osn_cstr sdp);
    int32_t osn_webrtc_reject(osn_contact contact);
    int32_t osn_webrtc_start(osn_contact contact);
    int32_t osn_webrtc_close(osn_contact contact);
    int32_t osn_webrtc_clean(osn_contact contact);
    uint32_t osn_webrtc_get_state(osn_contact contact);
    osn_cstr osn_webrtc_get_spd(osn_contact contact, int32_t which);
    // Retired: 0.
    int32_t osn_webrtc_candidates(...);

    // The system helpers; they work without the node. The size text of n ("1.50 k"), NUL-terminated:
    // its length, or -1, writing nothing, when it would not fit with its terminator.
    int32_t osn_sys_format_large_number(uint64_t n, char* out, uint32_t capacity);
    // The key (32 bytes) and signature (64 bytes) as hexadecimal, Crockford Base32 or Base64
    // texts; whether the Ed25519 signature of the message verifies.
    bool osn_sys_verify(const osn_cstr* message, const osn_cstr* public_key, const osn_cstr* signature);
    // Retired: empty.
    osn_cstr jrpc_address_resolve(...);
    osn_cstr jrpc_address_discard(...);
    osn_cstr jrpc_address_undiscard(...);
}
