#pragma once
// osn::LocalUser: the signed-in user of the node: the root seed and the key pairs grown from it
// (identity, "PublicData", "PrivateInfo", "KVS4", and the identity's X25519 form), the user's
// directory and name, the table of passcode hashes with the view each opens, and the open social
// view. Every private key and the seed are held masked (jxq::HiddenBytes) and unmasked only into
// wiped locals for one operation; Term wipes all of them and resets their masks.
//
// States: empty (no keys, view -1), open (keys, a view of 0 or more), locked (keys, view -1). A
// passcode opens the one view its views chunk names; from locked, a passcode derives the keys anew.
// The table lives in the user's views and creds files (local_user_files.h); a change is written
// there first and undone in memory when the write fails.
//
// Threads: the table is guarded by a recursive lock, which the passcode, view and migration
// operations take; Init, Term, Create, LoadCredential and SaveCredential run without it, because
// the node serialises sign-in and sign-out and fences user calls out of them. Key reads may come
// from any thread while a user is signed in.
// On failure: false, -1 or an empty text, and nothing logged. A failed Init, LoadCredential or
// migrated Create leaves the user empty; a failed Create with a passcode leaves the keys installed,
// no view open, the table empty and the new directory removed.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/hidden_bytes.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/credential_keychain.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/nodes/local_user_files.h"
#include "qmx_vyra/src/nodes/local_user_host.h"

#include <atomic>
#include <mutex>
#include <string>

namespace osn
{
class LocalUser
{
public:
    LocalUser(LocalUserHost& host, CredentialKeychain& keychain);
    ~LocalUser() { Term(); }
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;

    // Life cycle.
    bool Init(const std::string& directory, const HashValue& hash);
    bool Init(const std::string& directory, const rt::String_Ref& passcode);
    bool Init(const std::string& directory, const jxq::MrcRootSecretSeed& seed);
    void Term();
    // A new user in the directory, from the seed given or a fresh one.
    bool Create(const std::string& directory, const rt::String_Ref& passcode,
                const jxq::MrcRootSecretSeed* seed = nullptr);
    bool Create(const std::string& directory, const rt::String_Ref& name, const LocalUserMigrated& record);
    bool PrepareMigrationData(LocalUserMigrated& out);
    // A negative index wipes and deletes both files.
    bool SaveCredential(int index, const std::string& path, const std::string& second_path = std::string());
    // The user number of the record, or -1; saved_at: the network time of the save.
    int LoadCredential(const std::string& path, const std::string& data_directory,
                       int64_t* saved_at = nullptr);

    // Keys.
    bool HasKeys() const { return !_seed.IsEmpty(); }
    const ContactAddress& GetMyAddress() const { return _address; }
    const jxq::PublicKey& GetDataKey(DataKeyRole role) const { return _public[1 + role]; }
    bool SocialPublicSK(jxq::ED_PrivateKey& out) const
    {
        return _private[1 + DATA_KEY_PUBLIC_DATA].Reveal(out);
    }
    bool SocialPrivateSK(jxq::ED_PrivateKey& out) const
    {
        return _private[1 + DATA_KEY_PRIVATE_INFO].Reveal(out);
    }
    bool Kvs4IdPrivateSK(jxq::ED_PrivateKey& out) const { return _private[1 + DATA_KEY_KVS4].Reveal(out); }
    // SHA-256(identity private key, label, identity private key).
    bool DeriveCipherSecret(const rt::String_Ref& label, uint8_t out[32]) const;
    static bool DeriveCipherSecret(const jxq::ED_PrivateKey& key, const rt::String_Ref& label,
                                   uint8_t out[32]);
    bool SetupPeerMutual(const ContactAddress& address, uint8_t secret[32]) const;
    bool SetupPeerCryptography(const ContactAddress& address, uint8_t secret[32],
                               jxq::EC_Cryptography& box) const;
    // SHA-256(community address, own address).
    bool SetupCommunityMutual(const ContactAddress& address, uint8_t secret[32]) const;
    // The Ed25519 signature by the identity key; false with no keys.
    bool Sign(const void* data, uint32_t len, uint8_t signature[jxq::SIGNATURE_SIZE]) const;
    // 128 lower-case hex digits of that signature, in a text of this thread valid until its next
    // call; empty with no keys.
    rt::String_Ref Signature(const void* data, uint32_t len) const;
    // Opens a sealed box to the identity's X25519 key; false when it does not open.
    bool OpenSealed(const void* data, uint32_t len, uint8_t* out) const;
    bool RevealRootSeed(jxq::MrcRootSecretSeed& out) const { return _seed.Reveal(out); }
    bool GetMnemonic(const rt::String_Ref& passcode, rt::String& out);

    // Views and passcodes.
    osn_view GetCurrentView() const { return _view.load(); }
    void GetViewMask(uint32_t& word, uint32_t& bit) const;
    bool VerifyPasscode(const rt::String_Ref& passcode);
    bool SwitchSocialView(const rt::String_Ref& passcode);
    bool _SwitchSocialView(const HashValue& hash);
    void _OnViewSwitching(osn_view view);
    void LockSocialView();
    bool ChangePasscode(const rt::String_Ref& old_passcode, const rt::String_Ref& new_passcode);
    bool ResetPasscode(osn_view view, const rt::String_Ref& passcode);
    // Called with the user lock held.
    bool _ResetPasscode(osn_view view, const HashValue& hash);
    bool CopyCurrentShadowedPasscode(HashValue& out);
    bool NukeSocialView(const rt::String_Ref& passcode);
    // A copy of the table, in table order.
    ViewsTable GetViewsTable();
    std::recursive_mutex& GetLock() { return _lock; }

    // Passcodes across the user's devices, carried in the contact database (the stored image is
    // read through the host). Serialising appends, for each view, the newer of the stored and
    // the local record and answers their number; merging adds the records of views this device
    // does not know and answers whether a known view has a record at least as new elsewhere.
    int _SerializeViewsForContactDatabase(std::string& out) const;
    bool _MergeSocialViewsFromContactDatabase(const LocalViewPasscode* records, uint32_t count);
    bool IsPasscodeOutOfSync();
    // Takes the stored records of views this device lacks or holds older; the files follow with
    // the next rewrite.
    void SyncPasscodes();

    // The user.
    const std::string& GetDirectory() const { return _directory; }
    rt::String_Ref GetUserName() const { return rt::String_Ref(_name); }
    // 1 to 63 bytes, saved to "username"; false otherwise.
    bool UserSetName(const rt::String_Ref& name);
    void GetStateReport(rt::String& out) const;

private:
    LocalUserHost& _host;
    CredentialKeychain& _keychain;
    mutable std::recursive_mutex _lock;
    jxq::HiddenBytes<jxq::MrcRootSecretSeed> _seed;
    ViewsTable _views; // one entry per hash, in the order the views file holds them
    std::string _directory;
    std::string _name;
    ContactAddress _address = {};
    jxq::PublicKey _public[4] = {}; // identity, then the data keys by role
    jxq::HiddenBytes<jxq::ED_PrivateKey> _private[4];
    jxq::EC_PublicKey _x25519_public = {};
    jxq::HiddenBytes<jxq::EC_PrivateKey> _x25519_secret;
    std::atomic<osn_view> _view{VIEW_NONE};
    std::atomic<uint32_t> _mask_word{0}, _mask_bit{1};

    bool _InitKeys(const jxq::MrcRootSecretSeed& seed);
    bool _PostInit();
    void _SetView(osn_view view);
    bool _WriteViews();
    ViewsTable::iterator _FindHash(const HashValue& hash);
    ViewsTable::iterator _FindView(osn_view view);
    bool _WriteNameAndAvatar(const rt::String_Ref& name);
    void _WipeKeys();
    ViewsTable _LoadStoredPasscodes() const;
    // Adds the record, or replaces the entry of the same hash.
    void _Put(const LocalViewPasscode& record);
};
} // namespace osn
