#pragma once
// A community's flags and data keys. The flags live as "community_flag" in the community's
// public profile (slot 1), not in its record. Data keys 4097 to 4105 name members of that
// profile (texts kept as escaped JSON strings, numbers as signed 64-bit decimals handed over as
// 8 little-endian bytes); 8193 and 8194 name the raw avatar and wallpaper records of slots 2 and 3.
// Threads: the table is constant; every function is re-entrant.
// On failure: keys outside the table answer an empty name, false and slot 0.
#include "Nubo/core/rt/string.h"

#include <cstdint>

using osn_community_flag = uint16_t;
using osn_community_data_key = uint16_t;

namespace osn
{
enum : osn_community_flag
{
    COMMUNITY_FLAG_DISSOLVED = 0x0001,
    COMMUNITY_FLAG_PUBLIC = 0x0002,
    COMMUNITY_FLAG_LINKABLE = 0x0004,
    COMMUNITY_FLAG_FEED = 0x0010,
    COMMUNITY_FLAG_NSFW = 0x0020,
    COMMUNITY_FLAG_ALL = 0xFFFF, // every bit, in GetCommunityFlag and SetCommunityFlag
};

enum : osn_community_data_key
{
    COMMUNITY_DATA_NAME = 4098,
    COMMUNITY_DATA_DESCRIPTION = 4099,
    COMMUNITY_DATA_ANNOUNCEMENT = 4100,
    COMMUNITY_DATA_MSG_TTL = 4101,
    COMMUNITY_DATA_HVS_MAX_SIZE = 4102,
    COMMUNITY_DATA_CREATE_TIMESTAMP = 4103,
    COMMUNITY_DATA_CREATE_TIMEZONE = 4104,
    COMMUNITY_DATA_BANNED_LIST = 4105,
    COMMUNITY_DATA_AVATAR = 8193,
    COMMUNITY_DATA_WALLPAPER = 8194,
};

// The community's public records.
enum : uint32_t
{
    COMMUNITY_SLOT_PROFILE = 1,
    COMMUNITY_SLOT_AVATAR = 2,
    COMMUNITY_SLOT_WALLPAPER = 3,
};

namespace _details
{
// The profile member of a key; empty outside the table.
rt::String_Ref _GetNameByCommunityDataKey(osn_community_data_key key);
// 4098, 4099, 4100 and 4105.
bool _IsStringDataType(osn_community_data_key key);
// 2 for 8193, 3 for 8194, else 0.
uint32_t _GetTagByCommunityDataKey(osn_community_data_key key);
} // namespace _details
} // namespace osn
