/*
 * Tells for a data key which profile member holds it, whether that member is a text, and which
 * slot holds a raw record, using one constant table for the members and a switch for the records.
 */
#include "qmx_vyra/src/base/community_data_keys.h"

namespace osn::_details
{
namespace
{
struct NamedKey
{
    osn_community_data_key key;
    const char* name;
    bool text;
};
constexpr NamedKey NAMED_KEYS[] = {
    {COMMUNITY_DATA_NAME, "name", true},
    {COMMUNITY_DATA_DESCRIPTION, "description", true},
    {COMMUNITY_DATA_ANNOUNCEMENT, "announcement", true},
    {COMMUNITY_DATA_MSG_TTL, "msg_ttl", false},
    {COMMUNITY_DATA_HVS_MAX_SIZE, "hvs_max_size", false},
    {COMMUNITY_DATA_CREATE_TIMESTAMP, "create_timestamp", false},
    {COMMUNITY_DATA_CREATE_TIMEZONE, "create_timezone", false},
    {COMMUNITY_DATA_BANNED_LIST, "banned_list", true},
};

// Null for a key outside the table, which the name and type lookups turn into an empty name and
// false.
const NamedKey* Find(osn_community_data_key key)
{
    for(const NamedKey& named : NAMED_KEYS)
        if(named.key == key)
            return &named;
    return nullptr;
}
} // namespace

rt::String_Ref _GetNameByCommunityDataKey(osn_community_data_key key)
{
    const NamedKey* named = Find(key);
    return named ? rt::String_Ref(named->name) : rt::String_Ref();
}

bool _IsStringDataType(osn_community_data_key key)
{
    const NamedKey* named = Find(key);
    return named && named->text;
}

// The two raw records are not in NAMED_KEYS, so a key with a slot here has an empty name and is no
// string type.
uint32_t _GetTagByCommunityDataKey(osn_community_data_key key)
{
    switch(key)
    {
    case COMMUNITY_DATA_AVATAR: return COMMUNITY_SLOT_AVATAR;
    case COMMUNITY_DATA_WALLPAPER: return COMMUNITY_SLOT_WALLPAPER;
    default: return 0;
    }
}
} // namespace osn::_details
