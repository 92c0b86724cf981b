#pragma once
// osn::MigrationCore: moves a user's account to another device, at most one migration at a time.
// - By link: the new device shows a link with a one-time token and its access points
//   (InitAsNewDevice); the old device, signed in, reads it and opens a tunnel of application 109
//   to it (InitAsOldDevice), announces the account, and after the user confirms with a passcode
//   sends either the passcode hash (the new device holds the account: a plain sign-in) or the
//   account's record with its root seed (the new device then waits for the account's records in
//   the replicated store and takes the account in).
// - By recovery words on the new device alone (InitAsNewDeviceWithMnemonic): a sign-in from the
//   seed when the device holds the account, else the account is rebuilt from its contact database
//   copy in the replicated store, or set up afresh (SetupAsNewAccount).
// Roles, states and modes are AccountMigration's. The tunnel's identifier is the SHA-256 of the
// token, its key the token followed by 20 zero bytes; only the link's holder can open it.
//
// A record received from the old device is taken only when its seed derives the announced
// account (address and both data keys) and its own address; a contact database image gives the
// record at most 32 views, and only those that lie inside it.
//
// Timing: OnTick once a second; the new device waits at most 10 s for the account's profile and
// avatar once its contact database copy is held, asks the store again at most every 2 s, and a
// migration otherwise never times out. Times come from the network core (its clock seam).
//
// Threads: the entry points on C-call threads, the tunnel events on the tunnel manager's threads,
// OnTick on the ticking thread. One recursive lock serialises the steps; the role, state and mode
// are read without it. The lock is never held while this side opens, closes or sends on a tunnel
// from a C-call thread, so it is always taken after a tunnel's own lock.
// On failure: the entry points answer false; a failed migration ends in state 7 (and the new
// device tells the old one with a result of 0). Messages of another length, state or type are
// ignored.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/mrc/hidden_bytes.h"
#include "qmx_vyra/src/nodes/account_migration.h"
#include "qmx_vyra/src/replica/migration/migration_host.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace jxq
{
class NetworkServiceCore;
class MultiLinkTunnels;
} // namespace jxq

namespace osn
{
class MigrationCore final : public AccountMigration,
                            public jxq::MLT_TunnelEventHandler,
                            public jxq::MLT_AppCallback
{
public:
    static constexpr uint8_t APP_ID = 109;
    static constexpr uint32_t TOKEN_SIZE = 12;
    static constexpr uint32_t NEW_ACCOUNT_FLAGS = 27;

    MigrationCore(jxq::NetworkServiceCore& core, MigrationHost& host);
    ~MigrationCore() override;
    MigrationCore(const MigrationCore&) = delete;
    MigrationCore& operator=(const MigrationCore&) = delete;

    // AccountMigration.
    int GetRole() const override { return _role.load(); }
    int GetState() const override { return _role.load() == ROLE_IDLE ? STATE_IDLE : _state.load(); }
    int GetMode() const override { return _mode.load(); }
    std::string GetAccountName() const override;
    ContactAddress GetAccountAddress() const override;
    bool GetAccountPublicDataKey(jxq::PublicKey& out) const override;
    bool InitAsNewDevice(std::string& link) override;
    bool InitAsNewDeviceWithMnemonic(const rt::String_Ref& words) override;
    bool InitAsOldDevice(const rt::String_Ref& link, int mode) override;
    bool ConfirmOnOldDevice(const rt::String_Ref& passcode) override;
    bool SetupAsNewAccount(const rt::String_Ref& passcode) override;
    void Term() override;
    // Once a second (migration_tick.cpp).
    void OnTick();

    // jxq::MLT_AppCallback: the old device's tunnel, once, while the link is shown.
    bool IdentifyIncomingConnection(void* data, uint32_t length, sec::DataBlock<32, false>* uid,
                                    jxq::DhtAddress* device) override;
    bool ResolveIncomingConnection(void* data, uint32_t length, jxq::MLT_TunnelCreateInfo* info) override;

    // jxq::MLT_TunnelEventHandler (migration_messages_road.cpp).
    void OnMessageSent(void* context, bool delivered) override;
    void OnMessageReceived(const uint8_t* data, uint32_t length) override;
    void OnDisconnected(jxq::MLT_TUNNEL_HANDLE tunnel, bool closed_by_peer) override;
    void OnAttach(jxq::MLT_TUNNEL_HANDLE tunnel) override;
    void OnDetach(jxq::MLT_TUNNEL_HANDLE tunnel) override;

private:
    enum : int
    {
        STATE_WAITING = 1,
        STATE_CONFIRM_SIGN_IN = 2,
        STATE_CONFIRM_SEED = 3,
        STATE_SEED_KNOWN = 5,
    };

    jxq::NetworkServiceCore& _core;
    MigrationHost& _host;
    mutable os::CriticalSection _lock;
    std::atomic<int> _role{ROLE_IDLE}, _state{STATE_IDLE}, _mode{0};
    // Counts migrations, so a late event of an earlier one changes nothing.
    std::atomic<uint32_t> _generation{0};
    std::atomic<int32_t> _tunnel{-1};
    uint8_t _token[TOKEN_SIZE] = {};
    bool _accepted = false; // the new device took its one tunnel
    bool _keys_ready = false;
    int64_t _wait_start = 0; // wall-clock ms; 0: not started
    int64_t _last_fetch = 0; // network ms of the last fetch pass
    ContactAddress _address{};
    jxq::PublicKey _public_data{}, _private_info{};
    jxq::HiddenBytes<jxq::ED_PrivateKey> _public_data_sk, _private_info_sk;
    std::string _name;
    LocalUserMigrated _record;

    jxq::MultiLinkTunnels* _Tunnels() const;
    bool _DrawToken();
    void _TunnelKeys(sec::DataBlock<32, false>& uid, sec::DataBlock<32, true>& key) const;
    void _Clear();
    // Derives both data key pairs of the seed: their public keys into out_*, the private keys kept.
    bool _DeriveDataKeys(const jxq::MrcRootSecretSeed& seed, jxq::PublicKey& public_data,
                         jxq::PublicKey& private_info);
    // Old device.
    void _OnModeReply(const uint8_t* data);
    void _OnResult(const uint8_t* data);
    // New device.
    void _OnAnnounce(const uint8_t* data);
    void _OnPasscode(const uint8_t* data);
    void _OnRecord(const uint8_t* data);
    bool _RecordDerivesAccount(const LocalUserMigrated& record);
    void _Finish(bool ok);
    bool _SendPacket(const void* data, uint32_t length);
    bool _SendFin(bool ok);
    // A change of state of this migration only when it is in one of the given states.
    void _MoveState(int from_least, int from_most, int to);
    // Ticks (migration_tick.cpp).
    void _TickSeedReceived();
    void _TickSeedFromWords();
    void _TickAccountHere();
    bool _FetchPassAllowed();
};
} // namespace osn
