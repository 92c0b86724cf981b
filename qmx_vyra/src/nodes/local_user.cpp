/*
 * Keeps one user's identity in memory: the keys derived from a secret seed, the table of passcode
 * hashes that open the social views, and the view now open. Init, Create and LoadCredential clear
 * the earlier state with Term, derive the keys, raise the login event and then switch to a view.
 * The seed is given, freshly made, or read from the views file with a passcode hash; the creds
 * file, read with the seed, then fills the table. Table changes are written back under the same
 * seed. A recursive lock guards the table, while the view and its mask are atomics that can be
 * read without it.
 */
#include "qmx_vyra/src/nodes/local_user.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/file.h"
#include "Nubo/core/os/sysinfo.h"
#include "Nubo/core/os/timestamp.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace osn
{
namespace
{
// The position is the role: label 0 fills key slot 1, label 1 slot 2 and label 2 slot 3, slot 0
// being the identity key. The text itself goes into the derivation, so changing a label gives
// existing users a different key.
constexpr const char* DATA_KEY_LABELS[3] = {"PublicData", "PrivateInfo", "KVS4"};
constexpr uint32_t NAME_MAX_BYTES = 63;

using Seed = jxq::MrcRootSecretSeed;
using Lock = std::lock_guard<std::recursive_mutex>;

// Stores the complement of the XOR of the key bytes just behind them, so that the XOR over key and
// check byte together is 0xFF. If the key bytes XOR to 0x03, the check byte is 0xFC.
void SetCheckByte(Seed& seed)
{
    uint8_t x = 0;
    for(uint32_t i = 0; i < Seed::KEY_BYTES; i++)
        x ^= seed.Bytes[i];
    seed.Bytes[Seed::KEY_BYTES] = uint8_t(~x);
}

// Removes one trailing separator, since callers append "/views", "/creds" and the like: "/data/"
// becomes "/data", and "/data//" becomes "/data/".
std::string WithoutTrailingSeparator(const std::string& directory)
{
    std::string d = directory;
    if(!d.empty() && (d.back() == '/' || d.back() == '\\'))
        d.pop_back();
    return d;
}

// Fresh seed bytes from the system's random source, mixed with what this machine and moment
// look like, so a weak source alone does not decide the identity.
bool FreshSeed(Seed& seed)
{
    // Without the system's random bytes there is no seed at all; the host details below are only
    // mixed in and never stand alone.
    if(!ext::ipp::SecureRandomBytes(seed.Bytes, sizeof(seed.Bytes)))
        return false;
    rt::String host;
    os::GetHostName(host);
    std::string text = std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                       std::to_string(getpid()) + std::to_string(os::GetFreeDiskSpace("./")) +
                       std::string(host.Begin(), host.GetLength());
    jxq::SecretBlock<32> mix;
    if(!ext::ipp::Sha256(text.data(), text.size(), mix.Bytes))
        return false;
    for(uint32_t i = 0; i < sizeof(seed.Bytes); i++)
        seed.Bytes[i] ^= mix.Bytes[i];
    return true;
}

// Splits a view number into a 32-bit word index and a bit within that word. View 37 gives word 1
// and bit 1 << 5. The shift works on the unsigned value, so a negative view such as -3 gives word
// 0x07FFFFFF and bit 29.
void MaskOf(osn_view view, uint32_t& word, uint32_t& bit)
{
    word = uint32_t(int32_t(view)) >> 5;
    bit = 1u << (uint32_t(view) & 31);
}
} // namespace

LocalUser::LocalUser(LocalUserHost& host, CredentialKeychain& keychain) : _host(host), _keychain(keychain) {}

// Derives the whole key set from one seed: the identity pair, its X25519 form for key agreement,
// and one pair per data label. The check byte is recomputed on a copy, so a caller may pass a seed
// whose last byte is not yet right.
bool LocalUser::_InitKeys(const Seed& given)
{
    Seed seed = given;
    SetCheckByte(seed);
    jxq::MrcKeyPair pair;
    bool ok = seed.DeriveSocialIdKeypair(pair);
    jxq::EC_PrivateKey x25519_secret;
    ok = ok && pair.ToX25519(_x25519_public, x25519_secret);
    // None of this call's secrets has been stored yet, so there is nothing to wipe on this return.
    // A failure in the loop further down comes later and has to wipe.
    if(!ok)
        return false;
    _seed.Hide(seed);
    std::memcpy(_public[0].Bytes, pair.GetPublicKey().Bytes, 32);
    // The user's address is the identity public key itself, which lets a migrated seed be checked
    // against the address sent with it.
    std::memcpy(_address.Bytes, pair.GetPublicKey().Bytes, 32);
    _private[0].Hide(pair);
    _x25519_secret.Hide(x25519_secret);
    for(int role = 0; role < 3; role++)
    {
        if(!seed.DeriveDataKeypair(rt::String_Ref(DATA_KEY_LABELS[role]), pair))
        {
            // A partly filled set must not stay behind, because the identity and the seed would
            // already look usable.
            _WipeKeys();
            return false;
        }
        std::memcpy(_public[1 + role].Bytes, pair.GetPublicKey().Bytes, 32);
        _private[1 + role].Hide(pair);
    }
    return true;
}

void LocalUser::_WipeKeys()
{
    _seed.Clear();
    for(auto& key : _private)
        key.Clear();
    _x25519_secret.Clear();
    for(auto& key : _public)
        std::memset(key.Bytes, 0, sizeof(key.Bytes));
    std::memset(_x25519_public.Bytes, 0, sizeof(_x25519_public.Bytes));
    std::memset(_address.Bytes, 0, sizeof(_address.Bytes));
}

void LocalUser::Term()
{
    // Raised before anything is cleared and only while a view is open, so a repeated Term, or one
    // after LockSocialView, raises no logout event.
    if(_view.load() != VIEW_NONE)
        _host.RaiseEvent(osne_event_user_logout);
    _WipeKeys();
    {
        Lock lock(_lock);
        // Clearing a vector leaves its old bytes in the buffer, so the hashes are overwritten
        // first.
        ext::ipp::SecureWipe(_views.data(), _views.size() * sizeof(LocalViewPasscode));
        _views.clear();
    }
    _SetView(VIEW_NONE);
    _directory.clear();
    _name.clear();
}

void LocalUser::_SetView(osn_view view)
{
    uint32_t word, bit;
    MaskOf(view, word, bit);
    _mask_word.store(word);
    _mask_bit.store(bit);
    // The view is stored last: a thread that reads the new view here finds a mask at least as new.
    _view.store(view);
}

void LocalUser::GetViewMask(uint32_t& word, uint32_t& bit) const
{
    word = _mask_word.load();
    bit = _mask_bit.load();
}

void LocalUser::_OnViewSwitching(osn_view view)
{
    // Compared before the store, so opening the view that is already open raises no event.
    bool changed = _view.load() != view;
    _SetView(view);
    if(changed)
        _host.RaiseEvent(osne_event_social_view_switched);
}

// Closes the view but keeps the keys, the name and the passcode table. Since _SwitchSocialView
// uses the table only while a view is open, the next opening reads the views file, derives the
// keys again and raises the login event.
void LocalUser::LockSocialView()
{
    if(_view.load() == VIEW_NONE)
        return;
    _SetView(VIEW_NONE);
    _host.RaiseEvent(osne_event_social_view_switched);
}

// Callers hold _lock; the iterator is good only until the table changes or the lock is released.
ViewsTable::iterator LocalUser::_FindHash(const HashValue& hash)
{
    return std::find_if(_views.begin(), _views.end(),
                        [&](const LocalViewPasscode& e) { return e.hash == hash; });
}

ViewsTable::iterator LocalUser::_FindView(osn_view view)
{
    return std::find_if(_views.begin(), _views.end(),
                        [&](const LocalViewPasscode& e) { return e.view == view; });
}

// Returns a copy, so the caller can go through it without the lock. The copy contains passcode
// hashes.
ViewsTable LocalUser::GetViewsTable()
{
    Lock lock(_lock);
    return _views;
}

// Writes the whole table as it stands, so a change has to be made in _views before this is called.
// Without a seed nothing is written and the answer is false.
bool LocalUser::_WriteViews()
{
    jxq::Unmasked<Seed> seed(_seed);
    return seed.ok() && WriteViewsAndCreds(_directory, seed->Bytes, _views);
}

bool LocalUser::Init(const std::string& directory, const HashValue& hash)
{
    Term();
    _directory = WithoutTrailingSeparator(directory);
    // The order matters: switching the view obtains the seed from the views file, and _PostInit
    // needs that seed to read the creds file. If the second step fails, the view is already open,
    // so Term raises the logout event that matches the login.
    if(_SwitchSocialView(hash) && _PostInit())
        return true;
    Term();
    return false;
}

bool LocalUser::Init(const std::string& directory, const rt::String_Ref& passcode)
{
    HashValue hash;
    return HashPasscode(passcode, hash) && Init(directory, hash);
}

// Signs in without a passcode and always opens view 0. The creds file must still be readable with
// the given seed, or the sign-in is undone.
bool LocalUser::Init(const std::string& directory, const Seed& seed)
{
    Term();
    _directory = WithoutTrailingSeparator(directory);
    if(_InitKeys(seed))
    {
        _host.RaiseEvent(osne_event_user_login);
        _OnViewSwitching(0);
        if(_PostInit())
            return true;
    }
    Term();
    return false;
}

bool LocalUser::_PostInit()
{
    std::string profile;
    _name.clear();
    if(_host.LoadOwnProfile(GetDataKey(DATA_KEY_PUBLIC_DATA), profile))
    {
        // Bytes may precede the JSON in the stored profile, so parsing starts at the first brace.
        // Exceptions are off: malformed text gives a value that is no object, and the name falls
        // back to the username file.
        size_t brace = profile.find('{');
        auto json = nlohmann::json::parse(brace == std::string::npos ? std::string() : profile.substr(brace),
                                          nullptr, false);
        if(json.is_object() && json.contains("name") && json["name"].is_string())
            _name = json["name"].get<std::string>();
    }
    if(_name.empty())
    {
        rt::String text;
        if(os::File::LoadText((_directory + "/username").c_str(), text))
            _name.assign(text.Begin(), text.GetLength());
    }
    jxq::Unmasked<Seed> seed(_seed);
    ViewsTable stored;
    // The name is optional, but the creds file is not: if it cannot be loaded, the sign-in fails.
    if(!seed.ok() || !LoadCredsFile(_directory + "/creds", seed->Bytes, stored))
        return false;
    Lock lock(_lock);
    for(const LocalViewPasscode& record : stored)
    {
        // A hash occurs once in the table, and the later record wins. Two stored records with the
        // same hash, for view 0 and then view 1, leave only the one for view 1.
        auto at = _FindHash(record.hash);
        if(at == _views.end())
            _views.push_back(record);
        else
            *at = record;
    }
    ext::ipp::SecureWipe(stored.data(), stored.size() * sizeof(LocalViewPasscode));
    return true;
}

// Opens the view behind a passcode hash. While a view is open the table is asked first; otherwise,
// or when the hash is not in it, the views file decides. Events are raised with the lock held,
// which is recursive, so a handler on this thread can call back in.
bool LocalUser::_SwitchSocialView(const HashValue& hash)
{
    Lock lock(_lock);
    if(_view.load() != VIEW_NONE)
    {
        auto at = _FindHash(hash);
        if(at != _views.end())
        {
            _OnViewSwitching(at->view);
            return true;
        }
    }
    ProtectedView opened;
    if(!DecryptViews(_directory + "/views", hash, opened))
        return false;
    // Keys are derived only when no view was open. Moving between views keeps the current keys and
    // raises no second login event.
    if(_view.load() == VIEW_NONE)
    {
        Seed seed;
        std::memcpy(seed.Bytes, opened.seed, sizeof(seed.Bytes));
        if(!_InitKeys(seed))
            return false;
        _host.RaiseEvent(osne_event_user_login);
    }
    _OnViewSwitching(opened.view);
    return true;
}

bool LocalUser::SwitchSocialView(const rt::String_Ref& passcode)
{
    HashValue hash;
    return HashPasscode(passcode, hash) && _SwitchSocialView(hash);
}

// Accepts only the passcode of the view that is open. With passcode A for view 0 and B for view 1,
// A is refused while view 1 is open.
bool LocalUser::VerifyPasscode(const rt::String_Ref& passcode)
{
    osn_view view = _view.load();
    HashValue hash;
    if(view == VIEW_NONE || !HashPasscode(passcode, hash))
        return false;
    Lock lock(_lock);
    auto at = _FindHash(hash);
    return at != _views.end() && at->view == view;
}

bool LocalUser::ChangePasscode(const rt::String_Ref& old_passcode, const rt::String_Ref& new_passcode)
{
    HashValue old_hash, new_hash;
    if(!HashPasscode(old_passcode, old_hash) || !HashPasscode(new_passcode, new_hash))
        return false;
    // The view is read once: the passcode checked is the one of the view whose passcode changes,
    // even when another thread switches views meanwhile.
    Lock lock(_lock);
    osn_view view = _view.load();
    auto at = _FindHash(old_hash);
    return view != VIEW_NONE && at != _views.end() && at->view == view && _ResetPasscode(view, new_hash);
}

// Asks for no old passcode, but some view must be open and the named view must already be in the
// table.
bool LocalUser::ResetPasscode(osn_view view, const rt::String_Ref& passcode)
{
    HashValue hash;
    if(_view.load() == VIEW_NONE || !HashPasscode(passcode, hash))
        return false;
    Lock lock(_lock);
    return _ResetPasscode(view, hash);
}

// Callers hold _lock. With A opening view 0 and B opening view 1, resetting view 1 to A is
// refused, to B succeeds at once without a write, and to an unused C replaces the entry and writes
// the files.
bool LocalUser::_ResetPasscode(osn_view view, const HashValue& hash)
{
    auto at = _FindView(view);
    if(at == _views.end())
        return false;
    if(at->hash == hash)
        return true;
    // A passcode already opens another view: taking it for this one would leave the two views
    // behind one passcode, and which of them opened would depend on the order of the chunks.
    auto taken = _FindHash(hash);
    if(taken != _views.end())
        return false;
    // The files are written from the table, so the entry changes first and the old one is kept to
    // put back if the write fails.
    LocalViewPasscode previous = *at;
    *at = LocalViewPasscode{hash, _host.GetNetworkTime(), view};
    if(_WriteViews())
    {
        _host.OnContactDatabaseModified(true);
        return true;
    }
    *at = previous;
    return false;
}

// Answers false and leaves the output alone when no table entry belongs to the current view.
bool LocalUser::CopyCurrentShadowedPasscode(HashValue& out)
{
    Lock lock(_lock);
    auto at = _FindView(_view.load());
    if(at == _views.end())
        return false;
    out = at->hash;
    return true;
}

bool LocalUser::NukeSocialView(const rt::String_Ref& passcode)
{
    Lock lock(_lock);
    osn_view view = _view.load();
    HashValue hash;
    // View 0 cannot be erased, and any other view must be open and named by its own passcode.
    if(view == VIEW_NONE || view == 0 || !HashPasscode(passcode, hash))
        return false;
    auto at = _FindHash(hash);
    if(at == _views.end() || at->view != view)
        return false;
    // The erase ends the iterator's life, so the later steps use the local hash and view. From
    // here the view is closed in memory whatever happens on disk; a false answer then means that
    // the files were not fully updated.
    _views.erase(at);
    _SetView(VIEW_NONE);
    _host.RaiseEvent(osne_event_social_view_switched);
    _host.OnContactDatabaseModified(false);
    // The creds file is written too: left alone, it would bring the erased passcode back into the
    // table at the next sign-in.
    jxq::Unmasked<Seed> seed(_seed);
    return EraseViewChunks(_directory + "/views", hash, view) && seed.ok() &&
           WriteCreds(_directory, seed->Bytes, _views);
}

// The avatar is generated from the address, so it needs no input. Both Create variants ignore the
// result: a missing name or picture file does not stop a user from being made.
bool LocalUser::_WriteNameAndAvatar(const rt::String_Ref& name)
{
    _name.assign(name.Begin(), name.GetLength());
    rt::String avatar;
    Identicon(_address, avatar);
    return os::File::SaveText((_directory + "/username").c_str(), name, true) &&
           os::File::SaveBinary((_directory + "/avatar").c_str(), avatar);
}

// Makes a user with view 0 as the only view. Without a given seed a fresh one is drawn; with one,
// the same identity is built again.
bool LocalUser::Create(const std::string& directory, const rt::String_Ref& passcode, const Seed* given)
{
    Term();
    _directory = WithoutTrailingSeparator(directory);
    Seed seed;
    if(given)
        seed = *given;
    else if(!FreshSeed(seed))
        return false;
    HashValue hash;
    if(!HashPasscode(passcode, hash))
        return false;
    Lock lock(_lock);
    if(!_InitKeys(seed))
        return false;
    rt::String name;
    _public[0].GetDefaultName(name);
    (void)_WriteNameAndAvatar(name);
    _views.push_back(LocalViewPasscode{hash, _host.GetNetworkTime(), 0});
    if(!_WriteViews())
    {
        // The whole directory is removed, so it must belong to this user alone and hold nothing
        // that has to survive a failed creation.
        _views.clear();
        std::error_code ignored;
        std::filesystem::remove_all(_directory, ignored);
        return false;
    }
    // Raised only after the table is on disk, so no login is announced for a user whose files
    // could not be written.
    _host.RaiseEvent(osne_event_user_login);
    _OnViewSwitching(0);
    return true;
}

bool LocalUser::Create(const std::string& directory, const rt::String_Ref& name,
                       const LocalUserMigrated& record)
{
    Term();
    _directory = WithoutTrailingSeparator(directory);
    Seed seed;
    std::memcpy(seed.Bytes, record.seed, sizeof(seed.Bytes));
    // The address derived from the seed must equal the one in the record; a mismatched pair is
    // refused before any file is written.
    if(!_InitKeys(seed) || std::memcmp(_address.Bytes, record.address, 32) != 0)
    {
        Term();
        return false;
    }
    Lock lock(_lock);
    (void)_WriteNameAndAvatar(name);
    bool has_view = false;
    // The count comes from the record, so the array's size bounds the loop as well.
    for(uint32_t i = 0; i < record.count && i < MIGRATED_PASSCODES_MAX; i++)
    {
        LocalViewPasscode entry = record.passcodes[i];
        // Migrated entries carry time 0 from PrepareMigrationData and get this device's network
        // time here.
        entry.time = _host.GetNetworkTime();
        auto at = _FindHash(entry.hash);
        if(at == _views.end())
            _views.push_back(entry);
        else
            *at = entry;
        has_view = has_view || entry.view == record.view;
    }
    if(!_WriteViews())
    {
        Term();
        return false;
    }
    _host.RaiseEvent(osne_event_user_login);
    // The recorded view opens only if one of the copied passcodes belongs to it. A record for view
    // 2 with passcodes for views 0 and 1 opens view 0.
    _OnViewSwitching(has_view ? record.view : osn_view(0));
    return true;
}

bool LocalUser::PrepareMigrationData(LocalUserMigrated& out)
{
    osn_view view = _view.load();
    jxq::Unmasked<Seed> seed(_seed);
    if(view == VIEW_NONE || !seed.ok())
        return false;
    // Clears unused passcode slots and padding, and sets the count to 0, which the loop below
    // relies on. On success the record holds the seed in plain form.
    std::memset(static_cast<void*>(&out), 0, sizeof(out));
    Lock lock(_lock);
    std::memcpy(out.address, _address.Bytes, 32);
    std::memcpy(out.seed, seed->Bytes, sizeof(out.seed));
    out.view = view;
    for(const LocalViewPasscode& entry : _views)
    {
        // Entries beyond the record's capacity are left out, and the call still succeeds.
        if(out.count == MIGRATED_PASSCODES_MAX)
            break;
        out.passcodes[out.count++] = LocalViewPasscode{entry.hash, 0, entry.view};
    }
    return true;
}

// A negative index means removal of the saved sign-in; otherwise the seed, the view and the view's
// passcode hash are saved under the index. An empty second path is skipped.
bool LocalUser::SaveCredential(int index, const std::string& path, const std::string& second_path)
{
    if(index < 0)
    {
        bool removed = os::File::Remove(path.c_str(), true);
        // The file operation stands left of the && so that the second file is handled even when
        // the first failed. The save further down does the same.
        if(!second_path.empty())
            removed = os::File::Remove(second_path.c_str(), true) && removed;
        return removed;
    }
    jxq::Unmasked<Seed> seed(_seed);
    if(!seed.ok())
        return false;
    LocalUserCredential record;
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    // Only the expiry is stored. LoadCredential subtracts the same lifetime to recover the time of
    // saving, so both places must use one constant.
    record.expiry = _host.GetNetworkTime() + CREDENTIAL_LIFETIME;
    record.index = index;
    record.view = _view.load();
    std::memcpy(record.seed, seed->Bytes, sizeof(record.seed));
    {
        Lock lock(_lock);
        auto at = _FindView(record.view);
        if(at != _views.end())
            record.hash = at->hash;
    }
    bool saved = SaveCredentialFile(_keychain, path, record);
    if(!second_path.empty())
        saved = SaveCredentialFile(_keychain, second_path, record) && saved;
    return saved;
}

// Restores a session without a passcode and returns the user's number, or -1 with everything
// cleared. The time of saving is written only on success.
int LocalUser::LoadCredential(const std::string& path, const std::string& data_directory, int64_t* saved_at)
{
    Term();
    LocalUserCredential record;
    // A record naming no user number is refused, whatever else it holds.
    if(!LoadCredentialFile(_keychain, path, record) || record.index < 0)
    {
        Term();
        return -1;
    }
    // Index 3 under "/data/" leads to "/data/users/no_3".
    _directory = WithoutTrailingSeparator(data_directory) + "/users/no_" + std::to_string(record.index);
    Seed seed;
    std::memcpy(seed.Bytes, record.seed, sizeof(seed.Bytes));
    if(_InitKeys(seed))
    {
        _host.RaiseEvent(osne_event_user_login);
        _OnViewSwitching(record.view);
        if(_PostInit())
        {
            if(saved_at)
                *saved_at = record.expiry - CREDENTIAL_LIFETIME;
            return record.index;
        }
    }
    Term();
    return -1;
}

// Hashes key, label, key with SHA-256. The same key and label give the same secret again, and
// another label gives a separate one.
bool LocalUser::DeriveCipherSecret(const jxq::ED_PrivateKey& key, const rt::String_Ref& label,
                                   uint8_t out[32])
{
    ext::ipp::Sha256Stream digest;
    digest.Update(key.Bytes, sizeof(key.Bytes));
    digest.Update(label.Begin(), label.GetLength());
    digest.Update(key.Bytes, sizeof(key.Bytes));
    return digest.Finalize(out);
}

bool LocalUser::DeriveCipherSecret(const rt::String_Ref& label, uint8_t out[32]) const
{
    jxq::Unmasked<jxq::ED_PrivateKey> key(_private[0]);
    return key.ok() && DeriveCipherSecret(*key, label, out);
}

// Converts the peer's address, a signing public key, to X25519, agrees on a shared value with the
// own secret and hashes it. Key agreement is symmetric, so the peer gets the same 32 bytes from
// its secret and this user's address.
bool LocalUser::SetupPeerMutual(const ContactAddress& address, uint8_t secret[32]) const
{
    jxq::PublicKey peer_key;
    std::memcpy(peer_key.Bytes, address.Bytes, 32);
    jxq::EC_PublicKey peer;
    jxq::Unmasked<jxq::EC_PrivateKey> own(_x25519_secret);
    jxq::EC_SharedSecret shared;
    return own.ok() && jxq::ToX25519(peer_key, peer) && shared.Compute(peer, *own) &&
           ext::ipp::Sha256(shared.Bytes, sizeof(shared.Bytes), secret);
}

bool LocalUser::SetupPeerCryptography(const ContactAddress& address, uint8_t secret[32],
                                      jxq::EC_Cryptography& box) const
{
    jxq::PublicKey peer_key;
    std::memcpy(peer_key.Bytes, address.Bytes, 32);
    jxq::EC_PublicKey peer;
    jxq::Unmasked<jxq::EC_PrivateKey> own(_x25519_secret);
    return own.ok() && jxq::ToX25519(peer_key, peer) && SetupPeerMutual(address, secret) &&
           box.Init(peer, *own);
}

bool LocalUser::SetupCommunityMutual(const ContactAddress& address, uint8_t secret[32]) const
{
    // Without keys the own address is all zero, so the hash would not belong to any user.
    if(!HasKeys())
        return false;
    uint8_t both[64];
    // The order counts: the community's address comes first and the user's second, and swapping
    // them gives another secret.
    std::memcpy(both, address.Bytes, 32);
    std::memcpy(both + 32, _address.Bytes, 32);
    return ext::ipp::Sha256(both, sizeof(both), secret);
}

bool LocalUser::Sign(const void* data, uint32_t len, uint8_t signature[jxq::SIGNATURE_SIZE]) const
{
    jxq::Unmasked<jxq::ED_PrivateKey> key(_private[0]);
    if(!key.ok())
        return false;
    // For an empty message a valid pointer replaces the caller's, which may be null.
    key->Sign(len ? data : "", len, signature);
    return true;
}

rt::String_Ref LocalUser::Signature(const void* data, uint32_t len) const
{
    // Holds exactly two characters per signature byte with no terminating zero, so readers must go
    // by the length. The next call on this thread overwrites it.
    thread_local char hex[2 * jxq::SIGNATURE_SIZE];
    uint8_t signature[jxq::SIGNATURE_SIZE];
    if(!Sign(data, len, signature))
        return rt::String_Ref();
    os::Base16Encode(hex, signature, sizeof(signature));
    return rt::String_Ref(hex, sizeof(hex));
}

bool LocalUser::OpenSealed(const void* data, uint32_t len, uint8_t* out) const
{
    jxq::Unmasked<jxq::EC_PrivateKey> own(_x25519_secret);
    return own.ok() && jxq::OpenSealed(_x25519_public, *own, data, len, out);
}

bool LocalUser::GetMnemonic(const rt::String_Ref& passcode, rt::String& out)
{
    // Emptied first, so a refused call leaves no earlier words in the caller's string.
    out.SetLength(0);
    if(!VerifyPasscode(passcode))
        return false;
    jxq::Unmasked<Seed> seed(_seed);
    // Only the key bytes are encoded; the check byte can be computed again from them.
    return seed.ok() && jxq::MnemonicEncode(seed->Bytes, Seed::KEY_BYTES, out);
}

bool LocalUser::UserSetName(const rt::String_Ref& name)
{
    // The limit is in bytes, not characters: 21 three-byte characters make 63 and fit, while 22
    // make 66 and are refused. The name in memory changes only after the file is saved.
    if(name.GetLength() < 1 || name.GetLength() > NAME_MAX_BYTES || _directory.empty() ||
       !os::File::SaveText((_directory + "/username").c_str(), name, true))
        return false;
    _name.assign(name.Begin(), name.GetLength());
    return true;
}

void LocalUser::GetStateReport(rt::String& out) const
{
    auto base32 = [](const jxq::PublicKey& key)
    {
        std::string text(os::Base32EncodeLength(32), '\0');
        os::Base32CrockfordEncodeLowercase(text.data(), key.Bytes, 32);
        return text;
    };
    // The keys shown are all public ones. The entry marked PRIVATE is the public half of the
    // "PrivateInfo" pair, not a secret.
    std::string report = "*** Local User ***\nSign-in User: " + _name +
                         "  View=" + std::to_string(_view.load()) + "\nID:" + base32(_public[0]) +
                         "\nPUBLIC:" + base32(_public[1]) + "\nPRIVATE:" + base32(_public[2]) + "\n";
    out += rt::String_Ref(report);
}
} // namespace osn
