/*
 * Drives a contact book through the repository that serves the relay's calls, against a fake node.
 * Records go into the book first; the tests then ask about them by 64-bit id, which is the
 * record's address as an integer, so an id can be cast back to a record pointer, and 0 means no
 * contact. Reads are checked against the record itself. Changes are also checked through their
 * traces outside the record: the book's revision and the saves and removals noted by the node.
 */
#include "qmx_vyra/src/base/contacts_repository.h"

#include "qmx_vyra/src/base/nonce_table.h"
#include "tests/qmx_vyra/support/book_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

using namespace osn;
using vyra_testing::FakeSocialNode;
using vyra_testing::MakeCommunity;
using vyra_testing::MakeGroup;
using vyra_testing::MakePerson;
using vyra_testing::TestUser;

namespace
{
struct Repository
{
    // Declaration order matters: the book is built on the node and the repository on both, and
    // they are destroyed in reverse. The destructor body ends the book while all three still
    // exist.
    FakeSocialNode node;
    Contacts book{node};
    ContactsRepository repository{book, node};

    // A constructor cannot hold gtest's fatal assertions, so a failed Init is reported but the
    // test body still runs.
    Repository() { EXPECT_TRUE(book.Init(false, 0)); }
    ~Repository() { book.Term(); }

    template <typename R> uint64_t Add(R* record)
    {
        // The id comes from the record the insert returns, not from the argument. Tests that go on
        // using their own pointer rely on both being the same record.
        return ContactsRepository::IdOf(book._InsertContact(record));
    }
    // The expiry is an absolute time on the node's clock, so callers add to or subtract from
    // GetNetworkTime(). Different bytes give anchors with different secrets.
    uint64_t Anchor(uint8_t secret_byte, int64_t expiry)
    {
        uint8_t secret[32];
        std::memset(secret, secret_byte, sizeof(secret));
        return Add(ContactSpecialPurpose::Allocate(SPECIAL_PURPOSE_CONNECT_LINK, 0, expiry, secret));
    }
    // Removing a person from VIEW_ALL leaves a deletion record behind. The id taken before the
    // removal stays usable: a lookup by the person's address still answers with it, and its type
    // is then -1.
    uint64_t Deleted(uint8_t user)
    {
        ContactUser* person = MakePerson(node, user);
        uint64_t id = Add(person);
        book.Remove(person->Handle, VIEW_ALL);
        return id;
    }
};

// The result of take tells the scan whether to go on. The entry is noted before take is asked, so
// a refused one shows up in seen as well. Set take before scanning, since calling an empty
// std::function throws.
struct Iterator final : jxq::MrcContactIterator
{
    std::function<bool(uint64_t)> take;
    std::vector<uint64_t> seen;
    bool OnContact(uint64_t contact) override
    {
        seen.push_back(contact);
        return take(contact);
    }
};
} // namespace

TEST(ContactsRepository, TypesAndFieldsPerKind)
{
    Repository r;
    const int64_t now = r.node.GetNetworkTime();
    ContactUser* person = MakePerson(r.node, 2, 0x0003);
    person->SetSocialFlag(0x1234);
    std::memset(person->GreetingSecret, 0x61, 32);
    const uint64_t p = r.Add(person);
    ContactCommunity* community = MakeCommunity(r.node, 30, false, false);
    std::memset(community->CommunitySecret, 0x77, 32);
    const uint64_t c = r.Add(community);
    const uint64_t g = r.Add(MakeGroup(r.node, 20, {1, 2}));
    const uint64_t anchor = r.Anchor(0x41, now + 1000);
    const uint64_t anonymous = r.Anchor(0, ANCHOR_NEVER_EXPIRES);
    const uint64_t deleted = r.Deleted(3);

    struct Case
    {
        uint64_t id;
        int32_t type;
        uint32_t relationship;
        uint16_t preference;
        const uint8_t* secret;
        const uint8_t* greeting;
    };
    // A community answers with its CommunitySecret, the other kinds with the Secret of the record.
    // A deletion record and id 0 both have type -1, but only the deletion record still yields a
    // secret pointer.
    const Case cases[] = {
        {p, 16, 0x0003, 0x1234, person->Secret, person->GreetingSecret},
        {g, 17, 0x0100, 0, reinterpret_cast<ContactBase*>(g)->Secret, nullptr},
        {c, 18, 0x0180, 0, community->CommunitySecret, nullptr},
        {anchor, 0, 0, 0, reinterpret_cast<ContactBase*>(anchor)->Secret, nullptr},
        {anonymous, 0, 0, 0, reinterpret_cast<ContactBase*>(anonymous)->Secret, nullptr},
        {deleted, -1, 0, 0, reinterpret_cast<ContactBase*>(deleted)->Secret, nullptr},
        {0, -1, 0, 0, nullptr, nullptr},
    };
    for(const Case& x : cases)
    {
        SCOPED_TRACE(x.type);
        EXPECT_EQ(r.repository.GetType(x.id), x.type);
        EXPECT_EQ(r.repository.GetRelationship(x.id), x.relationship);
        EXPECT_EQ(r.repository.GetSocialPreference(x.id), x.preference);
        // Pointers are compared, not bytes: the repository has to hand out the record's own array
        // rather than a copy.
        EXPECT_EQ(r.repository.GetSecret(x.id), x.secret);
        EXPECT_EQ(r.repository.GetUserGreetingSecret(x.id), x.greeting);
    }
    EXPECT_NE(r.repository.GetSecret(c), community->Secret);

    jxq::MrcContactProfile profile;
    EXPECT_TRUE(r.repository.GetProfile(p, profile));
    EXPECT_EQ(std::string(profile.Name, profile.NameLength), "person");
    // The keys come aligned, as the relay reads them, and stay where they are.
    ASSERT_NE(profile.Key, nullptr);
    EXPECT_EQ(0, std::memcmp(profile.Key->Bytes, person->Address, 32));
    EXPECT_EQ(0, std::memcmp(profile.DataKey->Bytes, person->DataKey, 32));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(profile.Key) % alignof(jxq::PublicKey), 0u);
    EXPECT_EQ(r.repository.GetPublicKey(p), profile.Key);
    // The profile carries just the low byte of the social flag: 0x1234 arrives as 0x34, while
    // GetSocialPreference above returns all 16 bits.
    EXPECT_EQ(profile.SocialPreference, 0x34);
    jxq::MrcContactProfile untouched;
    // Id 0 is answered with true and leaves the profile unfilled, so the result alone does not
    // tell a caller that Key can be used.
    EXPECT_TRUE(r.repository.GetProfile(0, untouched));
    EXPECT_EQ(untouched.Key, nullptr);

    jxq::PublicKey key;
    std::memcpy(key.Bytes, TestUser(3).Address().Bytes, 32);
    EXPECT_EQ(r.repository.GetContact(key), deleted); // a deletion record is found, typed -1
    std::memcpy(key.Bytes, TestUser(2).Address().Bytes, 32);
    EXPECT_EQ(r.repository.GetContact(key), p);
    std::memcpy(key.Bytes, TestUser(9).Address().Bytes, 32);
    EXPECT_EQ(r.repository.GetContact(key), 0u);
    EXPECT_EQ(r.repository.GetPublicKey(0), nullptr);
    EXPECT_EQ(r.repository.GetLastModified(0), 0);
}

TEST(ContactsRepository, ScanHandsOverLiveEntriesAndCountsTheRest)
{
    Repository r;
    const int64_t now = r.node.GetNetworkTime();
    const uint64_t p = r.Add(MakePerson(r.node, 2));
    const uint64_t live = r.Anchor(0x41, now + 1000);
    r.Anchor(0x42, now - 1); // expired, yet still listed
    r.Deleted(3);
    r.Deleted(4);

    // The built-in communities every signed-in book lists are live too.
    const std::set<uint64_t> live_ids = {
        p, live, ContactsRepository::IdOf(r.book.GetContact(CONTACT_SYSTEM_COMMUNITY)),
        ContactsRepository::IdOf(r.book.GetContact(CONTACT_PARTNER_COMMUNITY))};

    Iterator all;
    all.take = [](uint64_t) { return true; };
    // Seven is four live entries (the person, the unexpired anchor and two built-in communities)
    // plus three dead ones (the expired anchor and two deletion records).
    EXPECT_EQ(r.repository.ScanContacts(all, now), 7u);
    EXPECT_EQ(std::set<uint64_t>(all.seen.begin(), all.seen.end()), live_ids);

    // Refusing the first live entry: the answer counts the dead ones the scan met before it.
    uint32_t dead_before = 0;
    {
        // Where the first live entry stands depends on the list's order, so the expected count is
        // worked out by walking the same list. This holds only while the scan uses the order of
        // ByHandle and nothing changes the book in between. Empty slots are not counted.
        Contacts::Snapshot snapshot(r.book.GetList());
        for(const auto& [handle, record] : snapshot->ByHandle)
        {
            if(!record)
                continue;
            if(live_ids.count(ContactsRepository::IdOf(record)))
                break;
            dead_before++;
        }
    }
    Iterator none;
    none.take = [](uint64_t) { return false; };
    // The refused entry is not counted itself: with two dead entries ahead of the first live one
    // the answer is 2, and with none it is 0.
    EXPECT_EQ(r.repository.ScanContacts(none, now), dead_before);
    EXPECT_EQ(none.seen.size(), 1u);
}

TEST(ContactsRepository, KeyBoxesOpenOnlyForTheirPerson)
{
    Repository r;
    const uint64_t a = r.Add(MakePerson(r.node, 2));
    const uint64_t b = r.Add(MakePerson(r.node, 3));
    const uint64_t c = r.Add(MakeCommunity(r.node, 30, false, false));
    uint8_t nonce[24], key[32], box[48], out[32];
    ASSERT_TRUE(r.repository.GetNonce(nonce));
    std::memset(key, 0x5C, sizeof(key));
    ASSERT_TRUE(r.repository.EncryptKeyToUser(a, nonce, key, box));
    ASSERT_TRUE(r.repository.DecryptKeyFromUser(a, nonce, box, out));
    EXPECT_EQ(0, std::memcmp(out, key, 32));
    // The same nonce and box fail under another person's id, so the box is bound to the person it
    // was made for. A community is no person and is turned down too.
    EXPECT_FALSE(r.repository.DecryptKeyFromUser(b, nonce, box, out));
    EXPECT_FALSE(r.repository.DecryptKeyFromUser(c, nonce, box, out));
    // One flipped bit in the last of the 48 bytes must make opening fail, not yield a wrong key.
    box[47] ^= 1;
    EXPECT_FALSE(r.repository.DecryptKeyFromUser(a, nonce, box, out));
    // Both refused calls get the box that is opened again further down, so the test also depends
    // on a refusal leaving the output buffer as it was.
    EXPECT_FALSE(r.repository.EncryptKeyToUser(c, nonce, key, box));
    EXPECT_FALSE(r.repository.EncryptKeyToUser(0, nonce, key, box));

    // The peer's side opens the box with its own keys.
    FakeSocialNode peer(2);
    jxq::EC_Cryptography peer_box;
    uint8_t secret[32];
    // The peer node is user 2, the person behind id a. Starting from its own keys and our address,
    // it has to reach the same shared key the repository reached from the record.
    ASSERT_TRUE(peer.SetupPeerCryptography(r.node.GetMyAddress(), secret, peer_box));
    // The same XOR a second time restores the byte changed above.
    box[47] ^= 1;
    ASSERT_TRUE(peer_box.Decrypt(nonce, box, sizeof(box), out));
    EXPECT_EQ(0, std::memcmp(out, key, 32));
}

TEST(ContactsRepository, SignaturesAndSealedBoxesUseTheUsersKeys)
{
    Repository r;
    // sizeof(data) includes the closing zero, so 13 bytes are signed. Checking sizeof(data) - 1
    // bytes below drops that zero and must fail.
    const char data[] = "signed words";
    uint8_t signature[64];
    r.repository.SignOnBehalfOfMe(signature, data, sizeof(data));
    jxq::PublicKey mine;
    std::memcpy(mine.Bytes, r.node.GetMyAddress().Bytes, 32);
    EXPECT_TRUE(jxq::VerifySignature(mine, data, sizeof(data), signature));

    // A signature is checked against the record's address.
    FakeSocialNode other(2);
    ASSERT_TRUE(other.SignAsUser(signature, data, sizeof(data)));
    const uint64_t person = r.Add(MakePerson(r.node, 2));
    const uint64_t stranger = r.Add(MakePerson(r.node, 3));
    EXPECT_TRUE(r.repository.VerifySignature(person, data, sizeof(data), signature));
    EXPECT_FALSE(r.repository.VerifySignature(stranger, data, sizeof(data), signature));
    EXPECT_FALSE(r.repository.VerifySignature(person, data, sizeof(data) - 1, signature));
    EXPECT_FALSE(r.repository.VerifySignature(0, data, sizeof(data), signature));

    jxq::EC_PublicKey to;
    // The address is a signing key, while sealing needs a key for X25519 agreement, hence the
    // conversion. The sealed form is 48 bytes longer than the data: 61 bytes for 13.
    ASSERT_TRUE(jxq::ToX25519(mine, to));
    uint8_t sealed[sizeof(data) + 48], opened[sizeof(data)];
    ASSERT_TRUE(jxq::SealToKey(to, data, sizeof(data), sealed));
    ASSERT_TRUE(r.repository.DecryptAnonymousDataToMe(sealed, sizeof(sealed), opened));
    EXPECT_EQ(0, std::memcmp(opened, data, sizeof(data)));
    sealed[0] ^= 1;
    EXPECT_FALSE(r.repository.DecryptAnonymousDataToMe(sealed, sizeof(sealed), opened));
}

TEST(ContactsRepository, NoncesKeepTheirRandomness)
{
    // Every column of the table is a permutation: a uniformly random byte stays uniform.
    const NonceTable& table = GetNonceTable();
    for(int column = 0; column < 256; column++)
    {
        std::set<uint8_t> values;
        for(int row = 0; row < 256; row++)
            values.insert(table[row][column]);
        // A byte has 256 values, so 256 different ones in 256 rows means each occurs exactly once;
        // a single repeat would leave at most 255.
        ASSERT_EQ(values.size(), 256u) << column;
    }
    Repository r;
    uint8_t nonce[24];
    std::set<std::string> seen;
    for(int n = 0; n < 64; n++)
    {
        ASSERT_TRUE(r.repository.GetNonce(nonce));
        // The length is given because a nonce may contain zero bytes, which would cut short a
        // string built from the pointer alone.
        seen.insert(std::string(reinterpret_cast<char*>(nonce), 24));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ContactsRepository, ChangesGoThroughTheBook)
{
    Repository r;
    ContactUser* person = MakePerson(r.node, 2, 0x0002);
    const uint64_t p = r.Add(person);
    // Read after Add, so that the step of exactly one below belongs to SetRelationship alone.
    const int64_t revision = r.book.GetRevision();
    EXPECT_EQ(r.repository.SetRelationship(p, 0x0003), 0x0002u);
    EXPECT_EQ(person->GetRelationship(), 0x0003);
    EXPECT_EQ(r.book.GetRevision(), revision + 1);
    EXPECT_EQ(r.repository.GetRepositoryRevisionNumber(), uint64_t(revision + 1));
    EXPECT_EQ(r.node.records->saves.size(), 1u);
    // For id 0 the answer is 0, the same as for a contact whose former relationship was 0.
    EXPECT_EQ(r.repository.SetRelationship(0, 1), 0u);

    jxq::PublicKey data_key;
    std::memset(data_key.Bytes, 0xD4, 32);
    jxq::MrcContactProfile profile;
    profile.Name = "renamed";
    profile.NameLength = 7;
    profile.DataKey = &data_key;
    profile.SocialPreference = 0x42;
    profile.Gender = 2;
    profile.Geolocation = 0x0304;
    // Sets a high byte that SetProfile must keep: the profile's 0x42 replaces only the low byte,
    // turning 0x1200 into 0x1242.
    person->SetSocialFlag(0x1200);
    EXPECT_EQ(r.repository.SetProfile(p, profile, {}), p);
    EXPECT_EQ(std::string(person->Name, person->Info.name.length), "renamed");
    // Looking at the last of the 32 bytes catches a copy that stops early.
    EXPECT_EQ(person->DataKey[31], 0xD4);
    EXPECT_EQ(person->GetSocialFlag(), 0x1242);
    EXPECT_EQ(int(person->Info.gender), 2);
    EXPECT_EQ(int(person->Info.location), 0x0304);
    EXPECT_EQ(r.repository.SetProfile(0, profile, {}), 0u);

    r.repository.RemoveContact(p);
    EXPECT_EQ(r.node.removed, std::vector<osn_contact>{person->Handle});
    EXPECT_FALSE(r.repository.SetMyself(jxq::MrcRootSecretSeed{}, nullptr));
}

TEST(ContactsRepository, CreateUserAddsAPersonFromTheRelaysProfile)
{
    Repository r;
    const TestUser bob(5);
    // Longer than a record's name may be: of the 70 characters the first 64 are kept, and the
    // profile is still accepted.
    const std::string long_name(70, 'b');
    jxq::MrcContactProfile profile;
    profile.Name = long_name.data(), profile.NameLength = uint32_t(long_name.size());
    profile.Key = &bob.identity.GetPublicKey();
    profile.DataKey = &bob.identity.GetPublicKey();
    profile.Gender = 1, profile.Geolocation = 33;
    uint8_t secret[32];
    std::memset(secret, 0x77, sizeof(secret));
    const uint64_t id = r.repository.CreateUser(profile, true, secret);
    const auto* person = reinterpret_cast<const ContactUser*>(id);
    ASSERT_NE(person, nullptr);
    EXPECT_EQ(r.book.GetContact(bob.Address()), person);
    EXPECT_EQ(std::string(person->GetName().Begin(), person->GetName().GetLength()), long_name.substr(0, 64));
    EXPECT_EQ(int(person->Info.gender), 1);
    EXPECT_EQ(int(person->Info.location), 33);
    EXPECT_EQ(person->GetRelationship(), 0x0002);
    EXPECT_EQ(int64_t(person->Added), 0);
    EXPECT_EQ(0, std::memcmp(person->GreetingSecret, secret, 32));
    // A greeting received from the same person: the same record, now mutual.
    EXPECT_EQ(r.repository.CreateUser(profile, false, nullptr), id);
    // The second call adds bit 0x0001 to the 0x0002 from the first, giving 0x0003. The pointer
    // from the first call shows the change, so the record was updated in place.
    EXPECT_EQ(person->GetRelationship(), 0x0003);

    profile.Key = nullptr;
    EXPECT_EQ(r.repository.CreateUser(profile, true, secret), 0u);
    jxq::PublicKey mine;
    std::memcpy(mine.Bytes, r.node.GetMyAddress().Bytes, 32);
    // The user's own address is refused like a missing key, so users cannot become contacts of
    // themselves this way.
    profile.Key = &mine;
    EXPECT_EQ(r.repository.CreateUser(profile, true, secret), 0u);
}
