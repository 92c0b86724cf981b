#pragma once
// A social node for the book's tests: a signed-in test user whose keys grow from a seed of test
// bytes through the relay's real derivations (libsodium), a real user store in a temporary folder,
// the relay's real contacts control, and clocks the test sets. Two fakes made from the same seed
// are two devices of one user.
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mrc/mrc_contacts_control.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "tests/support/temp_folder.h"

#include <sodium.h>

#include <atomic>
#include <cstring>
#include <string>

namespace vyra_testing
{
// A user of the test network: keys from a seed filled with one byte. Its data keys, which take
// hundreds of key derivations each, are made only for the signed-in user.
struct TestUser
{
    jxq::MrcRootSecretSeed seed;
    jxq::MrcKeyPair identity;

    explicit TestUser(uint8_t seed_byte)
    {
        std::memset(seed.Bytes, seed_byte, sizeof(seed.Bytes));
        (void)seed.DeriveSocialIdKeypair(identity);
    }
    osn::ContactAddress Address() const
    {
        osn::ContactAddress address;
        std::memcpy(address.Bytes, identity.GetPublicKey().Bytes, 32);
        return address;
    }
};

class FakeSocialNode final : public osn::SocialNode
{
public:
    explicit FakeSocialNode(uint8_t user_seed_byte = 1) : _user(user_seed_byte), _address(_user.Address())
    {
        const char* names[] = {"PublicData", "PrivateInfo", "KVS4"};
        for(int i = 0; i < 3; i++)
            (void)_user.seed.DeriveDataKeypair(rt::String_Ref(names[i]), _data_keys[i]);
        (void)_store.Init(rt::String_Ref(_folder / "user"));
    }
    ~FakeSocialNode() { _store.Term(); }

    jxq::NetworkServiceCore* GetNetworkCore() override { return nullptr; }
    int64_t GetNetworkTime() const override { return network_time.load(); }
    int64_t GetWallClockTime() const override { return wall_time.load(); }
    osn::UserStorage& GetUserStorage() override { return _store; }
    void UpdateContactPoints(bool force) override { (force ? forced_updates : light_updates)++; }
    jxq::MrcContactsControl& GetContactsControl() override { return _control; }
    const osn::ContactAddress& GetMyAddress() const override { return _address; }
    const jxq::PublicKey& GetDataKey(osn::DataKeyRole role) const override
    {
        return _data_keys[role].GetPublicKey();
    }
    rt::String_Ref GetUserName() const override { return rt::String_Ref(_name); }
    bool UserSetName(const rt::String_Ref& name) override
    {
        if(name.GetLength() < 1 || name.GetLength() > 63)
            return false;
        _name.assign(name.Begin(), name.GetLength());
        return true;
    }

    bool SetupPeerCryptography(const osn::ContactAddress& address, uint8_t secret[32],
                               jxq::EC_Cryptography& box) const override
    {
        jxq::EC_PublicKey peer;
        jxq::EC_PrivateKey own;
        jxq::EC_PublicKey own_public;
        return _Agree(address, secret) && _Peer(address, peer) && _user.identity.ToX25519(own_public, own) &&
               box.Init(peer, own);
    }
    bool SetupPeerMutual(const osn::ContactAddress& address, uint8_t secret[32]) const override
    {
        return _Agree(address, secret);
    }
    bool SetupCommunityMutual(const osn::ContactAddress& address, uint8_t secret[32]) const override
    {
        uint8_t both[64]; // the address, then the user's secret base (here: a private data key)
        std::memcpy(both, address.Bytes, 32);
        std::memcpy(both + 32, _data_keys[osn::DATA_KEY_PRIVATE_INFO].Bytes, 32);
        return ext::ipp::Sha256(both, sizeof(both), secret);
    }

    std::atomic<int64_t> network_time{1'000'000'000'000};
    std::atomic<int64_t> wall_time{1'000'000'000'000};
    std::atomic<int> forced_updates{0};
    std::atomic<int> light_updates{0};

private:
    testing_support::TempFolder _folder;
    TestUser _user;
    jxq::MrcKeyPair _data_keys[3];
    osn::ContactAddress _address;
    osn::UserStorage _store;
    jxq::MrcContactsControl _control;
    std::string _name = "tester";

    static bool _Peer(const osn::ContactAddress& address, jxq::EC_PublicKey& out)
    {
        jxq::PublicKey key;
        std::memcpy(key.Bytes, address.Bytes, 32);
        return jxq::ToX25519(key, out);
    }
    // SHA-256 of the X25519 point of the user's identity and the address.
    bool _Agree(const osn::ContactAddress& address, uint8_t secret[32]) const
    {
        jxq::EC_PublicKey peer, own_public;
        jxq::EC_PrivateKey own;
        uint8_t point[32];
        return _Peer(address, peer) && _user.identity.ToX25519(own_public, own) &&
               crypto_scalarmult(point, own.Bytes, peer.Bytes) == 0 && ext::ipp::Sha256(point, 32, secret);
    }
};
} // namespace vyra_testing
