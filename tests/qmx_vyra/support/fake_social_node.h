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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// The user's private records of a replicated store, which two devices of one user share, and the
// public records of everyone: each opens only with the secret (value secret or shadow) it was
// stored with.
struct FakePrivateRecords
{
    struct Public
    {
        std::string secret, value;
        int64_t time = 0;
    };
    std::mutex lock;
    std::map<uint32_t, std::string> slots;
    std::vector<std::string> saves; // "<slot> <time> <size> <days>", in order
    // By "<slot>:" and the data key's bytes; shadowed ones by "s" and the same.
    std::map<std::string, Public> public_records;
    std::vector<std::string> public_saves;         // "<slot> <time> <size> <days>", in order
    std::map<uint32_t, std::string> legacy_public; // the user's older private slots of "PublicData"

    static std::string Key(uint32_t slot, const jxq::PublicKey& data_key, bool shadowed = false)
    {
        std::string key = (shadowed ? "s" : "") + std::to_string(slot) + ":";
        for(uint8_t byte : data_key.Bytes)
            key += std::to_string(byte) + ".";
        return key;
    }
    void Publish(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t secret[32], std::string value,
                 int64_t time, bool shadowed = false)
    {
        std::lock_guard<std::mutex> hold(lock);
        public_records[Key(slot, data_key, shadowed)] = {
            std::string(reinterpret_cast<const char*>(secret), 32), std::move(value), time};
    }
    bool Read(const std::string& key, const uint8_t secret[32], std::string& out, int64_t* time)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = public_records.find(key);
        if(it == public_records.end() ||
           it->second.secret != std::string(reinterpret_cast<const char*>(secret), 32))
            return false;
        out = it->second.value;
        if(time)
            *time = it->second.time;
        return true;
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

    jxq::NetworkServiceCore* GetNetworkCore() override { return core; }
    int64_t GetNetworkTime() const override { return network_time.load(); }
    int64_t GetWallClockTime() const override { return wall_time.load(); }
    osn::UserStorage& GetUserStorage() override { return _store; }
    void UpdateContactPoints(bool force) override
    {
        (force ? forced_updates : light_updates)++;
        if(on_contact_points)
            on_contact_points(force);
    }
    jxq::MrcContactsControl& GetContactsControl() override { return control ? *control : _control; }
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

    uint8_t GetDeviceModel() const override { return device_model; }
    uint16_t GetLocation() const override { return location; }
    bool DeriveCipherSecret(const rt::String_Ref& label, uint8_t out[32]) const override
    {
        std::string both(label.Begin(), label.GetLength());
        both.append(reinterpret_cast<const char*>(_data_keys[osn::DATA_KEY_PRIVATE_INFO].Bytes), 32);
        return ext::ipp::Sha256(both.data(), uint32_t(both.size()), out);
    }
    // The views are whole 42-byte records, kept as one text.
    uint32_t SerializeViewsForContactDatabase(std::string& out) const override
    {
        std::lock_guard<std::mutex> hold(_lock);
        out += views;
        return uint32_t(views.size() / 42);
    }
    bool MergeSocialViewsFromContactDatabase(const uint8_t* records, uint32_t count) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        std::string merged(reinterpret_cast<const char*>(records), size_t(count) * 42);
        if(merged == views)
            return false;
        views = merged;
        return true;
    }
    void SavePrivateRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                           uint32_t ttl_days) override
    {
        if(save_private)
            return save_private(slot, time, data, size, ttl_days);
        std::lock_guard<std::mutex> hold(records->lock);
        records->slots[slot].assign(static_cast<const char*>(data), size);
        records->saves.push_back(std::to_string(slot) + " " + std::to_string(time) + " " +
                                 std::to_string(size) + " " + std::to_string(ttl_days));
    }
    bool LoadPrivateRecord(uint32_t slot, std::string& out) override
    {
        if(load_private)
            return load_private(slot, out);
        std::lock_guard<std::mutex> hold(records->lock);
        auto it = records->slots.find(slot);
        if(it == records->slots.end())
            return false;
        out = it->second;
        return true;
    }
    bool LoadPublicRecord(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t secret[32],
                          std::string& out, int64_t* time) override
    {
        return records->Read(FakePrivateRecords::Key(slot, data_key), secret, out, time);
    }
    bool LoadShadowedRecord(uint32_t slot, const jxq::PublicKey& data_key, const uint8_t shadow[32],
                            std::string& out, int64_t* time) override
    {
        return records->Read(FakePrivateRecords::Key(slot, data_key, true), shadow, out, time);
    }
    void SaveMyPublicRecord(uint32_t slot, int64_t time, const void* data, uint32_t size,
                            uint32_t ttl_days) override
    {
        records->Publish(slot, GetDataKey(osn::DATA_KEY_PUBLIC_DATA), _address.Bytes,
                         std::string(static_cast<const char*>(data), size), time);
        std::lock_guard<std::mutex> hold(records->lock);
        records->public_saves.push_back(std::to_string(slot) + " " + std::to_string(time) + " " +
                                        std::to_string(size) + " " + std::to_string(ttl_days));
    }
    bool LoadMyLegacyPublicRecord(uint32_t slot, std::string& out) override
    {
        std::lock_guard<std::mutex> hold(records->lock);
        auto it = records->legacy_public.find(slot);
        if(it == records->legacy_public.end())
            return false;
        out = it->second;
        return true;
    }
    void SavePublicRecord(uint32_t slot, const jxq::ED_PrivateKey& key, int64_t time, const void* data,
                          uint32_t size, const uint8_t secret[32], uint32_t ttl_days) override
    {
        records->Publish(slot, key.GetPublicKey(), secret, std::string(static_cast<const char*>(data), size),
                         time);
        std::lock_guard<std::mutex> hold(records->lock);
        records->public_saves.push_back(std::to_string(slot) + " " + std::to_string(time) + " " +
                                        std::to_string(size) + " " + std::to_string(ttl_days));
    }
    void KeepRecordAlive(uint32_t slot, const jxq::PublicKey& data_key, bool on) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        const std::string key = FakePrivateRecords::Key(slot, data_key);
        if(on)
            kept_alive.insert(key);
        else
            kept_alive.erase(key);
    }
    int8_t GetDeviceTimeZone() const override { return time_zone; }
    void SaveCommunityLink(osn_contact community) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        community_links.push_back(community);
    }
    bool UserSetAvatar(const rt::String_Ref& image, bool local_only) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        avatar_file.assign(image.Begin(), image.GetLength());
        avatar_local_only = local_only;
        return true;
    }
    void SetUserSocialFlag(osn_social_flag flag) override { user_flag = flag; }
    osn_locale GetLocale() const override { return locale; }
    osn::MessagingNode* GetMessagingNode() override { return messaging; }

    void PushNodeEvent(osn_event event, const void*) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        events.push_back(event);
    }
    std::vector<osn_event> Events() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return events;
    }

    bool SignAsUser(uint8_t signature[64], const void* data, uint32_t length) const override
    {
        return crypto_sign_ed25519_detached(signature, nullptr, static_cast<const uint8_t*>(data), length,
                                            _user.identity.Bytes) == 0;
    }
    bool OpenSealedToUser(const void* data, uint32_t length, uint8_t* out) const override
    {
        jxq::EC_PublicKey own_public;
        jxq::EC_PrivateKey own;
        return _user.identity.ToX25519(own_public, own) &&
               jxq::OpenSealed(own_public, own, data, length, out);
    }
    bool RevealRootSeed(jxq::MrcRootSecretSeed& out) const override
    {
        out = _user.seed;
        return true;
    }
    void ContactRemove(osn_contact handle) override
    {
        std::lock_guard<std::mutex> hold(_lock);
        removed.push_back(handle);
    }

    // The "PrivateInfo" key pair, which signs and opens the user's private records.
    const jxq::MrcKeyPair& PrivateInfoKeys() const { return _data_keys[osn::DATA_KEY_PRIVATE_INFO]; }
    // The user's private records in a store of the test's in place of the shared fake records.
    std::function<void(uint32_t, int64_t, const void*, uint32_t, uint32_t)> save_private;
    std::function<bool(uint32_t, std::string&)> load_private;

    // The user answers to another address (its keys stay its own).
    void PretendAddress(const osn::ContactAddress& address) { _address = address; }

    jxq::NetworkServiceCore* core = nullptr;
    osn::MessagingNode* messaging = nullptr;
    // A relay's contacts control in place of the node's own, and its recomputation.
    jxq::MrcContactsControl* control = nullptr;
    std::function<void(bool)> on_contact_points;
    std::vector<osn_contact> removed;
    std::string avatar_file;
    bool avatar_local_only = false;
    std::atomic<osn_social_flag> user_flag{0};
    osn_locale locale = 0;
    uint8_t device_model = 0;
    uint16_t location = 0;
    std::string views;
    std::vector<osn_event> events;
    // Records kept alive, by FakePrivateRecords::Key; the communities whose links the feed keeps.
    std::set<std::string> kept_alive;
    std::vector<osn_contact> community_links;
    int8_t time_zone = 0;
    // Another device of the user takes the same records: `b.records = a.records`.
    std::shared_ptr<FakePrivateRecords> records = std::make_shared<FakePrivateRecords>();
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
    mutable std::mutex _lock;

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
