/*
 * Applies the group description and control action carried by a message to the stored group, and
 * creates the group when it is not known yet. UpdateFromMessage loads the stored members, admits
 * the sender, brings profile and membership up to date and then runs the action;
 * OnCreatedElsewhere handles a group made on another device of the user. The steps share _group,
 * _group_id, _stored and _members, so the stored state must be loaded before a step searches or
 * changes it. Membership changes are written to the repository before contacts are flagged or
 * unflagged, and control content is finally replaced by plain keys or by nothing.
 */
#include "qmx_net/src/mrc/mrc_tiny_group_control.h"

#include <algorithm>
#include <cstring>

namespace jxq
{
namespace
{
using Info = MrcAttachmentTinyGroupInfo;
using control_msgs::MrcGroupControlSigning;
using control_msgs::MrcGroupCreated;
using control_msgs::MrcTinyGroupMember;
using control_msgs::MrcTinyGroupMemberList;

// An owner index of NO_OWNER means that no listed member is the owner; the index adjustments below
// leave it alone.
constexpr uint8_t NO_OWNER = 255, NO_GENDER = 255;
constexpr uint8_t CONTENT_EMPTY = 0, CONTENT_KEYS = 1;
constexpr uint32_t GROUP_NAME_MAX = 64, GROUP_NAME_SIDE = 29;

PublicKey _KeyAt(const uint8_t* bytes)
{
    PublicKey key;
    std::memcpy(key.Bytes, bytes, key.LEN);
    return key;
}

// The description's group name and, when it holds every name, the members' names; empty where
// absent.
void _Names(const Info& info, rt::String_Ref& group, rt::String_Ref* members)
{
    group = rt::String_Ref();
    const Info::MemberList* list = info.GetMemberList();
    const uint32_t count = list ? list->Count : 0;
    for(uint32_t i = 0; i < count; i++)
        members[i] = rt::String_Ref();
    const Info::AllNames* names = info.GetNames();
    if(!names)
        return;
    if(list && (info.Fields & Info::ALL_NAMES))
        names->Disassemble(group, members, count);
    else
        names->Disassemble(group, nullptr, 0);
}

bool _IsContinuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }
} // namespace

// Names of up to 64 bytes stay whole. A longer one keeps at most 29 bytes from each end around a
// 5-byte gap mark: 100 bytes become 29 + 5 + 29 = 63.
rt::String MrcTinyGroupControl::JoinGroupName(const rt::String_Ref* names, uint32_t count)
{
    rt::String joined;
    for(uint32_t i = 0; i < count; i++)
    {
        if(i)
            joined += ",";
        joined += names[i];
    }
    const uint32_t length = uint32_t(joined.GetLength());
    if(length <= GROUP_NAME_MAX)
        return joined;
    const char* s = joined.Begin();
    uint32_t head = GROUP_NAME_SIDE, tail = length - GROUP_NAME_SIDE;
    // s[head] is the first byte cut off. If it continues a UTF-8 character, the cut moves back to
    // that character's first byte, so a character at bytes 28 to 30 is dropped whole and head
    // becomes 28.
    while(head && _IsContinuation(s[head]))
        head--;
    // The tail moves the other way, past the rest of a split character, so both adjustments can
    // only shorten the result.
    while(tail < length && _IsContinuation(s[tail]))
        tail++;
    rt::String shortened;
    shortened += rt::String_Ref(s, head);
    shortened += rt::String_Ref(" ... ");
    shortened += rt::String_Ref(s + tail, length - tail);
    return shortened;
}

// Leaves out untouched when it answers false, so callers must test the result before using the
// key.
bool MrcTinyGroupControl::_MyKey(PublicKey& out) const
{
    const PublicKey* mine = _repository.GetPublicKey(_repository.GetMyself());
    if(mine)
        out = *mine;
    return mine != nullptr;
}

// For the user's own messages the peer is not the sender, so the user's own key is taken instead.
bool MrcTinyGroupControl::_SenderKey(PublicKey& out) const
{
    if(_message.IsSentByMyself())
        return _MyKey(out);
    const PublicKey* theirs = _repository.GetPublicKey(_message.GetPeer());
    if(theirs)
        out = *theirs;
    return theirs != nullptr;
}

// Replaces _stored and _members with what the repository holds. A group that cannot be read ends
// up with no members, and the data keys are left blank because the member query does not supply
// them.
void MrcTinyGroupControl::_LoadStored()
{
    _stored = MrcGroupInfo();
    MrcGroupMember members[MRC_GROUP_MEMBERS_MAX];
    const uint32_t n = _repository.GetGroupInfo(_group, _stored)
                           ? _repository.GetGroupMembers(_group, members, MRC_GROUP_MEMBERS_MAX)
                           : 0;
    for(uint32_t i = 0; i < n; i++)
        _members[i] = {*members[i].Key, PublicKey{}, members[i].JoinTime};
    _stored.MemberCount = uint8_t(n);
    _stored.GroupId = _group_id;
}

// The result is a position in _members, so it can be compared directly with _stored.OwnerIndex; -1
// means not a member.
int32_t MrcTinyGroupControl::_StoredIndex(const PublicKey& key) const
{
    for(uint32_t i = 0; i < _stored.MemberCount; i++)
        if(_members[i].key == key)
            return int32_t(i);
    return -1;
}

bool MrcTinyGroupControl::_StoreMembership()
{
    MrcGroupMember members[MRC_GROUP_MEMBERS_MAX];
    const uint32_t count = std::min<uint32_t>(_stored.MemberCount, MRC_GROUP_MEMBERS_MAX);
    for(uint32_t i = 0; i < count; i++)
        members[i] = {&_members[i].key, _members[i].join_time};
    // The repository answers with the group's id, which is taken over for the calls that follow.
    // Zero means failure and leaves the old id in place.
    const uint64_t group = _repository.SetGroupMembership(_group, _stored, members, _Time());
    if(group)
        _group = group;
    return group != 0;
}

// The names run parallel to the members. Passing null stands for a row of empty names, and count
// must not exceed MRC_GROUP_MEMBERS_MAX.
bool MrcTinyGroupControl::_Flag(const Member* members, uint32_t count, const rt::String_Ref* names)
{
    MrcGroupMember flagged[MRC_GROUP_MEMBERS_MAX];
    PublicKey data_keys[MRC_GROUP_MEMBERS_MAX];
    rt::String_Ref none[MRC_GROUP_MEMBERS_MAX];
    for(uint32_t i = 0; i < count; i++)
        flagged[i] = {&members[i].key, members[i].join_time}, data_keys[i] = members[i].data_key;
    return _repository.SetGroupCoJoinContacts(_group, flagged, data_keys, names ? names : none, count);
}

void MrcTinyGroupControl::_Unflag(const Member* members, uint32_t count)
{
    uint64_t contacts[MRC_GROUP_MEMBERS_MAX];
    uint32_t n = 0;
    for(uint32_t i = 0; i < count; i++)
    {
        const uint64_t contact = _repository.GetContact(members[i].key);
        // Members without a contact, the user and contacts of another type are passed over, since
        // only user contacts are unflagged.
        if(contact && !_repository.IsMyself(contact) && _repository.GetType(contact) == MRC_CONTACT_USER)
            contacts[n++] = contact;
    }
    if(n)
        _repository.UnsetGroupCoJoinContacts(_group, contacts, n);
}

// Returns false when the message has no description or a step refuses it; the message is then not
// assigned to a group.
bool MrcTinyGroupControl::UpdateFromMessage()
{
    _info = _message.GetTinyGroupInfo();
    if(!_info)
        return false;
    std::memcpy(_group_id, _info->GroupId, MRC_GROUP_ID_SIZE);
    _group = _repository.GetGroup(_group_id);
    if(!_group)
    {
        if(!_CreateFromInfo())
            return false;
    }
    else
    {
        // Must come before _Admit, which looks for the sender among the loaded members.
        _LoadStored();
        if(!_Admit())
            return false;
        _UpdateProfile();
        const Info::MemberList* list = _info->GetMemberList();
        const uint16_t action = _Action();
        const bool control = action >= MRC_GROUP_CREATED && action <= MRC_GROUP_CONTROL_LAST;
        // An ordinary message with no list, or with the list version already stored, needs no
        // membership work and is assigned at once.
        if(!control && (!list || list->Version == _stored.Version))
        {
            _message.SetTinyGroup(_group);
            return true;
        }
        _context.Contact = _group;
        // Only a newer list with a valid owner index replaces the stored one; an older list is
        // ignored and the action still runs. Syncing first means that the action works on the
        // newer membership.
        if(list && list->Version > _stored.Version && list->OwnerIndex < list->Count && !_SyncMembership())
            return false;
    }
    if(!_HandleAction())
        return false;
    // Assigned last because storing a profile or membership may have given _group another value.
    _message.SetTinyGroup(_group);
    return true;
}

bool MrcTinyGroupControl::_CreateFromInfo()
{
    const Info::MemberList* list = _info->GetMemberList();
    PublicKey sender;
    // Everything is checked before the repository is touched. The count limit also keeps the fixed
    // arrays below from overflowing.
    if(!list || list->Count > MRC_GROUP_MEMBERS_MAX || list->OwnerIndex >= list->Count || !_SenderKey(sender))
        return false;
    const Info::Member* described = _info->GetMembers();
    PublicKey keys[MRC_GROUP_MEMBERS_MAX], data_keys[MRC_GROUP_MEMBERS_MAX];
    bool sender_listed = false;
    for(uint32_t i = 0; i < list->Count; i++)
    {
        _members[i] = {_KeyAt(described[i].Key), _KeyAt(described[i].DataKey), described[i].JoinTime};
        keys[i] = _members[i].key, data_keys[i] = _members[i].data_key;
        sender_listed |= keys[i] == sender;
    }
    // Anyone can seal a description to the user: only a member may bring a group in.
    if(!sender_listed)
        return false;
    rt::String_Ref group_name, names[MRC_GROUP_MEMBERS_MAX];
    _Names(*_info, group_name, names);
    const PublicKey group_key = _KeyAt(list->GroupKey);
    MrcContactProfile profile;
    profile.Name = group_name.Begin(), profile.NameLength = uint32_t(group_name.GetLength());
    profile.Gender = NO_GENDER, profile.Geolocation = _info->Geolocation;
    profile.SocialPreference = _info->SocialPreference, profile.Key = &group_key;
    MrcGroupInfo info;
    info.MemberCount = list->Count, info.OwnerIndex = list->OwnerIndex, info.Version = list->Version;
    info.GroupId = _group_id;
    // No seed is passed, unlike in _CreateFromDevice, because the description supplies only the
    // group's public key.
    _group = _repository.CreateGroup(profile, info, keys, data_keys, _Time(), nullptr);
    if(!_group)
        return false;
    _context.Contact = _group;
    _LoadStored();
    // The members become known through the group at once, as a later membership change would
    // make them, so that their messages to the group open.
    return _Flag(_members, _stored.MemberCount, (_info->Fields & Info::ALL_NAMES) ? names : nullptr);
}

// Decides by the user's relationship to the group and by the members stored before this message. A
// description therefore cannot make its own sender a member first.
bool MrcTinyGroupControl::_Admit()
{
    PublicKey sender;
    if(!_SenderKey(sender))
        return false;
    switch(_repository.GetRelationship(_group))
    {
    case MRC_RELATION_GROUP_LEFT:
    case MRC_RELATION_GROUP_REMOVED:
    case MRC_RELATION_GROUP_AS_LEFT:
    {
        // Back in only when a stored member adds the user again.
        const MrcTinyGroupMemberList* list =
            MrcTinyGroupMemberList::Read(_message.GetContentData(), _message.GetContentLength());
        PublicKey me;
        // All four conditions must hold: the action adds members, its list can be read, the list
        // names the user, and the sender is a stored member.
        if(_Action() != MRC_GROUP_ADD_MEMBERS || !list || !_MyKey(me) || !list->Has(me) ||
           _StoredIndex(sender) < 0)
            return false;
        _repository.SetRelationship(_group, MRC_RELATION_GROUP_MEMBER);
        return true;
    }
    case MRC_RELATION_GROUP_MEMBER:
    case MRC_RELATION_GROUP_KEYS: return _StoredIndex(sender) >= 0;
    default: return false; // dismissed, or unknown
    }
}

void MrcTinyGroupControl::_UpdateProfile()
{
    // A description no newer than the stored group changes nothing, so messages arriving late do
    // not bring back old profile data.
    if(_repository.GetLastModified(_group) >= _info->LastModified.GetMs())
        return;
    MrcContactProfile profile;
    if(!_repository.GetProfile(_group, profile))
        return;
    profile.Geolocation = _info->Geolocation;
    profile.SocialPreference = _info->SocialPreference;
    // The stored name is cleared from the profile first. It stays null unless the description
    // carries the full names, while a name that is present but empty is passed as an empty string.
    profile.Name = nullptr, profile.NameLength = 0;
    const Info::AllNames* names = _info->GetNames();
    if(names && (_info->Fields & Info::MEMBER_LIST) && (_info->Fields & Info::ALL_NAMES))
    {
        rt::String_Ref name;
        names->Disassemble(name, nullptr, 0);
        profile.Name = name.Begin() ? name.Begin() : "", profile.NameLength = uint32_t(name.GetLength());
    }
    if(const uint64_t group = _repository.SetProfile(_group, profile, _Time()))
        _group = group;
}

// Replaces the stored membership with the described one. With A, B, C stored and A, C, D
// described, B is unflagged and A, C and D are flagged.
bool MrcTinyGroupControl::_SyncMembership()
{
    const Info::MemberList* list = _info->GetMemberList();
    if(list->Count > MRC_GROUP_MEMBERS_MAX)
        return false;
    const Info::Member* described = _info->GetMembers();
    Member incoming[MRC_GROUP_MEMBERS_MAX], missing[MRC_GROUP_MEMBERS_MAX];
    for(uint32_t i = 0; i < list->Count; i++)
        incoming[i] = {_KeyAt(described[i].Key), _KeyAt(described[i].DataKey), described[i].JoinTime};
    uint32_t gone = 0;
    // The members who are gone must be collected before the copy below overwrites _members.
    for(uint32_t i = 0; i < _stored.MemberCount; i++)
        if(std::none_of(incoming, incoming + list->Count,
                        [&](const Member& m) { return m.key == _members[i].key; }))
            missing[gone++] = _members[i];
    std::copy(incoming, incoming + list->Count, _members);
    _stored.MemberCount = list->Count, _stored.OwnerIndex = list->OwnerIndex, _stored.Version = list->Version;
    if(!_StoreMembership())
        return false;
    rt::String_Ref group_name, names[MRC_GROUP_MEMBERS_MAX];
    _Names(*_info, group_name, names);
    if(!_Flag(_members, _stored.MemberCount, (_info->Fields & Info::ALL_NAMES) ? names : nullptr))
        return false;
    _Unflag(missing, gone);
    return true;
}

bool MrcTinyGroupControl::_HandleAction()
{
    switch(_Action())
    {
    case MRC_GROUP_ADD_MEMBERS: return _AddMembers();
    case MRC_GROUP_REMOVE_MEMBERS: return _RemoveMembers();
    case MRC_GROUP_LEAVE: return _Leave();
    case MRC_GROUP_DISMISS: return _Dismiss();
    // Other actions need nothing beyond the sync already done, so they count as handled.
    default: return true;
    }
}

// Writes a 4-byte count followed by that many keys, so two members take 4 + 2 * PublicKey::LEN
// bytes and none leaves just the count.
void MrcTinyGroupControl::_ReplaceWithKeys(const Member* members, uint32_t count)
{
    uint8_t content[4 + PublicKey::LEN * MRC_GROUP_MEMBERS_MAX];
    std::memcpy(content, &count, 4);
    for(uint32_t i = 0; i < count; i++)
        std::memcpy(content + 4 + PublicKey::LEN * i, members[i].key.Bytes, PublicKey::LEN);
    _message.ReplaceContentPayload(content, 4 + PublicKey::LEN * count, CONTENT_KEYS);
}

bool MrcTinyGroupControl::_AddMembers()
{
    const MrcTinyGroupMemberList* list =
        MrcTinyGroupMemberList::Read(_message.GetContentData(), _message.GetContentLength());
    // The limit counts every listed entry, even members already stored, so the insertions below
    // cannot run past the end of _members.
    if(!list || _stored.MemberCount + list->Count > MRC_GROUP_MEMBERS_MAX)
        return false;
    Member listed[MRC_GROUP_MEMBERS_MAX], added[MRC_GROUP_MEMBERS_MAX];
    uint32_t n = 0;
    for(uint32_t i = 0; i < list->Count; i++)
    {
        const MrcTinyGroupMember& entry = list->Members()[i];
        const Member m = listed[i] = {entry.GetKey(), entry.GetDataKey(), _Time()};
        // The search includes members inserted earlier in this loop, so a key listed twice is
        // added once.
        if(_StoredIndex(m.key) >= 0)
            continue;
        // Inserts at the key's sorted place, which relies on _members already being in ascending
        // key order.
        const uint32_t at =
            uint32_t(std::lower_bound(_members, _members + _stored.MemberCount, m,
                                      [](const Member& x, const Member& y) { return x.key < y.key; }) -
                     _members);
        std::copy_backward(_members + at, _members + _stored.MemberCount, _members + _stored.MemberCount + 1);
        _members[at] = m;
        _stored.MemberCount++;
        // Inserting at or before the owner moves the owner one place up: with the owner at 2, an
        // insertion at 1 makes it 3.
        if(_stored.OwnerIndex != NO_OWNER && at <= _stored.OwnerIndex)
            _stored.OwnerIndex++;
        added[n++] = m;
    }
    if(n)
    {
        // The version rises once for the whole message, however many members it adds, and stays
        // the same if none is new.
        _stored.Version++;
        if(!_StoreMembership() || !_Flag(added, n, nullptr))
            return false;
    }
    // When the sync or the creation has already brought in the listed members, n is 0, and the
    // message then shows the full list instead of an empty one.
    _ReplaceWithKeys(n ? added : listed, n ? n : list->Count);
    return true;
}

bool MrcTinyGroupControl::_RemoveMembers()
{
    const Info::MemberList* list = _info->GetMemberList();
    const uint8_t* content = _message.GetContentData();
    const uint32_t length = _message.GetContentLength();
    // The content is a count byte followed by one index byte per member, so its length must be
    // exactly 1 plus that count.
    if(!list || length < 1 || length != 1u + content[0])
        return false;
    const Info::Member* described = _info->GetMembers();
    bool dropped[MRC_GROUP_MEMBERS_MAX] = {};
    for(uint32_t j = 0; j < content[0]; j++)
    {
        const uint32_t index = content[1 + j];
        if(index >= list->Count || index >= _stored.MemberCount)
            continue;
        // The index refers to the description's list, whose order may differ from the stored one,
        // so the member is found again by key.
        const int32_t at = _StoredIndex(_KeyAt(described[index].Key));
        if(at < 0)
            continue;
        // The refusal comes before any member is moved, so the stored group stays as it was.
        if(at == _stored.OwnerIndex)
            return false; // the owner holds the group's keys and cannot be removed
        // A flag per position means that an index given twice removes the member only once.
        dropped[at] = true;
    }
    PublicKey me{};
    const bool have_me = _MyKey(me);
    Member removed[MRC_GROUP_MEMBERS_MAX];
    uint32_t kept = 0, gone = 0, before_owner = 0;
    for(uint32_t i = 0; i < _stored.MemberCount; i++)
    {
        if(!dropped[i])
        {
            // Closes the gaps in place. kept never passes i, so no entry is overwritten before it
            // has been read.
            _members[kept++] = _members[i];
            continue;
        }
        removed[gone++] = _members[i];
        before_owner += i < _stored.OwnerIndex;
        if(have_me && _members[i].key == me)
            _repository.SetRelationship(_group, MRC_RELATION_GROUP_REMOVED);
    }
    if(gone)
    {
        _stored.MemberCount = uint8_t(kept);
        // The owner moves down by the number of members removed before it: an owner at 3 with 0
        // and 2 removed ends at 1.
        if(_stored.OwnerIndex != NO_OWNER)
            _stored.OwnerIndex = uint8_t(_stored.OwnerIndex - before_owner);
        _stored.Version++;
        if(!_StoreMembership())
            return false;
        _Unflag(removed, gone);
    }
    // If no index matched a stored member, the group is unchanged and the content becomes a count
    // of zero.
    _ReplaceWithKeys(removed, gone);
    return true;
}

// The signed statement binds the group key, the group id, the time and the action text, so a
// signature over "leave" does not verify for "dismiss". The length is checked first because the
// content is handed over as a whole signature.
bool MrcTinyGroupControl::_SignatureVerifies(const PublicKey& key, const char* text) const
{
    const PublicKey* group_key = _repository.GetPublicKey(_group);
    if(!group_key || _message.GetContentLength() != SIGNATURE_SIZE)
        return false;
    const MrcGroupControlSigning statement(*group_key, _group_id, _Time(), rt::String_Ref(text));
    return VerifySignature(key, statement.Data(), statement.GetSize(), _message.GetContentData());
}

bool MrcTinyGroupControl::_Leave()
{
    PublicKey sender;
    if(!_SenderKey(sender) || !_SignatureVerifies(sender, "leave"))
        return false;
    // The user's own leaving changes only the contacts' flags and the relationship; the stored
    // member list and its version remain.
    if(_message.IsSentByMyself())
    {
        _Unflag(_members, _stored.MemberCount);
        _repository.SetRelationship(_group, MRC_RELATION_GROUP_LEFT);
    }
    else if(const int32_t at = _StoredIndex(sender); at >= 0)
    {
        // An owner's leave message is refused, so the stored owner index never loses its member
        // here.
        if(at == _stored.OwnerIndex)
            return false;
        // Copied out because the shift below overwrites this place, and the key is still needed
        // for _Unflag.
        const Member leaving = _members[at];
        std::copy(_members + at + 1, _members + _stored.MemberCount, _members + at);
        _stored.MemberCount--;
        // With the owner at 3, removing position 1 moves the owner to 2.
        if(_stored.OwnerIndex != NO_OWNER && at < _stored.OwnerIndex)
            _stored.OwnerIndex--;
        _stored.Version++;
        if(!_StoreMembership())
            return false;
        _Unflag(&leaving, 1);
    }
    // The signature has served its purpose, so the message keeps no content.
    _message.ReplaceContentPayload(nullptr, 0, CONTENT_EMPTY);
    return true;
}

bool MrcTinyGroupControl::_Dismiss()
{
    const PublicKey* group_key = _repository.GetPublicKey(_group);
    // Verified against the group's own key and not the sender's, so being a member is not enough
    // to dismiss the group.
    if(!group_key || !_SignatureVerifies(*group_key, "dismiss"))
        return false;
    _Unflag(_members, _stored.MemberCount);
    _repository.SetRelationship(_group, MRC_RELATION_GROUP_DISMISSED);
    _message.ReplaceContentPayload(nullptr, 0, CONTENT_EMPTY);
    return true;
}

bool MrcTinyGroupControl::OnCreatedElsewhere()
{
    const uint8_t* content = _message.GetContentData();
    const uint32_t length = _message.GetContentLength();
    // Makes sure that the fixed part is present before any of its fields is read; the exact length
    // is tested below, once the member count can be read.
    if(length < MrcGroupCreated::SizeOf(0))
        return false;
    const auto* created = reinterpret_cast<const MrcGroupCreated*>(content);
    // Copied because the key is written back as the new content after the old content is replaced.
    const PublicKey group_key = _KeyAt(created->GroupKey);
    std::memcpy(_group_id, created->GroupId, MRC_GROUP_ID_SIZE);
    const uint64_t existing = _repository.GetGroup(_group_id);
    // A group already held with its keys is not created again, so a repeated message only has its
    // content replaced.
    if(!existing || _repository.GetRelationship(existing) != MRC_RELATION_GROUP_KEYS)
    {
        if(created->Count > MrcGroupCreated::MEMBERS_MAX || length != MrcGroupCreated::SizeOf(created->Count))
            return false;
        if(!_CreateFromDevice(*created, group_key))
            return false;
    }
    _message.ReplaceContentPayload(group_key.Bytes, PublicKey::LEN, CONTENT_KEYS);
    return true;
}

bool MrcTinyGroupControl::_CreateFromDevice(const MrcGroupCreated& created, const PublicKey& group_key)
{
    MrcContactProfile mine;
    PublicKey me;
    if(!_MyKey(me) || !_repository.GetProfile(_repository.GetMyself(), mine))
        return false;
    // The references in names look into these strings, so the strings must live until
    // JoinGroupName has run.
    rt::String name_storage[1 + MrcGroupCreated::MEMBERS_MAX];
    rt::String_Ref names[1 + MrcGroupCreated::MEMBERS_MAX];
    uint32_t named = 0;
    name_storage[named] = mine.GetName(), names[named] = name_storage[named], named++;
    uint32_t n = 0;
    _members[n++] = {me, mine.DataKey ? *mine.DataKey : PublicKey{}, _Time()};
    for(uint32_t i = 0; i < created.Count; i++)
    {
        const Member m = {created.Members()[i].GetKey(), created.Members()[i].GetDataKey(), _Time()};
        // Leaves out repeated keys and the user's own, which is already first in the list.
        if(std::any_of(_members, _members + n, [&m](const Member& x) { return x.key == m.key; }))
            continue;
        _members[n++] = m;
        MrcContactProfile profile;
        const uint64_t contact = _repository.GetContact(m.key);
        // A member without a readable contact still joins the group but adds nothing to its name.
        if(contact && _repository.GetProfile(contact, profile))
            name_storage[named] = profile.GetName(), names[named] = name_storage[named], named++;
    }
    // Ascending key order is what _AddMembers relies on for its insertions. The owner's index is
    // looked up only after sorting, because sorting moves the user's entry.
    std::sort(_members, _members + n, [](const Member& x, const Member& y) { return x.key < y.key; });
    PublicKey keys[MRC_GROUP_MEMBERS_MAX], data_keys[MRC_GROUP_MEMBERS_MAX];
    uint8_t owner = NO_OWNER;
    for(uint32_t i = 0; i < n; i++)
    {
        keys[i] = _members[i].key, data_keys[i] = _members[i].data_key;
        if(keys[i] == me)
            owner = uint8_t(i);
    }
    const rt::String name = JoinGroupName(names, named);
    MrcContactProfile profile;
    profile.Name = name.Begin() ? name.Begin() : "", profile.NameLength = uint32_t(name.GetLength());
    profile.Gender = NO_GENDER, profile.Key = &group_key;
    MrcGroupInfo info;
    info.MemberCount = uint8_t(n), info.OwnerIndex = owner, info.Version = 0, info.GroupId = _group_id;
    MrcRootSecretSeed seed;
    std::memcpy(seed.Bytes, created.Seed, seed.LEN);
    // The seed goes in here because the user's own device made the group. A zero id means that the
    // creation failed.
    _group = _repository.CreateGroup(profile, info, keys, data_keys, _Time(), &seed);
    return _group != 0;
}
} // namespace jxq
