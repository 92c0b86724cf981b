/*
 * Answers the relay's questions about contacts from two sources: a map of added communities and a
 * wrapped table for the rest. Calls that may concern a community look its id up in the map first
 * and fall through to the table when it is not there. Identity, group and editing calls are
 * forwarded unchanged. A mutex guards the map, and the wrapped table is released together with the
 * wrapper.
 */
#pragma once
// The relay's own contact table, which holds users and tiny groups, with the book's communities
// added the way the book serves them to the relay: the record's address is the relay's id, its
// address the community's key and its secret the community secret. The key is handed out from an
// aligned copy, as the relay reads it as a jxq::PublicKey and the packed record's field is not.
#include "qmx_net/src/mrc/mrc_contacts.h"
#include "qmx_vyra/src/base/contact_community.h"

#include <cstring>
#include <map>
#include <mutex>

namespace vyra_testing
{
class CommunityRelayTable final : public jxq::MrcContactsRepository
{
public:
    explicit CommunityRelayTable(jxq::MrcContacts* table) : _table(table) {}

    // The record's pointer becomes the map key and is not owned here, so the record must outlive
    // its use through this table. Adding it again just refreshes the stored key.
    void AddCommunity(const osn::ContactCommunity* community)
    {
        std::lock_guard<std::mutex> hold(_lock);
        // The key is copied at this moment; a later change to the record's address is not seen
        // until it is added again.
        std::memcpy(_communities[community].Bytes, community->Address, 32);
    }

    int32_t GetType(uint64_t c) override
    {
        return _Community(c) ? jxq::MRC_CONTACT_COMMUNITY : _table->GetType(c);
    }
    const jxq::PublicKey* GetPublicKey(uint64_t c) override
    {
        // The pointer leads into the map and is used after the lock is released. That holds
        // because std::map does not move its elements on insertion and nothing here erases one.
        const jxq::PublicKey* key = _Key(c);
        return key ? key : _table->GetPublicKey(c);
    }
    const uint8_t* GetSecret(uint64_t c) override
    {
        const osn::ContactCommunity* community = _Community(c);
        // Unlike the key, the secret is read from the record itself, so a change to it shows at
        // once.
        return community ? community->Secret : _table->GetSecret(c);
    }
    bool GetProfile(uint64_t c, jxq::MrcContactProfile& out) override
    {
        const jxq::PublicKey* key = _Key(c);
        if(!key)
            return _table->GetProfile(c, out);
        // Clearing first keeps values from the caller's earlier use out of the profile; a
        // community fills in the key alone.
        out = {};
        out.Key = key;
        return true;
    }
    uint32_t GetRelationship(uint64_t c) override { return _Community(c) ? 0 : _table->GetRelationship(c); }

    // The rest is the table's.
    bool GetNonce(uint8_t n[jxq::BOX_NONCE_SIZE]) override { return _table->GetNonce(n); }
    void SignOnBehalfOfMe(uint8_t s[jxq::SIGNATURE_SIZE], const void* d, uint32_t l) override
    {
        _table->SignOnBehalfOfMe(s, d, l);
    }
    bool DecryptAnonymousDataToMe(const void* d, uint32_t l, uint8_t* o) override
    {
        return _table->DecryptAnonymousDataToMe(d, l, o);
    }
    // The community check comes first, so the table is not asked about an id that is really a
    // community record's address.
    bool IsMyself(uint64_t c) override { return !_Community(c) && _table->IsMyself(c); }
    uint64_t GetMyself() override { return _table->GetMyself(); }
    bool SetMyself(const jxq::MrcRootSecretSeed& s, const jxq::MrcContactProfile* p) override
    {
        return _table->SetMyself(s, p);
    }
    uint16_t GetSocialPreference(uint64_t c) override
    {
        return _Community(c) ? 0 : _table->GetSocialPreference(c);
    }
    // The search covers the table's contacts; a community is reached by its id, not by its key.
    uint64_t GetContact(const jxq::PublicKey& key) override { return _table->GetContact(key); }
    int64_t GetLastModified(uint64_t c) override { return _Community(c) ? 0 : _table->GetLastModified(c); }
    // Iteration also runs over the table alone, so added communities do not turn up in a scan.
    uint32_t ScanContacts(jxq::MrcContactIterator& it, int64_t t) override
    {
        return _table->ScanContacts(it, t);
    }
    const uint8_t* GetUserGreetingSecret(uint64_t c) override
    {
        return _Community(c) ? nullptr : _table->GetUserGreetingSecret(c);
    }
    bool EncryptKeyToUser(uint64_t c, const uint8_t n[jxq::BOX_NONCE_SIZE], const uint8_t k[32],
                          uint8_t o[jxq::BOX_MAC_SIZE + 32]) override
    {
        // For a community this returns false before the table is called and leaves the output
        // untouched.
        return !_Community(c) && _table->EncryptKeyToUser(c, n, k, o);
    }
    bool DecryptKeyFromUser(uint64_t c, const uint8_t n[jxq::BOX_NONCE_SIZE],
                            const uint8_t i[jxq::BOX_MAC_SIZE + 32], uint8_t k[32]) override
    {
        return !_Community(c) && _table->DecryptKeyFromUser(c, n, i, k);
    }
    bool VerifySignature(uint64_t c, const void* d, uint32_t l, const uint8_t s[jxq::SIGNATURE_SIZE]) override
    {
        return !_Community(c) && _table->VerifySignature(c, d, l, s);
    }
    uint64_t CreateUser(const jxq::MrcContactProfile& p, bool g,
                        const uint8_t s[jxq::MRC_SECRET_SIZE]) override
    {
        return _table->CreateUser(p, g, s);
    }
    // There is no community check here or in the other editing calls, so they must be given ids
    // that the table knows.
    void RemoveContact(uint64_t c) override { _table->RemoveContact(c); }
    uint64_t SetProfile(uint64_t c, const jxq::MrcContactProfile& p, jxq::NetTimestamp t) override
    {
        return _table->SetProfile(c, p, t);
    }
    uint32_t SetRelationship(uint64_t c, uint32_t r) override { return _table->SetRelationship(c, r); }
    uint64_t GetGroup(const uint8_t id[jxq::MRC_GROUP_ID_SIZE]) override { return _table->GetGroup(id); }
    bool GetGroupInfo(uint64_t g, jxq::MrcGroupInfo& o) override { return _table->GetGroupInfo(g, o); }
    uint32_t GetGroupMembers(uint64_t g, jxq::MrcGroupMember* o, uint32_t m) override
    {
        return _table->GetGroupMembers(g, o, m);
    }
    int32_t GetGroupMemberIndex(uint64_t g, const jxq::PublicKey& k) override
    {
        return _table->GetGroupMemberIndex(g, k);
    }
    uint64_t CreateGroup(const jxq::MrcContactProfile& p, const jxq::MrcGroupInfo& i, const jxq::PublicKey* k,
                         const jxq::PublicKey* d, jxq::NetTimestamp t,
                         const jxq::MrcRootSecretSeed* s) override
    {
        return _table->CreateGroup(p, i, k, d, t, s);
    }
    uint64_t SetGroupMembership(uint64_t g, const jxq::MrcGroupInfo& i, const jxq::MrcGroupMember* m,
                                jxq::NetTimestamp t) override
    {
        return _table->SetGroupMembership(g, i, m, t);
    }
    bool SetGroupCoJoinContacts(uint64_t g, const jxq::MrcGroupMember* m, const jxq::PublicKey* d,
                                const rt::String_Ref* n, uint32_t c) override
    {
        return _table->SetGroupCoJoinContacts(g, m, d, n, c);
    }
    void UnsetGroupCoJoinContacts(uint64_t g, const uint64_t* c, uint32_t n) override
    {
        _table->UnsetGroupCoJoinContacts(g, c, n);
    }
    // The table goes with the wrapper.
    void Release() override
    {
        // The table is released while the pointer to it still exists, then the wrapper deletes
        // itself. It must therefore be created with new and not be used after this call.
        _table->Release();
        delete this;
    }
    // This is the table's own number, so adding a community does not change it.
    uint64_t GetRepositoryRevisionNumber() override { return _table->GetRepositoryRevisionNumber(); }

private:
    jxq::MrcContacts* _table;
    std::mutex _lock;
    std::map<const osn::ContactCommunity*, jxq::PublicKey> _communities;

    // Being private, the destructor rules out a stack object or a plain delete from outside, which
    // leaves Release as the way to end one.
    ~CommunityRelayTable() = default;
    const osn::ContactCommunity* _Community(uint64_t c)
    {
        std::lock_guard<std::mutex> hold(_lock);
        // The id is turned into a pointer for comparison and is not dereferenced, so an id
        // belonging to the table can be looked up here too.
        auto* community = reinterpret_cast<const osn::ContactCommunity*>(c);
        return _communities.count(community) ? community : nullptr;
    }
    const jxq::PublicKey* _Key(uint64_t c)
    {
        std::lock_guard<std::mutex> hold(_lock);
        auto found = _communities.find(reinterpret_cast<const osn::ContactCommunity*>(c));
        // Null tells the callers that the id is not a community's and that the table should
        // answer.
        return found == _communities.end() ? nullptr : &found->second;
    }
};
} // namespace vyra_testing
