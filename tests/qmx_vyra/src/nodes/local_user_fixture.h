/*
 * The code under test calls into RecordingHost and RecordingModules as it would into the real host
 * and modules, and both write down what they were asked. Take hands that list over and empties it,
 * so an expectation covers only what happened since the Take before it. The event list is locked
 * because events can come from several threads; the other fields have no lock, so a test sets them
 * while nothing else is using them.
 */
#pragma once
// What the tests of the local user and its sessions share: a host that records the events it is
// given and serves a profile and a contact image the test sets, seeds of test bytes, and helpers.
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_vyra/src/base/user_storage.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/local_user_host.h"
#include "qmx_vyra/src/nodes/local_user_records.h"
#include "qmx_vyra/src/nodes/user_modules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace local_user_testing
{
struct RecordingHost final : osn::LocalUserHost
{
    // The clock stands still until a test moves it, which makes stored times exact enough to
    // compare.
    int64_t now = 1'700'000'000'000;
    std::vector<osn_event> events;
    std::vector<bool> database_saves;
    // Empty means there is no profile, and LoadOwnProfile then answers false; contact_image works
    // the same way.
    std::string profile;

    int64_t GetNetworkTime() const override { return now; }
    void RaiseEvent(osn_event event) override
    {
        std::lock_guard<std::mutex> hold(events_lock);
        events.push_back(event);
    }
    void OnContactDatabaseModified(bool replicated_now) override { database_saves.push_back(replicated_now); }
    bool LoadOwnProfile(const jxq::PublicKey&, std::string& out) override
    {
        out = profile;
        return !profile.empty();
    }
    bool LoadOwnContactImage(const jxq::PublicKey&, std::string& out) override
    {
        out = contact_image;
        return !contact_image.empty();
    }
    std::string contact_image;
    std::vector<osn_event> Take()
    {
        std::lock_guard<std::mutex> hold(events_lock);
        // The swap happens under the lock, so an event raised at the same moment lands in the old
        // list or the new one and is not lost.
        return std::exchange(events, {});
    }
    std::mutex events_lock;
};

const osn_event LOGIN = osne_event_user_login, LOGOUT = osne_event_user_logout,
                SWITCHED = osne_event_social_view_switched;

inline jxq::MrcRootSecretSeed SeedOf(uint8_t first)
{
    jxq::MrcRootSecretSeed seed;
    // SeedOf(1) gives 1, 4, 7 up to 82. Byte 27 merely follows the pattern here and is not
    // computed as a check byte.
    for(uint32_t i = 0; i < 28; i++)
        seed.Bytes[i] = uint8_t(first + 3 * i);
    return seed;
}

inline osn::HashValue Hash(const char* passcode)
{
    osn::HashValue h;
    EXPECT_TRUE(osn::HashPasscode(rt::String_Ref(passcode), h));
    return h;
}

inline std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user's modules as steps that record their starts and stops; step 0 opens a real user store.
// A step named in fail_step fails; MediaTasksRemain answers true media_busy times.
class RecordingModules final : public osn::UserModuleList
{
public:
    std::vector<std::string> log;
    std::string fail_step;
    int media_busy = 0;
    std::vector<uint32_t> pauses;
    std::vector<int> released_slots;

    RecordingModules()
    {
        Add(
            "store", osn::StepCheck::MUST_SUCCEED,
            [this](const osn::UserStartContext& c)
            {
                log.push_back("start store");
                // The start is logged before the outcome is known, so a failing step appears in
                // the log too. With fail_step "store" the real store is not opened.
                return fail_step != "store" && _store.Init(rt::String_Ref(c.directory));
            },
            [this]
            {
                log.push_back("stop store");
                _store.Term();
            });
        const std::pair<const char*, osn::StepCheck> modules[] = {
            {"contacts", osn::StepCheck::MUST_SUCCEED},       {"tunnels", osn::StepCheck::MUST_SUCCEED},
            {"devices", osn::StepCheck::MUST_SUCCEED},        {"chats", osn::StepCheck::MUST_SUCCEED},
            {"discovery", osn::StepCheck::ANSWER_IGNORED},    {"feed", osn::StepCheck::MUST_SUCCEED},
            {"call session", osn::StepCheck::ANSWER_IGNORED}, {"preferences", osn::StepCheck::ANSWER_IGNORED},
        };
        for(const auto& [name, check] : modules)
        {
            // The lambdas outlive this loop, so each one keeps its own copy of the name.
            std::string n = name;
            Add(
                n, check,
                [this, n](const osn::UserStartContext&)
                {
                    log.push_back("start " + n);
                    return fail_step != n;
                },
                [this, n] { log.push_back("stop " + n); });
        }
    }
    // Closes the store for a test that ends without the stop step. After a normal stop this is a
    // second Term.
    ~RecordingModules() { _store.Term(); }

    void CancelPendingWork() override { log.push_back("cancel"); }
    void StopDataSync() override { log.push_back("stop data sync"); }
    // With media_busy at 2 the answers are true, true, false, which leaves the counter at -1.
    // Assign it anew for another run instead of adding to it.
    bool MediaTasksRemain() override { return media_busy-- > 0; }
    void StartDataSync() override { log.push_back("data sync"); }
    void StartReplay() override { log.push_back("replay"); }
    void UpdateLocation() override { log.push_back("location"); }
    void ReleaseStoreKey(uint8_t slot, const uint8_t*) override { released_slots.push_back(slot); }
    void PauseBeforeRetry(uint32_t ms) override { pauses.push_back(ms); }
    std::vector<std::string> Take() { return std::exchange(log, {}); }

private:
    osn::UserStorage _store;
};

} // namespace local_user_testing
