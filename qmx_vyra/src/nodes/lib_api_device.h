#pragma once
// The C interface's record of one of the user's devices, as the device service fills it, and the
// list the device calls hand out. Packed and little-endian.
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>

#pragma pack(push, 1)
struct osn_device_info
{
    uint8_t device_id[20];
    uint8_t state;        // 0 offline, 1 online, 2 online but signed out, 3 archived, 100 this device
    int64_t last_seen;    // ms
    int64_t sign_in_time; // ms
    uint8_t version_major;
    uint8_t version_minor;
    uint16_t version_build;
    osn_geolocation location;
    uint8_t locale;
    uint8_t model;
    char host_name[64];
    char user_name[64];
};
static_assert(sizeof(osn_device_info) == 173);

// A list a call hands out for keeping: the elements in one block of osn_alloc, released with
// osn_free(items); empty is 0 and null.
struct osn_device_list
{
    uint32_t count;
    osn_device_info* items;
};
#pragma pack(pop)
