#pragma once
// jxq::MrcTinyGroupControl: keeps the user's copy of a tiny group in step with one unsealed
// message about it: the group's description that every group message carries, and the control
// messages of application 1 (mrc_group_control_msgs.h) that add, remove, let leave or dismiss
// members, or bring over a group the user created on another device.
//
// Who may change what: an unknown group is created from a description only when its sender is
// among the described members; a known group takes messages only from its members, and a group
// the user left or was removed from only an add-members message that lists the user, from one of
// its stored members. A dismissed group takes nothing more. The owner cannot be removed, nor leave;
// "leave" and "dismiss" must be signed over this group's key, id and the envelope's time. A
// description changes the stored membership only with a higher version.
//
// Control messages have their content replaced for the applications: content type 1 with the
// group's public key (created), or with a u32 count and the 32-byte keys of the members added or
// removed; empty for "leave" and "dismiss".
//
// Threads: one object per message, on the unsealing thread; the repository takes its own locks.
// On failure: false, and the message is to be dropped; malformed contents change nothing, and the
// repository stays as far as an accepted message got.
#include "qmx_net/src/mrc/mrc_group_control_msgs.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"

#include <cstdint>

namespace jxq
{
class MrcTinyGroupControl
{
public:
    MrcTinyGroupControl(MrcContactsRepository& repository, MrcMessageDisassembler& message,
                        MrcRecvContext& context)
        : _repository(repository), _message(message), _context(context)
    {
    }

    // A recipient-list message of application 1 that carries the group's description.
    bool UpdateFromMessage();
    // A message sealed by the user, application 1, action 0x3000, without a description.
    bool OnCreatedElsewhere();

    // A group's name from the names of its members: joined with ",", and past 64 bytes its first
    // and last 29 bytes (whole UTF-8 characters) around " ... ".
    static rt::String JoinGroupName(const rt::String_Ref* names, uint32_t count);

private:
    struct Member
    {
        PublicKey key;
        PublicKey data_key;
        NetTimestamp join_time;
    };

    MrcContactsRepository& _repository;
    MrcMessageDisassembler& _message;
    MrcRecvContext& _context;
    const MrcAttachmentTinyGroupInfo* _info = nullptr;
    uint64_t _group = 0;
    uint8_t _group_id[MRC_GROUP_ID_SIZE] = {};
    MrcGroupInfo _stored;
    Member _members[MRC_GROUP_MEMBERS_MAX];

    NetTimestamp _Time() const { return _message.GetEnvelope()->Time; }
    uint16_t _Action() const { return _message.GetEnvelope()->Action; }
    bool _SenderKey(PublicKey& out) const;
    bool _MyKey(PublicKey& out) const;
    void _LoadStored();
    int32_t _StoredIndex(const PublicKey& key) const;
    bool _StoreMembership();
    bool _Flag(const Member* members, uint32_t count, const rt::String_Ref* names);
    void _Unflag(const Member* members, uint32_t count);

    bool _CreateFromInfo();
    bool _CreateFromDevice(const control_msgs::MrcGroupCreated& created, const PublicKey& group_key);
    bool _Admit();
    void _UpdateProfile();
    bool _SyncMembership();
    bool _HandleAction();
    bool _AddMembers();
    bool _RemoveMembers();
    bool _Leave();
    bool _Dismiss();
    bool _SignatureVerifies(const PublicKey& key, const char* text) const;
    // The content becomes type 1: a u32 count and the members' keys.
    void _ReplaceWithKeys(const Member* members, uint32_t count);
};
} // namespace jxq
