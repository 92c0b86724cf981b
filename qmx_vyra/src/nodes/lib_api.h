#pragma once
// The social library's C interface: the types through which the web layer drives the node. The
// enumerations carry the name tables that rt::EnumStringify prints them with; values without an
// entry print as numbers.
#include "Nubo/core/rt/enum_stringify.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>

// Device kinds.
enum osn_device_model : uint8_t
{
    osne_device_unknown = 0,
    osne_device_windows_desktop = 10,
    osne_device_windows_laptop = 11,
    osne_device_linux_desktop = 20,
    osne_device_linux_laptop = 21,
    osne_device_mac = 30,
    osne_device_macbook = 31,
    osne_device_ios = 50,
    osne_device_ios_iphone = 51,
    osne_device_ios_ipad = 52,
    osne_device_android = 60,
    osne_device_android_phone = 61,
    osne_device_android_tablet = 62,
};

// Languages of the built-in texts: 0 English, 1 Russian; any other reads the English texts.
typedef uint8_t osn_locale;
// 0 unset, 1 female, 2 male, 3 other (4 to 127 read as 3); negative values have no name.
typedef int8_t osn_gender;
// A place: 0 none, 1 to 27 the system places, 28 to 31 reserved, 32 to 32765 the cities.
typedef uint16_t osn_geolocation;

// A point on Earth in degrees.
struct osn_coordinate
{
    float latitude;
    float longitude;
};

// Node-to-UI events.
enum osn_event : uint32_t
{
    osne_event_null = 0,
    osne_event_network_changed = 1,
    osne_event_user_login = 2,
    osne_event_user_logout = 3,
    osne_event_social_view_switched = 4,
    osne_event_continuous_notification = 5,
    osne_event_social_view_removed = 6,
    osne_event_social_view_modified = 7,
    osne_event_version_changed = 8,
    osne_event_my_contacts_sync = 9,
    osne_event_my_passcode_sync = 10,
    osne_event_my_device_state_changed = 11,
    osne_event_my_device_remote_logout = 12,
    osne_event_contact_profile_changed = 13,
    osne_event_contact_avatar_changed = 14,
    osne_event_message_preparing = 15,
    osne_event_message_prepared = 16,
    osne_event_hibernation_ready = 17,
    osne_event_critical_upgrade = 18,
    osne_event_cloud_upload_succeed = 19,
    osne_event_global_swarm_changed = 20,
    osne_event_prepare_progress_notify = 21,
};

// The decoded message record; the message family defines it.
struct osn_message;

// The node's callbacks. The event's parameter is valid only during the call; the message record
// likewise.
typedef void (*osn_event_callback)(void* context, osn_event event, const void* param);
typedef void (*osn_message_callback)(void* context, osn_contact sender, const osn_message* message);

// The calls every later family builds on. Each answers its not-started value (false, 0, null or an
// empty text) while the node is not started.
extern "C"
{
    // Blocks from the 32-byte-aligned allocator; every buffer a call hands out for keeping is one,
    // released once with osn_free. osn_free(nullptr) does nothing.
    void* osn_alloc(uint32_t size);
    void osn_free(void* block);

    // Allowed before osn_init; the node delivers its events through it.
    void osn_set_event_callback(osn_event_callback callback, void* context);
    // Only on a started node; ignored otherwise. osn_term clears it.
    void osn_set_message_callback(osn_message_callback callback, void* context);

    // Starts the network core and the node once per process. Null cache or resource directories
    // mean the data directory, a null download directory the cache directory. `service` postpones
    // the data services until osn_init_datasync.
    bool osn_init(const osn_cstr* data_dir, const osn_cstr* cache_dir, const osn_cstr* resource_dir,
                  const osn_cstr* download_dir, bool service);
    void osn_term();
    void osn_init_datasync();

    // Before osn_init: the global swarm as 40 hexadecimal digits, instead of the default one.
    void osn_set_global_swarm_address(const osn_cstr* address);
    bool osn_use_default_global_swarm();

    // The node's current place; 0 while the node is not started.
    osn_geolocation osn_location_current();
    // The ten nearest cities to the point; for a null point the fixed list of system places.
    void osn_location_nearby(const osn_coordinate* point, osn_geolocation out[10]);
    osn_coordinate osn_location_coordinate(osn_geolocation location);
    // The two-letter code of the place's country; empty for none.
    osn_cstr osn_location_country_code(osn_geolocation location);
}

namespace osn::_details
{
inline constexpr rt::_details::EnumName<osn_device_model> DEVICE_MODEL_NAMES[] = {
    {osne_device_unknown, "osne_device_unknown"},
    {osne_device_windows_desktop, "osne_device_windows_desktop"},
    {osne_device_windows_laptop, "osne_device_windows_laptop"},
    {osne_device_linux_desktop, "osne_device_linux_desktop"},
    {osne_device_linux_laptop, "osne_device_linux_laptop"},
    {osne_device_mac, "osne_device_mac"},
    {osne_device_macbook, "osne_device_macbook"},
    {osne_device_ios, "osne_device_ios"},
    {osne_device_ios_iphone, "osne_device_ios_iphone"},
    {osne_device_ios_ipad, "osne_device_ios_ipad"},
    {osne_device_android, "osne_device_android"},
    {osne_device_android_phone, "osne_device_android_phone"},
    {osne_device_android_tablet, "osne_device_android_tablet"},
};

// The node's log names the events without 8 and 21, which it writes as numbers.
inline constexpr rt::_details::EnumName<osn_event> EVENT_NAMES[] = {
    {osne_event_null, "osne_event_null"},
    {osne_event_network_changed, "osne_event_network_changed"},
    {osne_event_user_login, "osne_event_user_login"},
    {osne_event_user_logout, "osne_event_user_logout"},
    {osne_event_social_view_switched, "osne_event_social_view_switched"},
    {osne_event_continuous_notification, "osne_event_continuous_notification"},
    {osne_event_social_view_removed, "osne_event_social_view_removed"},
    {osne_event_social_view_modified, "osne_event_social_view_modified"},
    {osne_event_my_contacts_sync, "osne_event_my_contacts_sync"},
    {osne_event_my_passcode_sync, "osne_event_my_passcode_sync"},
    {osne_event_my_device_state_changed, "osne_event_my_device_state_changed"},
    {osne_event_my_device_remote_logout, "osne_event_my_device_remote_logout"},
    {osne_event_contact_profile_changed, "osne_event_contact_profile_changed"},
    {osne_event_contact_avatar_changed, "osne_event_contact_avatar_changed"},
    {osne_event_message_preparing, "osne_event_message_preparing"},
    {osne_event_message_prepared, "osne_event_message_prepared"},
    {osne_event_hibernation_ready, "osne_event_hibernation_ready"},
    {osne_event_critical_upgrade, "osne_event_critical_upgrade"},
    {osne_event_cloud_upload_succeed, "osne_event_cloud_upload_succeed"},
    {osne_event_global_swarm_changed, "osne_event_global_swarm_changed"},
};
} // namespace osn::_details

template <>
struct rt::_details::_EnumStringify<osn_device_model>
    : rt::_details::EnumNameTable<osn_device_model, osn::_details::DEVICE_MODEL_NAMES>
{
};
template <>
struct rt::_details::_EnumStringify<osn_event>
    : rt::_details::EnumNameTable<osn_event, osn::_details::EVENT_NAMES>
{
};
