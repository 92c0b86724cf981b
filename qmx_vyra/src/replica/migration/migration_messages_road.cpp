// MigrationCore: the tunnel's side: accepting the old device's tunnel, the messages both ways and
// the tunnel's events.
#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_vyra/src/replica/migration/migration_core.h"
#include "qmx_vyra/src/replica/migration/migration_messages.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr uint32_t SEND_PRIORITY = 1;
// Contacts and profile can share slot 1 because their owner keys differ: contacts lie under the
// private-info key, profile and avatar under the public-data key.
constexpr uint32_t SLOT_CONTACTS = 1, SLOT_PROFILE = 1, SLOT_AVATAR = 2;

using Hold = os::CriticalSection::Holder;

// A message lent to the tunnel until it tells how the message ended; wiped when freed, as a
// record message carries the root seed.
struct SentMessage
{
    // The core's generation when the message was sent; OnMessageSent compares it, so a failure
    // report from another generation leaves the current state alone.
    uint32_t generation;
    uint32_t length;
    uint8_t bytes[1];

    static SentMessage* Make(uint32_t generation, const void* data, uint32_t length)
    {
        // The payload runs on past the one declared byte, so the size counts from its offset: a
        // 34-byte mode reply takes 8 + 34 = 42 bytes.
        auto* block =
            static_cast<SentMessage*>(rt::_details::Malloc32AL(offsetof(SentMessage, bytes) + length));
        if(!block)
            return nullptr;
        block->generation = generation;
        block->length = length;
        std::memcpy(block->bytes, data, length);
        return block;
    }
    static void Free(SentMessage* block)
    {
        ext::ipp::SecureWipe(block->bytes, block->length);
        rt::_details::Free32AL(block);
    }
};
} // namespace

// Gives the uid derived for the expected tunnel, and only while this device waits by link with no
// tunnel attached. The cipher key derived with it is dropped here; ResolveIncomingConnection
// derives it again.
bool MigrationCore::IdentifyIncomingConnection(void*, uint32_t, sec::DataBlock<32, false>* uid,
                                               jxq::DhtAddress* device)
{
    Hold hold(_lock);
    if(_role != ROLE_NEW_DEVICE_LINK || _tunnel.load() >= 0)
        return false;
    sec::DataBlock<32, true> key;
    _TunnelKeys(*uid, key);
    std::memset(device->Bytes, 0, sizeof(device->Bytes));
    return true;
}

bool MigrationCore::ResolveIncomingConnection(void*, uint32_t, jxq::MLT_TunnelCreateInfo* info)
{
    Hold hold(_lock);
    if(_role != ROLE_NEW_DEVICE_LINK || _state != STATE_WAITING || _accepted || _tunnel.load() >= 0)
        return false;
    // Set under the lock before the tunnel attaches: until OnAttach runs, _tunnel is still
    // negative, and only this flag turns a second connection away.
    _accepted = true;
    info->app_id = APP_ID;
    sec::DataBlock<32, false> uid;
    _TunnelKeys(uid, info->cipher_key);
    info->event_handler = this;
    return true;
}

void MigrationCore::OnAttach(jxq::MLT_TUNNEL_HANDLE tunnel) { _tunnel = tunnel.handle; }

void MigrationCore::OnDetach(jxq::MLT_TUNNEL_HANDLE tunnel)
{
    // Clears the handle only if it is still the attached one, so a late detach of another tunnel
    // changes nothing. The exchange needs a local variable because it writes the found value back
    // on a mismatch.
    int32_t attached = tunnel.handle;
    (void)_tunnel.compare_exchange_strong(attached, -1);
}

// The two roles differ in the last state they pass. A new device that knows the seed finishes from
// the replicated store in OnTick and needs the tunnel no more, so its call ends at
// STATE_DETAILS_EXCHANGED.
void MigrationCore::OnDisconnected(jxq::MLT_TUNNEL_HANDLE tunnel, bool)
{
    if(tunnel.handle != _tunnel.load())
        return;
    if(_role == ROLE_OLD_DEVICE)
        _MoveState(STATE_WAITING, STATE_SEED_KNOWN, STATE_FAILED);
    else if(_role == ROLE_NEW_DEVICE_LINK)
        _MoveState(STATE_WAITING, STATE_DETAILS_EXCHANGED, STATE_FAILED);
}

// The context is the block that _SendPacket lent to the tunnel. It is freed here whether or not
// the message was delivered.
void MigrationCore::OnMessageSent(void* context, bool delivered)
{
    auto* block = static_cast<SentMessage*>(context);
    if(!delivered && block->generation == _generation.load())
        _MoveState(STATE_WAITING, STATE_DETAILS_EXCHANGED, STATE_FAILED);
    SentMessage::Free(block);
}

bool MigrationCore::_SendPacket(const void* data, uint32_t length)
{
    const jxq::MLT_TUNNEL_HANDLE tunnel{_tunnel.load()};
    jxq::MultiLinkTunnels* tunnels = _Tunnels();
    if(!tunnel.IsValid() || !tunnels)
        return false;
    // The message is copied because callers pass structs from their own stack, which are gone
    // before the tunnel reports the end of the send.
    SentMessage* block = SentMessage::Make(_generation.load(), data, length);
    if(!block)
        return false;
    // Once the tunnel takes the block, OnMessageSent frees it; if the tunnel refuses, the block is
    // still owned here and is freed below.
    if(tunnels->SendTunnelMessage(tunnel, block->bytes, length, block, SEND_PRIORITY))
        return true;
    SentMessage::Free(block);
    return false;
}

bool MigrationCore::_SendFin(bool ok)
{
    const MigrationResult result{MIGRATION_RESULT, uint8_t(ok ? 1 : 0)};
    return _SendPacket(&result, sizeof(result));
}

// The type is nonzero only when the length fits it, so the handlers copy whole structs without
// checking the size again. Each role takes only the messages meant for it and drops the rest. The
// role is read here without the lock, so every handler checks it again under the lock.
void MigrationCore::OnMessageReceived(const uint8_t* data, uint32_t length)
{
    const uint8_t type = MigrationMessageTypeOf(data, length);
    const int role = _role.load();
    if(role == ROLE_OLD_DEVICE)
    {
        if(type == MIGRATION_MODE)
            _OnModeReply(data);
        else if(type == MIGRATION_RESULT)
            _OnResult(data);
    }
    else if(role == ROLE_NEW_DEVICE_LINK)
    {
        if(type == MIGRATION_ANNOUNCE)
            _OnAnnounce(data);
        else if(type == MIGRATION_PASSCODE)
            _OnPasscode(data);
        else if(type == MIGRATION_RECORD)
            _OnRecord(data);
    }
}

void MigrationCore::_OnModeReply(const uint8_t* data)
{
    MigrationModeReply reply;
    std::memcpy(&reply, data, sizeof(reply));
    Hold hold(_lock);
    // The new device may only lower the mode: it holds the account, so the seed stays here.
    if(_role != ROLE_OLD_DEVICE || _state != STATE_WAITING || reply.mode > _mode)
        return;
    // An old device in mode 1 that is answered 0 goes on to confirm a sign-in, and one answered 1
    // confirms handing over the seed. In mode 0 an answer of 1 has already been ignored above.
    _mode = reply.mode;
    _state = reply.mode == 0 ? STATE_CONFIRM_SIGN_IN : STATE_CONFIRM_SEED;
}

// Success means different things by mode: after a passcode the new device has signed in, but after
// a record it has only accepted the seed and may still be waiting to take the account in.
void MigrationCore::_OnResult(const uint8_t* data)
{
    Hold hold(_lock);
    if(_role == ROLE_OLD_DEVICE)
        _state = data[1] ? STATE_DONE : STATE_FAILED;
}

void MigrationCore::_OnAnnounce(const uint8_t* data)
{
    MigrationAnnounce announce;
    std::memcpy(&announce, data, sizeof(announce));
    // Declared outside the locked block, so that it is filled under the lock and sent after the
    // lock is released.
    MigrationModeReply reply{};
    {
        Hold hold(_lock);
        if(_role != ROLE_NEW_DEVICE_LINK || _state != STATE_WAITING)
            return;
        std::memcpy(_address.Bytes, announce.address, 32);
        std::memcpy(_public_data.Bytes, announce.public_data, 32);
        std::memcpy(_private_info.Bytes, announce.private_info, 32);
        // Asked for already now, so that the records may be here when _TickSeedReceived looks for
        // them.
        _host.Preload(SLOT_CONTACTS, _private_info);
        _host.Preload(SLOT_AVATAR, _public_data);
        _host.Preload(SLOT_PROFILE, _public_data);
        _name = AnnouncedName(announce);
        // An account this device holds needs only a sign-in; any other needs its seed.
        _mode = _host.UserFind(_address) >= 0 ? 0 : 1;
        _state = STATE_DETAILS_EXCHANGED;
        reply.type = MIGRATION_MODE;
        reply.mode = uint8_t(_mode.load());
        std::memcpy(reply.address, _address.Bytes, 32);
    }
    (void)_SendPacket(&reply, sizeof(reply));
}

void MigrationCore::_OnPasscode(const uint8_t* data)
{
    MigrationPasscode sign_in;
    std::memcpy(&sign_in, data, sizeof(sign_in));
    Hold hold(_lock);
    if(_role != ROLE_NEW_DEVICE_LINK || _state != STATE_DETAILS_EXCHANGED || _mode != 0)
        return;
    ContactAddress address;
    std::memcpy(address.Bytes, sign_in.address, 32);
    _Finish(_host.UserLogin(_host.UserFind(address), sign_in.hash));
}

// Callers hold the lock. The state is set first and the send's answer is ignored, so a result that
// cannot be sent does not change this device's outcome.
void MigrationCore::_Finish(bool ok)
{
    _state = ok ? STATE_DONE : STATE_FAILED;
    (void)_SendFin(ok);
}

// Derives the identity address and both data keys from the record's seed. The address must equal
// the record's own and the announced one, and the data keys must equal the announced keys; a
// failed derivation counts as a mismatch.
bool MigrationCore::_RecordDerivesAccount(const LocalUserMigrated& record)
{
    jxq::MrcRootSecretSeed seed;
    std::memcpy(seed.Bytes, record.seed, sizeof(seed.Bytes));
    jxq::MrcKeyPair identity;
    jxq::PublicKey public_data, private_info;
    if(!seed.DeriveSocialIdKeypair(identity) || !_DeriveDataKeys(seed, public_data, private_info))
        return false;
    const jxq::PublicKey& address = identity.GetPublicKey();
    return std::memcmp(address.Bytes, record.address, 32) == 0 &&
           std::memcmp(address.Bytes, _address.Bytes, 32) == 0 && public_data == _public_data &&
           private_info == _private_info;
}

void MigrationCore::_OnRecord(const uint8_t* data)
{
    Hold hold(_lock);
    if(_role != ROLE_NEW_DEVICE_LINK || _state != STATE_DETAILS_EXCHANGED || _mode != 1)
        return;
    // A record whose seed grows another account than the one announced would make a broken one.
    if(!ParseMigratedRecord(data + 1, sizeof(LocalUserMigrated), _record) || !_RecordDerivesAccount(_record))
    {
        // Nothing of a refused record is kept: the secret data keys and the seed inside _record
        // are cleared before the failure is sent.
        _public_data_sk.Clear();
        _private_info_sk.Clear();
        ext::ipp::SecureWipe(&_record, sizeof(_record));
        _Finish(false);
        return;
    }
    _keys_ready = true;
    // The old device is told of success as soon as the seed is accepted, since the rest needs only
    // the store. The first step then runs at once under the lock already held; if records are
    // still missing, OnTick repeats it.
    _state = STATE_SEED_KNOWN;
    (void)_SendFin(true);
    _TickSeedReceived();
}
} // namespace osn
