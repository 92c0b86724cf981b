#pragma once
// jxq::MrcContactsRepository: everything the relay asks about the signed-in user and the user's
// contacts, through one abstract interface: keys, secrets, relationships, profiles and tiny
// groups. Two classes implement it: the social node's contact book and the relay's own table
// (jxq::MrcContacts). Its operations keep this order of virtual slots, which both rely on.
//
// Contacts are opaque u64 handles, 0 for none; a handle stays valid until its entry is removed or
// replaced, and pointers a repository returns stay valid as long as the entry. Types: 16 user,
// 17 tiny group, 18 community, 0 a special entry whose secret receives first-contact envelopes,
// -1 none.
//
// Threads: every operation may be called from any thread at once.
// On failure: as each operation says: 0, null, -1 or false.
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_net/src/mrc/net_timestamp.h"

#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
enum MrcContactType : int32_t
{
    MRC_CONTACT_NONE = -1,
    MRC_CONTACT_SPECIAL = 0,
    MRC_CONTACT_USER = 16,
    MRC_CONTACT_TINY_GROUP = 17,
    MRC_CONTACT_COMMUNITY = 18,
};

// A user's relationship bits; a tiny group's relationship values.
enum MrcContactRelationship : uint32_t
{
    MRC_RELATION_MUTUAL = 0x1,        // the contact has written back
    MRC_RELATION_ADDED = 0x2,         // added by the user
    MRC_RELATION_GROUP_CONTACT = 0x4, // known through a shared tiny group
    MRC_RELATION_USER_BITS = 0x7,
    MRC_RELATION_GROUP_MEMBER = 0x100,
    MRC_RELATION_GROUP_KEYS = 0x200, // a member holding the group's seed and keys
    MRC_RELATION_GROUP_DISMISSED = 0x300,
    MRC_RELATION_GROUP_LEFT = 0x400,
    MRC_RELATION_GROUP_REMOVED = 0x500,
    MRC_RELATION_GROUP_AS_LEFT = 0x600,
};

constexpr uint32_t MRC_SECRET_SIZE = 32;
constexpr uint32_t MRC_PROFILE_NAME_MAX = 64;
constexpr uint32_t MRC_GROUP_ID_SIZE = 16;
constexpr uint32_t MRC_GROUP_MEMBERS_MAX = 10;

struct MrcContactProfile
{
    const char* Name = nullptr; // on input, null leaves the stored name as it is
    uint32_t NameLength = 0;    // at most 64 bytes are stored
    const PublicKey* Key = nullptr;
    const PublicKey* DataKey = nullptr; // of the "PublicData" pair, or null
    uint8_t SocialPreference = 0;       // the low byte of the entry's word
    uint8_t Gender = 0;
    uint16_t Geolocation = 0;

    rt::String_Ref GetName() const { return rt::String_Ref(Name, NameLength); }
};

struct MrcGroupInfo
{
    uint8_t MemberCount = 0; // 1 to 10
    uint8_t OwnerIndex = 0;  // the member holding the group's keys, 255 for none
    uint16_t Version = 0;    // raised by every change of the membership
    const uint8_t* GroupId = nullptr;
};

struct MrcGroupMember
{
    const PublicKey* Key = nullptr;
    NetTimestamp JoinTime = {};
};

class MrcContactIterator
{
public:
    // False stops the scan.
    virtual bool OnContact(uint64_t contact) = 0;

protected:
    ~MrcContactIterator() = default;
};

class MrcContactsRepository
{
public:
    // A fresh nonce for an envelope.
    virtual bool GetNonce(uint8_t nonce[BOX_NONCE_SIZE]) = 0;
    // Signed with the user's identity key.
    virtual void SignOnBehalfOfMe(uint8_t signature[SIGNATURE_SIZE], const void* data, uint32_t len) = 0;
    // Opens a sealed box to the user's X25519 key into len - 48 bytes.
    virtual bool DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out) = 0;
    // The user's own entry, or a user entry with the user's key.
    virtual bool IsMyself(uint64_t contact) = 0;
    // 0 while no user is set.
    virtual uint64_t GetMyself() = 0;
    virtual bool SetMyself(const MrcRootSecretSeed& seed, const MrcContactProfile* profile) = 0;
    virtual int32_t GetType(uint64_t contact) = 0;
    virtual uint32_t GetRelationship(uint64_t contact) = 0;
    virtual uint16_t GetSocialPreference(uint64_t contact) = 0;
    virtual uint64_t GetContact(const PublicKey& key) = 0;
    virtual const PublicKey* GetPublicKey(uint64_t contact) = 0;
    // Milliseconds of the last change of the entry's profile or membership.
    virtual int64_t GetLastModified(uint64_t contact) = 0;
    virtual bool GetProfile(uint64_t contact, MrcContactProfile& out) = 0;
    // Calls the iterator for every entry that contact points need; answers how many it visited.
    virtual uint32_t ScanContacts(MrcContactIterator& it, int64_t time_ms) = 0;
    // 32 bytes: a user's pair secret, a community's secret, the special entry's.
    virtual const uint8_t* GetSecret(uint64_t contact) = 0;
    // The 32 bytes through which first-contact envelopes reach that user, or null.
    virtual const uint8_t* GetUserGreetingSecret(uint64_t contact) = 0;
    // The key boxed for that user with the pair's box key: 16-byte authenticator, then 32 bytes.
    virtual bool EncryptKeyToUser(uint64_t contact, const uint8_t nonce[BOX_NONCE_SIZE],
                                  const uint8_t key[32], uint8_t out[BOX_MAC_SIZE + 32]) = 0;
    // True only when the authenticator verifies.
    virtual bool DecryptKeyFromUser(uint64_t contact, const uint8_t nonce[BOX_NONCE_SIZE],
                                    const uint8_t in[BOX_MAC_SIZE + 32], uint8_t key[32]) = 0;
    virtual bool VerifySignature(uint64_t contact, const void* data, uint32_t len,
                                 const uint8_t signature[SIGNATURE_SIZE]) = 0;
    // Adds or updates a user.
    virtual uint64_t CreateUser(const MrcContactProfile& profile, bool with_greeting,
                                const uint8_t greeting_secret[MRC_SECRET_SIZE]) = 0;
    virtual void RemoveContact(uint64_t contact) = 0;
    // May answer a new handle.
    virtual uint64_t SetProfile(uint64_t contact, const MrcContactProfile& profile, NetTimestamp time) = 0;
    // Answers the previous relationship.
    virtual uint32_t SetRelationship(uint64_t contact, uint32_t relationship) = 0;
    virtual uint64_t GetGroup(const uint8_t group_id[MRC_GROUP_ID_SIZE]) = 0;
    virtual bool GetGroupInfo(uint64_t group, MrcGroupInfo& out) = 0;
    // The members in key order, at most max.
    virtual uint32_t GetGroupMembers(uint64_t group, MrcGroupMember* out, uint32_t max) = 0;
    virtual int32_t GetGroupMemberIndex(uint64_t group, const PublicKey& key) = 0;
    // Adds or updates a tiny group; with a seed this device holds the group's keys.
    virtual uint64_t CreateGroup(const MrcContactProfile& profile, const MrcGroupInfo& info,
                                 const PublicKey* keys, const PublicKey* data_keys, NetTimestamp time,
                                 const MrcRootSecretSeed* seed) = 0;
    virtual uint64_t SetGroupMembership(uint64_t group, const MrcGroupInfo& info,
                                        const MrcGroupMember* members, NetTimestamp time) = 0;
    // Flags the members' user entries as known through a group.
    virtual bool SetGroupCoJoinContacts(uint64_t group, const MrcGroupMember* members,
                                        const PublicKey* data_keys, const rt::String_Ref* names,
                                        uint32_t count) = 0;
    // Clears that flag where no group still holds the contact.
    virtual void UnsetGroupCoJoinContacts(uint64_t group, const uint64_t* contacts, uint32_t count) = 0;
    // Destroys the repository.
    virtual void Release() = 0;
    // Grows with every change that can affect contact points.
    virtual uint64_t GetRepositoryRevisionNumber() = 0;

protected:
    ~MrcContactsRepository() = default;
};
} // namespace jxq
