// MigrationCore: its life and the steps the pages drive.
#include "qmx_vyra/src/replica/migration/migration_core.h"

#include "Nubo/core/ext/ipp/secure_random.h"
#include "Nubo/core/ext/ipp/sha256.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/replica/migration/migration_messages.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t ACCESS_POINTS_BUDGET = 400;
constexpr uint32_t RELAY_SWARM_SLOT = 1;
constexpr uint32_t PROBE_WAIT_MS = 500;
// Slots are numbered per data key: contacts and preferences belong to the private info key,
// profile and avatar to the public data key, which is why the numbers repeat.
constexpr uint32_t SLOT_CONTACTS = 1, SLOT_PREFERENCES = 2, SLOT_PROFILE = 1, SLOT_AVATAR = 2;
const std::atomic<bool> NEVER_STOP{false};

using Hold = os::CriticalSection::Holder;
} // namespace

MigrationCore::MigrationCore(jxq::NetworkServiceCore& core, MigrationHost& host) : _core(core), _host(host)
{
    std::memset(static_cast<void*>(&_record), 0, sizeof(_record));
    (void)_DrawToken();
}

MigrationCore::~MigrationCore() { Term(); }

jxq::MultiLinkTunnels* MigrationCore::_Tunnels() const { return _core.GetMultiLinkTunnels(); }

bool MigrationCore::_DrawToken() { return ext::ipp::SecureRandomBytes(_token, sizeof(_token)); }

// Reads _token, so the token must be drawn or copied from a link first, and the lock held.
void MigrationCore::_TunnelKeys(sec::DataBlock<32, false>& uid, sec::DataBlock<32, true>& key) const
{
    (void)ext::ipp::Sha256(_token, sizeof(_token), uid.Bytes);
    // The token fills 12 of the 32 bytes; the other 20 must be the same on both devices or their
    // keys would differ.
    std::memset(key.Bytes, 0, sizeof(key.Bytes));
    std::memcpy(key.Bytes, _token, sizeof(_token));
}

std::string MigrationCore::GetAccountName() const
{
    Hold hold(_lock);
    return _name;
}

ContactAddress MigrationCore::GetAccountAddress() const
{
    Hold hold(_lock);
    return _address;
}

// The key is copied out whatever the answer. InitAsOldDevice sets the key without setting
// _keys_ready, so a filled key alone does not mean that the answer is true.
bool MigrationCore::GetAccountPublicDataKey(jxq::PublicKey& out) const
{
    Hold hold(_lock);
    out = _public_data;
    return _keys_ready;
}

bool MigrationCore::InitAsNewDevice(std::string& link)
{
    // Before the lock is taken, because Term may close a tunnel and that must not happen under the
    // lock.
    Term();
    Hold hold(_lock);
    jxq::MultiLinkTunnels* tunnels = _Tunnels();
    if(!tunnels || _core.GetConnectionState() == jxq::NETWORK_DISCONNECTED || !_DrawToken())
        return false;
    // While the core still probes its addresses, the access points are about to change.
    const uint32_t probe = _core.GetPortMappingState();
    // A single wait, not a loop: afterwards the access points are taken as they are.
    if(probe == jxq::PORTMAP_RESOLVING || probe == jxq::PORTMAP_MAPPING)
        (void)_core.GetSeam().clock->Sleep(PROBE_WAIT_MS, NEVER_STOP);
    QRLinks::Migrate offer{};
    offer.Tag = QRLinks::Migrate::TAG;
    std::memcpy(offer.Token, _token, sizeof(_token));
    if(!_core.GetNodeAccessPoints(offer.AccessPoints, ACCESS_POINTS_BUDGET, RELAY_SWARM_SLOT))
        return false;
    rt::String text;
    QRLinks::Compose(osne_qrlink_account_migrate, &offer, offer.GetSize(), text);
    link.assign(text.Begin(), text.GetLength());
    _generation++;
    _role = ROLE_NEW_DEVICE_LINK;
    _state = STATE_WAITING;
    // Registered last, so that a tunnel arriving at once finds the token, role and state in place.
    tunnels->SetIncomingConnectionCallback(APP_ID, this);
    return true;
}

// Fills the account fields, the tunnel's info and the announcement under the lock, then opens the
// tunnel and sends after releasing it. The info and the announcement are locals so that they can
// be used without the lock.
bool MigrationCore::InitAsOldDevice(const rt::String_Ref& link, int mode)
{
    Term();
    jxq::MLT_TunnelCreateInfo info;
    QRLinks::Migrate offer;
    MigrationAnnounce announce{};
    {
        Hold hold(_lock);
        MigrationAccount account;
        // Nothing has been set yet, so a false answer here leaves the idle state that Term made.
        if(!_Tunnels() || !_host.GetSignedInAccount(account) || !QRLinks::ParseMigrate(link, offer))
            return false;
        std::memcpy(_token, offer.Token, sizeof(_token));
        _address = account.address;
        _public_data = account.public_data;
        _private_info = account.private_info;
        _name = account.name;
        _generation++;
        _mode = mode ? 1 : 0;
        _state = STATE_WAITING;
        _role = ROLE_OLD_DEVICE;
        info.app_id = APP_ID;
        _TunnelKeys(info.tunnel_uid, info.cipher_key);
        info.event_handler = this;
        announce.type = MIGRATION_ANNOUNCE;
        announce.mode = uint8_t(_mode.load());
        std::memcpy(announce.address, _address.Bytes, 32);
        std::memcpy(announce.public_data, _public_data.Bytes, 32);
        std::memcpy(announce.private_info, _private_info.Bytes, 32);
        SetAnnouncedName(announce, _name);
    }
    const jxq::MLT_TUNNEL_HANDLE tunnel = _Tunnels()->OpenTunnel(info, offer.AccessPoints, rt::String_Ref());
    if(tunnel.IsValid())
        _tunnel = tunnel.handle;
    // An invalid handle skips the send. Either failure goes through Term, which closes a tunnel
    // that did open and clears the account fields.
    if(!tunnel.IsValid() || !_SendPacket(&announce, sizeof(announce)))
    {
        Term();
        return false;
    }
    return true;
}

// State and mode together choose the answer: STATE_CONFIRM_SIGN_IN with mode 0 sends the passcode
// hash, STATE_CONFIRM_SEED with mode 1 the record with its seed. Other pairs up to
// STATE_CONFIRM_SEED answer false. The packet is built under the lock and sent after it is
// released.
bool MigrationCore::ConfirmOnOldDevice(const rt::String_Ref& passcode)
{
    MigrationPasscode sign_in{};
    MigrationRecord seed{};
    const void* answer = nullptr;
    uint32_t length = 0;
    {
        Hold hold(_lock);
        if(_role != ROLE_OLD_DEVICE)
            return false;
        const int state = _state.load();
        // The confirming step is over, so a repeated call neither checks the passcode nor sends
        // again. True here does not mean that the migration succeeded.
        if(state > STATE_CONFIRM_SEED)
            return true;
        if(!_host.VerifyPasscode(passcode))
            return false;
        if(state == STATE_CONFIRM_SIGN_IN && _mode == 0)
        {
            osn_view view = 0;
            sign_in.type = MIGRATION_PASSCODE;
            std::memcpy(sign_in.address, _address.Bytes, 32);
            if(!_host.CopyCurrentShadowedPasscode(view, sign_in.hash))
                return false;
            sign_in.view = uint16_t(view);
            answer = &sign_in, length = sizeof(sign_in);
        }
        else if(state == STATE_CONFIRM_SEED && _mode == 1)
        {
            seed.type = MIGRATION_RECORD;
            if(!_host.PrepareMigrationData(seed.record))
                return false;
            answer = &seed, length = sizeof(seed);
        }
        else
            return false;
        // Set before the send, so that a reply coming in meanwhile finds the new state and a
        // second confirm ends at the check above.
        _state = STATE_DETAILS_EXCHANGED;
    }
    const bool sent = _SendPacket(answer, length);
    // The packet may hold the root seed, so this copy is wiped before the send's result is looked
    // at.
    ext::ipp::SecureWipe(&seed, sizeof(seed));
    // An event may have moved the state on during the send; the narrow range keeps that newer
    // state from being overwritten.
    if(!sent)
        _MoveState(STATE_DETAILS_EXCHANGED, STATE_DETAILS_EXCHANGED, STATE_FAILED);
    return sent;
}

// The public keys go to the caller's references, the private keys straight into the hidden
// members. A failure on the second label leaves the first pair set, so the caller has to clear up.
bool MigrationCore::_DeriveDataKeys(const jxq::MrcRootSecretSeed& seed, jxq::PublicKey& public_data,
                                    jxq::PublicKey& private_info)
{
    jxq::MrcKeyPair pair;
    if(!seed.DeriveDataKeypair(rt::String_Ref("PublicData"), pair))
        return false;
    public_data = pair.GetPublicKey();
    _public_data_sk.Hide(pair);
    if(!seed.DeriveDataKeypair(rt::String_Ref("PrivateInfo"), pair))
        return false;
    private_info = pair.GetPublicKey();
    _private_info_sk.Hide(pair);
    return true;
}

// Needs no tunnel or second device: the words give the seed, the seed gives the identity and data
// keys, and the migration starts directly at STATE_SEED_KNOWN.
bool MigrationCore::InitAsNewDeviceWithMnemonic(const rt::String_Ref& words)
{
    Term();
    Hold hold(_lock);
    jxq::MrcRootSecretSeed seed;
    std::memset(seed.Bytes, 0, sizeof(seed.Bytes));
    jxq::MrcKeyPair identity;
    // The order matters, as both derivations read the seed that MnemonicDecode fills in.
    if(!jxq::MnemonicDecode(words, seed.Bytes, jxq::MrcRootSecretSeed::KEY_BYTES) ||
       !seed.DeriveSocialIdKeypair(identity) || !_DeriveDataKeys(seed, _public_data, _private_info))
    {
        _Clear();
        return false;
    }
    std::memcpy(_address.Bytes, identity.GetPublicKey().Bytes, 32);
    std::memcpy(_record.address, _address.Bytes, 32);
    // SetupAsNewAccount reads the seed back from the record, so it must stay there until the
    // migration is cleared.
    std::memcpy(_record.seed, seed.Bytes, sizeof(_record.seed));
    rt::String name;
    // The words carry no account name, so the identity key's default name is used.
    identity.GetPublicKey().GetDefaultName(name);
    _name.assign(name.Begin(), name.GetLength());
    _keys_ready = true;
    _host.Preload(SLOT_CONTACTS, _private_info);
    _host.Preload(SLOT_PREFERENCES, _private_info);
    _host.Preload(SLOT_AVATAR, _public_data);
    _host.Preload(SLOT_PROFILE, _public_data);
    _generation++;
    // The role decides what may follow: SetupAsNewAccount refuses an account that this device
    // already holds.
    _role = _host.UserFind(_address) >= 0 ? ROLE_NEW_DEVICE_WORDS_ACCOUNT_HERE : ROLE_NEW_DEVICE_WORDS;
    _state = STATE_SEED_KNOWN;
    return true;
}

// A failed UserCreate leaves the state alone, so the call can be repeated; after a success
// STATE_DONE makes a further call answer false.
bool MigrationCore::SetupAsNewAccount(const rt::String_Ref& passcode)
{
    Hold hold(_lock);
    if(_role != ROLE_NEW_DEVICE_WORDS || _state != STATE_SEED_KNOWN)
        return false;
    jxq::MrcRootSecretSeed seed;
    std::memcpy(seed.Bytes, _record.seed, sizeof(seed.Bytes));
    if(!_host.UserCreate(passcode, NEW_ACCOUNT_FLAGS, seed))
        return false;
    _state = STATE_DONE;
    return true;
}

// Can be called in any state and repeatedly. The exchange gives the handle to one caller, so a
// tunnel is closed once, and before the lock is taken.
void MigrationCore::Term()
{
    const jxq::MLT_TUNNEL_HANDLE tunnel{_tunnel.exchange(-1)};
    jxq::MultiLinkTunnels* tunnels = _Tunnels();
    if(tunnel.IsValid() && tunnels)
        tunnels->CloseTunnel(tunnel);
    Hold hold(_lock);
    // Only a link that is shown registered for the tunnels.
    if(_role == ROLE_NEW_DEVICE_LINK && tunnels)
        tunnels->SetIncomingConnectionCallback(APP_ID, nullptr);
    // Comes last because the check above still needs the role.
    _Clear();
}

// Expects the lock to be held. It does not touch the tunnel or the registered callback; Term deals
// with those first.
void MigrationCore::_Clear()
{
    _generation++;
    // Role before state: GetState reads both without the lock and answers idle as soon as the role
    // is idle.
    _role = ROLE_IDLE;
    _state = STATE_IDLE;
    _mode = 0;
    ext::ipp::SecureWipe(_token, sizeof(_token));
    _accepted = false;
    _keys_ready = false;
    _wait_start = 0;
    _name.clear();
    _address = ContactAddress{};
    _public_data = jxq::PublicKey{};
    _private_info = jxq::PublicKey{};
    _public_data_sk.Clear();
    _private_info_sk.Clear();
    ext::ipp::SecureWipe(&_record, sizeof(_record));
}

// A failed exchange reloads the state, so the range is checked again each round. With a range of 1
// to 3, a state that another thread has moved to 5 ends the loop unchanged.
void MigrationCore::_MoveState(int from_least, int from_most, int to)
{
    int state = _state.load();
    while(state >= from_least && state <= from_most && !_state.compare_exchange_weak(state, to))
    {
    }
}
} // namespace osn
