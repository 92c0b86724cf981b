#pragma once
// The C interface's contact types: handles, social views and flags, and the information record of
// a contact that the interface hands out as a pointer into the contact's own record. Every record
// is packed and little-endian.
#include <cstdint>

// A contact: 0 the user, 1 the system-alert account, 2 the system community, 15 the partner
// community, 17 the dev-team account, 17 and above every other record; negative handles name no
// record (-3 is the anonymous connect-link anchor in the book).
using osn_contact = int32_t;
// A social view 0 to 63, or -2 for every view.
using osn_view = int16_t;
// The low byte is the profile's published "flag"; the high byte holds flags of this device only.
using osn_social_flag = uint16_t;
using osn_geolocation = uint16_t;
// The key of one piece of per-contact data; 1 is the book's own runtime data.
using osn_contact_data_key = uint16_t;

#pragma pack(push, 1)
struct osn_cstr
{
    uint32_t length;
    const char* text;
};

struct osn_cdata
{
    uint32_t length;
    const uint8_t* data;
};

// A list a call hands out for keeping: the handles in one block of osn_alloc, released with
// osn_free(items); empty is 0 and null.
struct osn_contact_list
{
    uint32_t count;
    osn_contact* items;
};

struct osn_contact_info
{
    osn_cstr address; // 32 bytes
    osn_cstr name;    // 0 to 64 bytes, not NUL-terminated
    osn_cstr display_name;
    int8_t gender;
    osn_geolocation location;
    uint16_t relationship; // jxq::MrcContactRelationship
    osn_social_flag social_flag;
};
#pragma pack(pop)
