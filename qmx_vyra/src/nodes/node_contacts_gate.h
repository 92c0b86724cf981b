#pragma once
// osn::NodeContactsGate: the relay's contact repository for the node's whole run, a gate in front
// of the contact book's repository. The gate is open only while the book is: the user's modules
// open it once the book has started and close it before the book stops. A closed gate answers
// every operation as a repository without a user does (0, null, -1 or false) and never reaches the
// book; closing waits until no call that passed the gate is still under way, so the book never
// stops under a relay thread. Pointers the book handed out stay the book's: a caller holds none
// beyond its call.
//
// Threads: the operations from any thread at once; Open and Close on the sign-in and sign-out
// thread. A Close from inside an operation of the same gate (a sign-out that a relay thread
// started) waits only for the other threads' calls.
// On failure: none; a closed gate answers nothing.
#include "qmx_net/src/mrc/mrc_contacts_repository.h"

#include <atomic>

namespace osn
{
class NodeContactsGate final : public jxq::MrcContactsRepository
{
public:
    explicit NodeContactsGate(jxq::MrcContactsRepository& book) : _book(book) {}
    NodeContactsGate(const NodeContactsGate&) = delete;
    NodeContactsGate& operator=(const NodeContactsGate&) = delete;
    ~NodeContactsGate() { Close(); }

    void Open() { _open.store(true); }
    // Returns once no call but the caller's own is under way; later calls answer nothing.
    void Close();
    bool IsOpen() const { return _open.load(); }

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
    // The node owns the gate: nothing to destroy.
    void Release() override {}
    uint64_t GetRepositoryRevisionNumber() override;

private:
    jxq::MrcContactsRepository& _book;
    std::atomic<bool> _open{false};
    std::atomic<int> _in_flight{0}; // calls past the entry, open or not

    // The book's answer while open, else `closed`.
    template <typename Answer, typename Call> Answer _Pass(Answer closed, Call&& call);
};
} // namespace osn
