// MigrationCore: the once-a-second step of a new device that knows the account's seed.
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/replica/migration/migration_core.h"
#include "qmx_vyra/src/replica/migration/migration_messages.h"

#include <cstring>

namespace osn
{
namespace
{
constexpr int64_t FETCH_PASS_MS = 2000;
constexpr int64_t PUBLIC_RECORDS_WAIT_MS = 10000;
constexpr uint32_t SLOT_CONTACTS = 1, SLOT_PROFILE = 1, SLOT_AVATAR = 2;
constexpr uint8_t CONTACT_IMAGE_VERSION = 16;

using Hold = os::CriticalSection::Holder;
} // namespace

void MigrationCore::OnTick()
{
    if(_state != STATE_SEED_KNOWN)
        return;
    Hold hold(_lock);
    if(_state != STATE_SEED_KNOWN)
        return;
    switch(_role.load())
    {
    case ROLE_NEW_DEVICE_LINK: _TickSeedReceived(); break;
    case ROLE_NEW_DEVICE_WORDS: _TickSeedFromWords(); break;
    case ROLE_NEW_DEVICE_WORDS_ACCOUNT_HERE: _TickAccountHere(); break;
    default: break;
    }
}

bool MigrationCore::_FetchPassAllowed()
{
    const int64_t now = _core.GetNetworkTime();
    if(now - _last_fetch <= FETCH_PASS_MS)
        return false;
    _last_fetch = now;
    return true;
}

// The account's contact database copy first; then at most 10 s for its profile and avatar, so
// the account arrives with its face; then the account is taken in.
void MigrationCore::_TickSeedReceived()
{
    if(_mode != 1)
        return;
    const bool fetch = _FetchPassAllowed();
    if(_wait_start == 0)
    {
        if(!_host.HasValue(SLOT_CONTACTS, _private_info))
        {
            if(fetch)
                _host.Preload(SLOT_CONTACTS, _private_info);
            return;
        }
        _wait_start = _core.GetSeam().clock->WallMs();
    }
    if(_core.GetSeam().clock->WallMs() - _wait_start < PUBLIC_RECORDS_WAIT_MS &&
       (_host.IsValueMissing(SLOT_PROFILE, _public_data) || _host.IsValueMissing(SLOT_AVATAR, _public_data)))
    {
        if(fetch)
        {
            _host.Preload(SLOT_AVATAR, _public_data);
            _host.Preload(SLOT_PROFILE, _public_data);
        }
        return;
    }
    _state = _host.UserMigrate(rt::String_Ref(_name), _record) ? STATE_DONE : STATE_FAILED;
}

void MigrationCore::_TickAccountHere()
{
    jxq::MrcRootSecretSeed seed;
    std::memcpy(seed.Bytes, _record.seed, sizeof(seed.Bytes));
    const bool ok = _host.UserLoginWithRootSeed(_host.UserFind(_address), seed);
    _state = ok ? STATE_DONE : STATE_FAILED;
}

// The account's views come from its contact database copy; without that copy, its profile and
// its avatar there is nothing to rebuild from yet, and the step waits for them without a limit.
void MigrationCore::_TickSeedFromWords()
{
    jxq::Unmasked<jxq::ED_PrivateKey> key(_private_info_sk);
    std::string packed;
    const bool loaded = key.ok() && _host.LoadPrivate(SLOT_CONTACTS, *key, packed);
    const bool profile_missing = _host.IsValueMissing(SLOT_PROFILE, _public_data);
    const bool avatar_missing = _host.IsValueMissing(SLOT_AVATAR, _public_data);
    if(!loaded || profile_missing || avatar_missing)
    {
        if(!_FetchPassAllowed())
            return;
        if(!loaded)
            _host.Preload(SLOT_CONTACTS, _private_info);
        if(profile_missing)
            _host.Preload(SLOT_PROFILE, _public_data);
        if(avatar_missing)
            _host.Preload(SLOT_AVATAR, _public_data);
        return;
    }
    std::string image;
    if(!Contacts::DecompressContactsData(reinterpret_cast<const unsigned char*>(packed.data()),
                                         unsigned(packed.size()), image) ||
       image.empty() || uint8_t(image[0]) != CONTACT_IMAGE_VERSION)
    {
        _state = STATE_FAILED;
        return;
    }
    CopyImageViews(image, _record);
    _state = _host.UserMigrate(rt::String_Ref(_name), _record) ? STATE_DONE : STATE_FAILED;
}
} // namespace osn
