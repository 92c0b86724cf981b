#pragma once
// jxq::MrcContacts: the relay's own in-memory contact repository, with which the relay runs
// without the social node (its local API, its tests): the signed-in user's keys, user entries
// and tiny groups. Handles are the entries' addresses; a removed entry is released 2000 ms later,
// so a reader that still holds its handle reads it safely meanwhile.
//
// A user entry's pair secret is SHA-256 of the pair's shared secret (mrc_keys.h) and its box key
// the pair's precomputed box key; the user's own entry has secret zero. Every change that can
// affect contact points raises the revision number and asks the relay core for a full update of
// them.
//
// Threads: any number at once. The table lock guards the maps, the entries' changing fields and
// the creation of tiny groups; the user lock guards the user's keys and the creation of user
// entries, taking the table lock inside it (never the other way round). Neither is held while
// contact points are updated, as that scans the table.
// On failure: operations on a handle of the wrong type answer 0, null or false and change nothing;
// CreateUser answers 0 before a user is set or for a key that is no valid point.
#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/mrc/hidden_bytes.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"

#include <atomic>
#include <cstdint>

namespace jxq
{
class MessageRelayCore;

class MrcContacts final : public MrcContactsRepository
{
public:
    explicit MrcContacts(MessageRelayCore& core) : _core(core) {}
    MrcContacts(const MrcContacts&) = delete;
    MrcContacts& operator=(const MrcContacts&) = delete;

    bool GetNonce(uint8_t nonce[BOX_NONCE_SIZE]) override;
    void SignOnBehalfOfMe(uint8_t signature[SIGNATURE_SIZE], const void* data, uint32_t len) override;
    bool DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out) override;
    bool IsMyself(uint64_t contact) override;
    uint64_t GetMyself() override;
    bool SetMyself(const MrcRootSecretSeed& seed, const MrcContactProfile* profile) override;
    int32_t GetType(uint64_t contact) override;
    uint32_t GetRelationship(uint64_t contact) override;
    uint16_t GetSocialPreference(uint64_t contact) override;
    uint64_t GetContact(const PublicKey& key) override;
    const PublicKey* GetPublicKey(uint64_t contact) override;
    int64_t GetLastModified(uint64_t contact) override;
    bool GetProfile(uint64_t contact, MrcContactProfile& out) override;
    uint32_t ScanContacts(MrcContactIterator& it, int64_t time_ms) override;
    const uint8_t* GetSecret(uint64_t contact) override;
    const uint8_t* GetUserGreetingSecret(uint64_t contact) override;
    bool EncryptKeyToUser(uint64_t contact, const uint8_t nonce[BOX_NONCE_SIZE], const uint8_t key[32],
                          uint8_t out[BOX_MAC_SIZE + 32]) override;
    bool DecryptKeyFromUser(uint64_t contact, const uint8_t nonce[BOX_NONCE_SIZE],
                            const uint8_t in[BOX_MAC_SIZE + 32], uint8_t key[32]) override;
    bool VerifySignature(uint64_t contact, const void* data, uint32_t len,
                         const uint8_t signature[SIGNATURE_SIZE]) override;
    uint64_t CreateUser(const MrcContactProfile& profile, bool with_greeting,
                        const uint8_t greeting_secret[MRC_SECRET_SIZE]) override;
    void RemoveContact(uint64_t contact) override;
    uint64_t SetProfile(uint64_t contact, const MrcContactProfile& profile, NetTimestamp time) override;
    uint32_t SetRelationship(uint64_t contact, uint32_t relationship) override;
    uint64_t GetGroup(const uint8_t group_id[MRC_GROUP_ID_SIZE]) override;
    bool GetGroupInfo(uint64_t group, MrcGroupInfo& out) override;
    uint32_t GetGroupMembers(uint64_t group, MrcGroupMember* out, uint32_t max) override;
    int32_t GetGroupMemberIndex(uint64_t group, const PublicKey& key) override;
    uint64_t CreateGroup(const MrcContactProfile& profile, const MrcGroupInfo& info, const PublicKey* keys,
                         const PublicKey* data_keys, NetTimestamp time,
                         const MrcRootSecretSeed* seed) override;
    uint64_t SetGroupMembership(uint64_t group, const MrcGroupInfo& info, const MrcGroupMember* members,
                                NetTimestamp time) override;
    bool SetGroupCoJoinContacts(uint64_t group, const MrcGroupMember* members, const PublicKey* data_keys,
                                const rt::String_Ref* names, uint32_t count) override;
    void UnsetGroupCoJoinContacts(uint64_t group, const uint64_t* contacts, uint32_t count) override;
    void Release() override;
    uint64_t GetRepositoryRevisionNumber() override { return _revision.load(); }

private:
    using GroupId = sec::DataBlock<MRC_GROUP_ID_SIZE>;

    // What users and tiny groups share.
    struct Record
    {
        int32_t type;
        SecretBlock<MRC_SECRET_SIZE> secret{}; // a user's pair secret; zero for groups and the user
        int64_t last_modified = 0;             // ms
        PublicKey key{};
        std::atomic<uint32_t> relationship{0};
        uint8_t gender = 0;
        uint16_t geolocation = 0;
        std::atomic<uint16_t> social_preference{0};
        char name[MRC_PROFILE_NAME_MAX] = {};
        uint32_t name_length = 0;
        explicit Record(int32_t t) : type(t) {}
        virtual ~Record() = default;
    };
    struct UserRecord : Record
    {
        PublicKey data_key = {};
        uint8_t greeting_secret[MRC_SECRET_SIZE] = {};
        EC_Cryptography box_key{};
        UserRecord() : Record(MRC_CONTACT_USER) {}
    };
    struct GroupRecord : Record
    {
        struct Member
        {
            PublicKey key;
            NetTimestamp join_time;
        };
        GroupId id{};
        uint16_t version = 0;
        uint8_t owner_index = 0;
        uint8_t member_count = 0;
        Member members[MRC_GROUP_MEMBERS_MAX] = {};
        HiddenBytes<MrcRootSecretSeed> seed;
        HiddenBytes<ED_PrivateKey> secret_key;
        GroupRecord() : Record(MRC_CONTACT_TINY_GROUP) {}
    };

    MessageRelayCore& _core;
    mutable os::CriticalSection _table_lock;
    ext::fast_map<PublicKey, Record*, PublicKey::hash_compare> _by_key;
    ext::fast_map<GroupId, GroupRecord*, GroupId::hash_compare> _groups;
    mutable os::CriticalSection _user_lock;
    HiddenBytes<MrcRootSecretSeed> _seed;
    UserRecord _me; // its relationship is 0 while no user is set, 3 once one is
    HiddenBytes<ED_PrivateKey> _secret_key;
    EC_PublicKey _x_public = {};
    EC_PrivateKey _x_private{};
    std::atomic<uint64_t> _revision{0};

    ~MrcContacts() = default;
    static Record* _Record(uint64_t contact) { return reinterpret_cast<Record*>(contact); }
    static uint64_t _Handle(const Record* record) { return reinterpret_cast<uint64_t>(record); }
    static UserRecord* _User(uint64_t contact);
    static GroupRecord* _Group(uint64_t contact);
    // The revision raised and the relay core asked for a full update of contact points; called
    // with neither lock held.
    void _Changed();
    static void _CopyName(Record& record, const MrcContactProfile& profile);
    // Drops every entry and group, released after the delay.
    void _RemoveAll();
    static void _ReleaseLater(Record* record);
    bool _IsMemberOfAnyGroup(const PublicKey& key) const;
};
} // namespace jxq
