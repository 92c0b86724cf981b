#pragma once
// osn::ContactsRepository: the contact book as the message relay's contact and key repository.
// A contact id is the address of the book's record, so it stays valid at least 1000 ms after the
// record leaves the book; 0 names none. Keys come from the signed-in user through the node and
// are unmasked only inside the operation that needs them.
//
// The relay reads keys as jxq::PublicKey, whose words the packed records do not align: a record's
// address, data key and members are handed out from aligned copies kept per record for the
// repository's life, so a pointer stays valid as long as the record.
//
// Persons, groups (type 17) and communities (type 18) answer their fields; deletion records
// answer type -1 and nothing else. A group's member keys come from aligned copies too.
//
// Threads: every slot from any relay thread while the node uses the book: reads pin a snapshot or
// read record fields without a lock; SetRelationship and RemoveContact go through the book.
// On failure: 0, null, -1 or false, as each slot of jxq::MrcContactsRepository says.
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_vyra/src/base/contacts.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace osn
{
class ContactsRepository final : public jxq::MrcContactsRepository
{
public:
    ContactsRepository(Contacts& book, SocialNode& node) : _book(book), _node(node) {}

    static uint64_t IdOf(const ContactBase* record) { return reinterpret_cast<uint64_t>(record); }

    bool GetNonce(uint8_t nonce[jxq::BOX_NONCE_SIZE]) override;
    void SignOnBehalfOfMe(uint8_t signature[jxq::SIGNATURE_SIZE], const void* data, uint32_t len) override;
    bool DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out) override;
    bool IsMyself(uint64_t contact) override;
    uint64_t GetMyself() override;
    bool SetMyself(const jxq::MrcRootSecretSeed& seed, const jxq::MrcContactProfile* profile) override;
    int32_t GetType(uint64_t contact) override;
    uint32_t GetRelationship(uint64_t contact) override;
    uint16_t GetSocialPreference(uint64_t contact) override;
    uint64_t GetContact(const jxq::PublicKey& key) override;
    const jxq::PublicKey* GetPublicKey(uint64_t contact) override;
    int64_t GetLastModified(uint64_t contact) override;
    bool GetProfile(uint64_t contact, jxq::MrcContactProfile& out) override;
    uint32_t ScanContacts(jxq::MrcContactIterator& it, int64_t time_ms) override;
    const uint8_t* GetSecret(uint64_t contact) override;
    const uint8_t* GetUserGreetingSecret(uint64_t contact) override;
    bool EncryptKeyToUser(uint64_t contact, const uint8_t nonce[jxq::BOX_NONCE_SIZE], const uint8_t key[32],
                          uint8_t out[jxq::BOX_MAC_SIZE + 32]) override;
    bool DecryptKeyFromUser(uint64_t contact, const uint8_t nonce[jxq::BOX_NONCE_SIZE],
                            const uint8_t in[jxq::BOX_MAC_SIZE + 32], uint8_t key[32]) override;
    bool VerifySignature(uint64_t contact, const void* data, uint32_t len,
                         const uint8_t signature[jxq::SIGNATURE_SIZE]) override;
    uint64_t CreateUser(const jxq::MrcContactProfile& profile, bool with_greeting,
                        const uint8_t greeting_secret[jxq::MRC_SECRET_SIZE]) override;
    void RemoveContact(uint64_t contact) override;
    uint64_t SetProfile(uint64_t contact, const jxq::MrcContactProfile& profile,
                        jxq::NetTimestamp time) override;
    uint32_t SetRelationship(uint64_t contact, uint32_t relationship) override;
    uint64_t GetGroup(const uint8_t group_id[jxq::MRC_GROUP_ID_SIZE]) override;
    bool GetGroupInfo(uint64_t group, jxq::MrcGroupInfo& out) override;
    uint32_t GetGroupMembers(uint64_t group, jxq::MrcGroupMember* out, uint32_t max) override;
    int32_t GetGroupMemberIndex(uint64_t group, const jxq::PublicKey& key) override;
    uint64_t CreateGroup(const jxq::MrcContactProfile& profile, const jxq::MrcGroupInfo& info,
                         const jxq::PublicKey* keys, const jxq::PublicKey* data_keys, jxq::NetTimestamp time,
                         const jxq::MrcRootSecretSeed* seed) override;
    uint64_t SetGroupMembership(uint64_t group, const jxq::MrcGroupInfo& info,
                                const jxq::MrcGroupMember* members, jxq::NetTimestamp time) override;
    bool SetGroupCoJoinContacts(uint64_t group, const jxq::MrcGroupMember* members,
                                const jxq::PublicKey* data_keys, const rt::String_Ref* names,
                                uint32_t count) override;
    void UnsetGroupCoJoinContacts(uint64_t group, const uint64_t* contacts, uint32_t count) override;
    void Release() override {}
    uint64_t GetRepositoryRevisionNumber() override { return uint64_t(_book.GetRevision()); }

private:
    struct AlignedKeys
    {
        jxq::PublicKey address, data_key;
        jxq::PublicKey members[GROUP_MEMBERS_MAX]; // a group's
    };

    Contacts& _book;
    SocialNode& _node;
    std::mutex _keys_lock;
    std::unordered_map<const void*, std::unique_ptr<AlignedKeys>> _keys;
    // The own record's aligned address as last handed out, which the relay asks about most.
    std::atomic<const jxq::PublicKey*> _own_address{nullptr};

    // The aligned copies of the record's address and data key, refreshed when they changed.
    const AlignedKeys& _KeysOf(const ContactBase& record);
};
} // namespace osn
