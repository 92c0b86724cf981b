/*
 * Checks, fills and searches the member lists of tiny-group control messages, and lays out the
 * bytes that leave and dismiss signatures cover. A list is used in place over the caller's bytes:
 * Read tests a received buffer before casting it, and Compose writes one from contact profiles
 * into the room it is given. Both take the expected length from SizeOf, so the count byte and the
 * buffer length have to agree.
 */
#include "qmx_net/src/mrc/mrc_group_control_msgs.h"

#include <algorithm>
#include <cstring>

namespace jxq::control_msgs
{
namespace
{
PublicKey _Key(const uint8_t bytes[32])
{
    PublicKey key;
    std::memcpy(key.Bytes, bytes, key.LEN);
    return key;
}
} // namespace

PublicKey MrcTinyGroupMember::GetKey() const { return _Key(Key); }
PublicKey MrcTinyGroupMember::GetDataKey() const { return _Key(DataKey); }

const MrcTinyGroupMemberList* MrcTinyGroupMemberList::Read(const uint8_t* data, uint32_t length)
{
    // The order matters: data[0] is read only once there is a byte to read. The length must match
    // exactly, so a count of 2 needs 1 + 2 x 64 = 129 bytes.
    if(!data || length < 1 || data[0] > MRC_GROUP_MEMBERS_MAX || length != SizeOf(data[0]))
        return nullptr;
    return reinterpret_cast<const MrcTinyGroupMemberList*>(data);
}

bool MrcTinyGroupMemberList::Compose(MrcContactsRepository& repository, uint32_t room,
                                     const uint64_t* contacts, uint32_t count)
{
    if(count > MRC_GROUP_MEMBERS_MAX || room < SizeOf(count))
        return false;
    Count = uint8_t(count);
    auto* out = reinterpret_cast<MrcTinyGroupMember*>(reinterpret_cast<uint8_t*>(this) + 1);
    for(uint32_t i = 0; i < count; i++)
    {
        MrcContactProfile profile;
        if(!repository.GetProfile(contacts[i], profile) || !profile.Key)
            return false;
        std::memcpy(out[i].Key, profile.Key->Bytes, 32);
        // A missing data key does not fail the list: the field goes out as 32 zeros.
        if(profile.DataKey)
            std::memcpy(out[i].DataKey, profile.DataKey->Bytes, 32);
        else
            std::memset(out[i].DataKey, 0, 32);
    }
    return true;
}

bool MrcTinyGroupMemberList::Has(const PublicKey& key) const
{
    const MrcTinyGroupMember* m = Members();
    return std::any_of(m, m + Count,
                       [&key](const MrcTinyGroupMember& x)
                       { return std::memcmp(x.Key, key.Bytes, key.LEN) == 0; });
}

MrcGroupControlSigning::MrcGroupControlSigning(const PublicKey& group_key,
                                               const uint8_t group_id[MRC_GROUP_ID_SIZE], NetTimestamp time,
                                               const rt::String_Ref& text)
{
    // Longer text is cut to 7 bytes so that it fits _bytes. It starts at 54, after 32 key, 16 id
    // and 6 time bytes; "leave" gives a size of 59.
    const uint32_t n = std::min<uint32_t>(uint32_t(text.GetLength()), TEXT_MAX);
    std::memcpy(_bytes, group_key.Bytes, group_key.LEN);
    std::memcpy(_bytes + 32, group_id, MRC_GROUP_ID_SIZE);
    std::memcpy(_bytes + 48, &time, sizeof(time));
    std::memcpy(_bytes + 54, text.Begin(), n);
    _size = 54 + n;
}
} // namespace jxq::control_msgs
