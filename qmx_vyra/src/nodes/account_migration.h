#pragma once
// osn::AccountMigration: the account-migration service as the C calls see it: its role, state and
// mode, the account it moves once known, and the steps the pages drive on the new and the old
// device. The node reaches it through SetAccountMigration; until the service is given, the
// migration calls answer as an idle service.
//
// Roles: 0 idle, 1 new device that showed a link, 2 old device, 3 new device from recovery words
// whose account is not on this device, 4 the same with the account already here. States: 0 idle,
// 1 waiting for the other device, 2 or 3 old device answered (mode 0 or 1), 4 account details
// exchanged, 5 identity at hand, 6 done, 7 failed. Mode 0 ends in a plain sign-in of an account
// already on the new device; mode 1 sends the whole identity and creates the account.
//
// Threads: every member from C-call threads at once.
// On failure: false or an empty text.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/mrc/mrc_keys.h"
#include "qmx_vyra/src/base/contact_base.h"

#include <cstdint>
#include <string>

namespace osn
{
class AccountMigration
{
public:
    enum Role : int
    {
        ROLE_IDLE = 0,
        ROLE_NEW_DEVICE_LINK = 1,
        ROLE_OLD_DEVICE = 2,
        ROLE_NEW_DEVICE_WORDS = 3,
        ROLE_NEW_DEVICE_WORDS_ACCOUNT_HERE = 4,
    };
    enum State : int
    {
        STATE_IDLE = 0,
        STATE_DETAILS_EXCHANGED = 4,
        STATE_DONE = 6,
        STATE_FAILED = 7,
    };

    virtual int GetRole() const = 0;
    virtual int GetState() const = 0;
    virtual int GetMode() const = 0;
    // Known from state 4 on.
    virtual std::string GetAccountName() const = 0;
    virtual ContactAddress GetAccountAddress() const = 0;
    // The account's "PublicData" key, once the service knows its data keys.
    virtual bool GetAccountPublicDataKey(jxq::PublicKey& out) const = 0;

    virtual bool InitAsNewDevice(std::string& link) = 0;
    virtual bool InitAsNewDeviceWithMnemonic(const rt::String_Ref& words) = 0;
    virtual bool InitAsOldDevice(const rt::String_Ref& link, int mode) = 0;
    virtual bool ConfirmOnOldDevice(const rt::String_Ref& passcode) = 0;
    virtual bool SetupAsNewAccount(const rt::String_Ref& passcode) = 0;
    virtual void Term() = 0;

protected:
    ~AccountMigration() = default;
};
} // namespace osn
