#include "qmx_vyra/src/nodes/user_data_sync.h"

#include "qmx_vyra/src/base/durable_file.h"
#include "qmx_vyra/src/nodes/local_user.h"

#include <algorithm>
#include <cstring>

namespace osn
{
namespace
{
struct TrackedValue
{
    DataKeyRole role;
    uint8_t slot;
};
constexpr TrackedValue TRACKED[] = {
    {DATA_KEY_PUBLIC_DATA, 2}, {DATA_KEY_PUBLIC_DATA, 1},  {DATA_KEY_PUBLIC_DATA, 3},
    {DATA_KEY_PUBLIC_DATA, 4}, {DATA_KEY_PRIVATE_INFO, 1}, {DATA_KEY_PRIVATE_INFO, 2},
};
// The avatar, the profile and the contact database.
constexpr TrackedValue MAIN_VALUES[] = {
    {DATA_KEY_PUBLIC_DATA, 2}, {DATA_KEY_PUBLIC_DATA, 1}, {DATA_KEY_PRIVATE_INFO, 1}};
constexpr int64_t MILLI_DAY = 86'400; // a thousandth of a day, in milliseconds
constexpr uint32_t RENEW_BELOW_DAYS = 2, TARGET_DAYS = 31;
} // namespace

bool SetupDataSync(const LocalUser& user, UserDataStore& store)
{
    std::string keys;
    for(const TrackedValue& value : TRACKED)
    {
        const jxq::PublicKey& key = user.GetDataKey(value.role);
        store.Track(value.slot, key);
        keys.append(reinterpret_cast<const char*>(key.Bytes), 31);
        keys.push_back(char(value.slot));
        store.MaintainKeyAlive(value.slot, key, RENEW_BELOW_DAYS, TARGET_DAYS);
    }
    return ReplaceFileDurably(user.GetDirectory() + "/keys", keys.data(), keys.size());
}

void CancelDataSync(const LocalUser& user, UserDataStore& store)
{
    // Released also while the views are locked: the keys are still the user's.
    if(!user.HasKeys())
        return;
    for(const TrackedValue& value : TRACKED)
    {
        store.Untrack(value.slot, user.GetDataKey(value.role));
        store.UnmaintainKeyAlive(value.slot, user.GetDataKey(value.role));
    }
}

bool GetUserDataHeathy(const LocalUser& user, const UserDataStore& store, int64_t now, int& score, int& full)
{
    score = full = 0;
    if(user.GetCurrentView() == VIEW_NONE)
        return false;
    int64_t left[3];
    for(int i = 0; i < 3; i++)
    {
        int64_t expiry = 0;
        bool held = store.GetExpiry(MAIN_VALUES[i].slot, user.GetDataKey(MAIN_VALUES[i].role), expiry);
        left[i] = held && expiry - now >= MILLI_DAY ? (expiry - now) / MILLI_DAY : 0;
    }
    score = int(std::min<int64_t>((left[0] + left[1] + left[2]) / 93, 1000));
    // The avatar's figure is capped at 31 before the comparison: full is 1 when all three values
    // have 31 thousandths of a day or more left, and 0 otherwise.
    full = int(std::min<int64_t>(std::min({std::min<int64_t>(left[0], 31), left[1], left[2]}) / 31, 1000));
    return true;
}
} // namespace osn
