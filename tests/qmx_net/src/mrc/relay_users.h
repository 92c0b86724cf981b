#pragma once
// Users of the relay for the sealing and contact-point tests: A and B, each the other's mutual
// contact, and a stranger C, each in a real jxq::MrcContacts table on a relay core of its own,
// whose network service core runs on the datagram fabric (manual clock, LAN discovery's access
// points).
//
// The relay's table holds users and tiny groups only; communities and the special entries that
// receive first contacts live in the social node's contact book. TestBook stands in for that
// book: it serves such entries itself and hands everything else to the MrcContacts table inside.
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_contacts.h"
#include "tests/qmx_net/fabric/fabric.h"
#include "tests/qmx_net/src/dht/dht_test_support.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace mrc_test
{
using namespace jxq;

class TestBook final : public MrcContactsRepository
{
public:
    explicit TestBook(MessageRelayCore& core) : _table(new MrcContacts(core)) {}

    // A community (type 18) or a special entry (type 0) of this book; the revision grows, and
    // contact points follow at the next update.
    uint64_t AddEntry(int32_t type, const PublicKey& key, const uint8_t secret[MRC_SECRET_SIZE],
                      const char* name)
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        Entry& e = _entries.emplace_back();
        e.type = type, e.key = key, e.name = name;
        std::memcpy(e.secret, secret, MRC_SECRET_SIZE);
        _revision++;
        _handles.insert(reinterpret_cast<uint64_t>(&e));
        return reinterpret_cast<uint64_t>(&e);
    }
    MrcContacts& Table() { return *_table; }

    bool GetNonce(uint8_t nonce[BOX_NONCE_SIZE]) override { return _table->GetNonce(nonce); }
    void SignOnBehalfOfMe(uint8_t signature[SIGNATURE_SIZE], const void* data, uint32_t len) override
    {
        _table->SignOnBehalfOfMe(signature, data, len);
    }
    bool DecryptAnonymousDataToMe(const void* data, uint32_t len, uint8_t* out) override
    {
        return _table->DecryptAnonymousDataToMe(data, len, out);
    }
    bool IsMyself(uint64_t c) override { return !_Entry(c) && _table->IsMyself(c); }
    uint64_t GetMyself() override { return _table->GetMyself(); }
    bool SetMyself(const MrcRootSecretSeed& seed, const MrcContactProfile* profile) override
    {
        return _table->SetMyself(seed, profile);
    }
    int32_t GetType(uint64_t c) override { return _Entry(c) ? _Entry(c)->type : _table->GetType(c); }
    // The relay's table keeps no relationship of a tiny group but the one it was created with;
    // the book keeps what group control sets, as the social node's book does.
    uint32_t GetRelationship(uint64_t c) override
    {
        if(_Entry(c))
            return 0;
        std::lock_guard<std::recursive_mutex> hold(_lock);
        auto it = _group_relationships.find(c);
        return it != _group_relationships.end() ? it->second : _table->GetRelationship(c);
    }
    uint16_t GetSocialPreference(uint64_t c) override
    {
        return _Entry(c) ? 0 : _table->GetSocialPreference(c);
    }
    uint64_t GetContact(const PublicKey& key) override
    {
        {
            std::lock_guard<std::recursive_mutex> hold(_lock);
            for(Entry& e : _entries)
                if(e.type == MRC_CONTACT_COMMUNITY && e.key == key)
                    return reinterpret_cast<uint64_t>(&e);
        }
        return _table->GetContact(key);
    }
    const PublicKey* GetPublicKey(uint64_t c) override
    {
        if(Entry* e = _Entry(c))
            return e->type == MRC_CONTACT_COMMUNITY ? &e->key : nullptr;
        return _table->GetPublicKey(c);
    }
    int64_t GetLastModified(uint64_t c) override { return _Entry(c) ? 0 : _table->GetLastModified(c); }
    bool GetProfile(uint64_t c, MrcContactProfile& out) override
    {
        Entry* e = _Entry(c);
        if(!e)
            return _table->GetProfile(c, out);
        out = {};
        out.Name = e->name.c_str(), out.NameLength = uint32_t(e->name.size()), out.Key = &e->key;
        return e->type == MRC_CONTACT_COMMUNITY;
    }
    uint32_t ScanContacts(MrcContactIterator& it, int64_t time_ms) override
    {
        uint32_t n = _table->ScanContacts(it, time_ms);
        std::lock_guard<std::recursive_mutex> hold(_lock);
        for(Entry& e : _entries)
        {
            n++;
            if(!it.OnContact(reinterpret_cast<uint64_t>(&e)))
                break;
        }
        return n;
    }
    const uint8_t* GetSecret(uint64_t c) override
    {
        return _Entry(c) ? _Entry(c)->secret : _table->GetSecret(c);
    }
    const uint8_t* GetUserGreetingSecret(uint64_t c) override
    {
        return _Entry(c) ? nullptr : _table->GetUserGreetingSecret(c);
    }
    bool EncryptKeyToUser(uint64_t c, const uint8_t nonce[BOX_NONCE_SIZE], const uint8_t key[32],
                          uint8_t out[BOX_MAC_SIZE + 32]) override
    {
        return !_Entry(c) && _table->EncryptKeyToUser(c, nonce, key, out);
    }
    bool DecryptKeyFromUser(uint64_t c, const uint8_t nonce[BOX_NONCE_SIZE],
                            const uint8_t in[BOX_MAC_SIZE + 32], uint8_t key[32]) override
    {
        return !_Entry(c) && _table->DecryptKeyFromUser(c, nonce, in, key);
    }
    bool VerifySignature(uint64_t c, const void* data, uint32_t len,
                         const uint8_t signature[SIGNATURE_SIZE]) override
    {
        if(Entry* e = _Entry(c))
            return jxq::VerifySignature(e->key, data, len, signature);
        return _table->VerifySignature(c, data, len, signature);
    }
    uint64_t CreateUser(const MrcContactProfile& p, bool with_greeting,
                        const uint8_t g[MRC_SECRET_SIZE]) override
    {
        return _table->CreateUser(p, with_greeting, g);
    }
    void RemoveContact(uint64_t c) override { _table->RemoveContact(c); }
    uint64_t SetProfile(uint64_t c, const MrcContactProfile& p, NetTimestamp t) override
    {
        return _Entry(c) ? c : _table->SetProfile(c, p, t);
    }
    uint32_t SetRelationship(uint64_t c, uint32_t r) override
    {
        if(_Entry(c))
            return 0;
        if(_table->GetType(c) != MRC_CONTACT_TINY_GROUP)
            return _table->SetRelationship(c, r);
        const uint32_t previous = GetRelationship(c);
        std::lock_guard<std::recursive_mutex> hold(_lock);
        _group_relationships[c] = r;
        return previous;
    }
    uint64_t GetGroup(const uint8_t id[MRC_GROUP_ID_SIZE]) override { return _table->GetGroup(id); }
    bool GetGroupInfo(uint64_t g, MrcGroupInfo& out) override
    {
        return !_Entry(g) && _table->GetGroupInfo(g, out);
    }
    uint32_t GetGroupMembers(uint64_t g, MrcGroupMember* out, uint32_t max) override
    {
        return _Entry(g) ? 0 : _table->GetGroupMembers(g, out, max);
    }
    int32_t GetGroupMemberIndex(uint64_t g, const PublicKey& key) override
    {
        return _Entry(g) ? -1 : _table->GetGroupMemberIndex(g, key);
    }
    uint64_t CreateGroup(const MrcContactProfile& p, const MrcGroupInfo& info, const PublicKey* keys,
                         const PublicKey* data_keys, NetTimestamp t, const MrcRootSecretSeed* seed) override
    {
        return _table->CreateGroup(p, info, keys, data_keys, t, seed);
    }
    uint64_t SetGroupMembership(uint64_t g, const MrcGroupInfo& info, const MrcGroupMember* m,
                                NetTimestamp t) override
    {
        return _table->SetGroupMembership(g, info, m, t);
    }
    bool SetGroupCoJoinContacts(uint64_t g, const MrcGroupMember* m, const PublicKey* d,
                                const rt::String_Ref* n, uint32_t count) override
    {
        return _table->SetGroupCoJoinContacts(g, m, d, n, count);
    }
    void UnsetGroupCoJoinContacts(uint64_t g, const uint64_t* c, uint32_t count) override
    {
        _table->UnsetGroupCoJoinContacts(g, c, count);
    }
    void Release() override
    {
        _table->Release();
        delete this;
    }
    uint64_t GetRepositoryRevisionNumber() override
    {
        return _table->GetRepositoryRevisionNumber() + _revision;
    }

private:
    struct Entry
    {
        int32_t type;
        PublicKey key;
        uint8_t secret[MRC_SECRET_SIZE];
        std::string name;
    };
    MrcContacts* _table;
    std::recursive_mutex _lock; // scans call back into the book
    std::deque<Entry> _entries;
    std::unordered_set<uint64_t> _handles;
    std::unordered_map<uint64_t, uint32_t> _group_relationships;
    std::atomic<uint64_t> _revision{0};

    ~TestBook() = default;
    Entry* _Entry(uint64_t c)
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        return _handles.count(c) ? reinterpret_cast<Entry*>(c) : nullptr;
    }
};

inline MrcRootSecretSeed SeedOf(uint8_t fill)
{
    MrcRootSecretSeed s;
    for(uint32_t i = 0; i < s.LEN; i++)
        s.Bytes[i] = uint8_t(fill * 31 + i);
    return s;
}

// One user: a core on its own host, a relay core on it (its own, or the one given) and the
// user's book.
struct RelayUser
{
    const char* name;
    jxq::NetworkServiceCore& core;
    std::unique_ptr<MessageRelayCore> own_relay;
    MessageRelayCore& relay;
    TestBook* book;
    PublicKey key;
    PublicKey data_key;
    uint8_t greeting_secret[MRC_SECRET_SIZE];
    uint64_t greeting_receiver = 0; // the book's special entry for first contacts

    RelayUser(const char* n, jxq::NetworkServiceCore& c, uint8_t seed_fill)
        : RelayUser(n, c, nullptr, seed_fill)
    {
    }
    RelayUser(const char* n, jxq::NetworkServiceCore& c, MessageRelayCore* on, uint8_t seed_fill)
        : name(n), core(c), own_relay(on ? nullptr : std::make_unique<MessageRelayCore>(c)),
          relay(on ? *on : *own_relay)
    {
        book = new TestBook(relay);
        relay.GetContactsControl().SetRepository(book);
        MrcRootSecretSeed seed = SeedOf(seed_fill);
        MrcKeyPair identity, data;
        seed.DeriveSocialIdKeypair(identity);
        seed.DeriveDataKeypair("PublicData", data);
        key = identity.GetPublicKey(), data_key = data.GetPublicKey();
        MrcContactProfile profile;
        profile.Name = n, profile.NameLength = uint32_t(std::strlen(n)), profile.Gender = 2,
        profile.Geolocation = 7;
        book->SetMyself(seed, &profile);
        for(uint32_t i = 0; i < MRC_SECRET_SIZE; i++)
            greeting_secret[i] = uint8_t(seed_fill * 7 + i * 3 + 1);
        greeting_receiver = book->AddEntry(MRC_CONTACT_SPECIAL, PublicKey{}, greeting_secret, "greetings");
        relay.UpdateContactPoints(true);
    }
    ~RelayUser()
    {
        relay.GetContactsControl().Term();
        relay.GetContactsControl().SetRepository(nullptr);
        book->Release();
    }
    RelayUser(const RelayUser&) = delete;
    RelayUser& operator=(const RelayUser&) = delete;

    MrcContactsRepository& Repo() { return *book; }
    uint64_t Me() { return book->GetMyself(); }
    // The profile others keep of this user.
    MrcContactProfile Profile() const
    {
        MrcContactProfile p;
        p.Name = name, p.NameLength = uint32_t(std::strlen(name)), p.Key = &key, p.DataKey = &data_key;
        p.Gender = 2, p.Geolocation = 7;
        return p;
    }
    // Adds the other as a contact, with its greeting secret; mutual adds it once more, so that it
    // counts as having written back.
    uint64_t Add(const RelayUser& other, bool mutual)
    {
        MrcContactProfile p = other.Profile();
        uint64_t h = book->CreateUser(p, true, other.greeting_secret);
        if(mutual)
            book->CreateUser(p, false, nullptr);
        return h;
    }
};

// A, B (mutual contacts) and the stranger C, on three hosts of one fabric.
struct RelayUsers
{
    fabric::Fabric net;
    std::unique_ptr<RelayUser> a, b, c;
    uint64_t b_in_a = 0, a_in_b = 0; // each one's handle in the other's book

    explicit RelayUsers(uint64_t seed = 41) : net(seed)
    {
        jxq::NetworkServiceCore* cores[3];
        for(int i = 0; i < 3; i++)
        {
            fabric::Host& host = net.AddHost({"10.0.0." + std::to_string(i + 1) + "/24"});
            cores[i] = &net.AddCore(host);
            cores[i]->Start("relay", 7000, dht_test::Id(100 + i), jxq::NETSVC_LSM);
        }
        net.Run(200);
        a = std::make_unique<RelayUser>("Alice", *cores[0], 1);
        b = std::make_unique<RelayUser>("Bob", *cores[1], 2);
        c = std::make_unique<RelayUser>("Carol", *cores[2], 3);
        b_in_a = a->Add(*b, true);
        a_in_b = b->Add(*a, true);
    }
    ~RelayUsers()
    {
        a.reset(), b.reset(), c.reset();
        os::_details::GarbageBin().Flush();
    }
};
} // namespace mrc_test
