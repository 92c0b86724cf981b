#pragma once
// osn::UserModules: what a sign-in starts for the user and a sign-out stops, as one ordered list
// of steps, plus the few calls around them. Step 0 opens the user's store; the others are the
// user's modules (contact book, tunnels, devices, chats, discovery, feed, call session,
// preferences) in the order they start. A step either must succeed (a failure unwinds the
// sign-in) or has its answer ignored. Modules stop in reverse order; the store (step 0) closes
// only after the user's keys are gone.
//
// osn::UserModuleList is the list the node composes from its modules; tests compose one that
// records and fails.
//
// Threads: called on the thread that signs in or out; the node serialises the two.
// On failure: as each member says.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jxq
{
struct PublicKey;
}

namespace osn
{
enum class StepCheck
{
    MUST_SUCCEED,
    ANSWER_IGNORED,
};

struct UserStartContext
{
    std::string directory; // the user's directory, without a trailing separator
    bool new_user;
    uint32_t flags; // the social flags a new user starts with
};

class UserModules
{
public:
    virtual uint32_t GetStepCount() const = 0;
    virtual const std::string& GetStepName(uint32_t step) const = 0;
    virtual StepCheck GetStepCheck(uint32_t step) const = 0;
    virtual bool StartStep(uint32_t step, const UserStartContext& context) = 0;
    virtual void StopStep(uint32_t step) = 0;

    // A sign-out's first part: media preparation cancelled, the pending loads of the replicated
    // store and the relay cancelled, the relay's extended swarms cleared, every replay stopped.
    virtual void CancelPendingWork() = 0;
    // Then the user's replicated values are let go (SetupDataSync's registrations).
    virtual void StopDataSync() = 0;
    // Cancels media preparation again; true while its queue still holds tasks.
    virtual bool MediaTasksRemain() = 0;
    // After a sign-in, in this order: the user's replicated values followed and kept alive, the
    // one-shot replay of the stored relay messages, and (after the intro record) the node's place
    // from its external address.
    virtual void StartDataSync() = 0;
    virtual void StartReplay() = 0;
    virtual void UpdateLocation() = 0;
    // The user's replicated values are kept alive or released, slot by slot.
    virtual void ReleaseStoreKey(uint8_t slot, const uint8_t key[31]) = 0;
    // Retries of a sign-out or a deletion wait this long.
    virtual void PauseBeforeRetry(uint32_t milliseconds) = 0;

protected:
    ~UserModules() = default;
};

// The list of steps as functions; the calls around the steps stay abstract.
class UserModuleList : public UserModules
{
public:
    void Add(std::string name, StepCheck check, std::function<bool(const UserStartContext&)> start,
             std::function<void()> stop);

    uint32_t GetStepCount() const override { return uint32_t(_steps.size()); }
    const std::string& GetStepName(uint32_t step) const override { return _steps[step].name; }
    StepCheck GetStepCheck(uint32_t step) const override { return _steps[step].check; }
    bool StartStep(uint32_t step, const UserStartContext& context) override
    {
        return _steps[step].start(context);
    }
    void StopStep(uint32_t step) override { _steps[step].stop(); }

protected:
    ~UserModuleList() = default;

private:
    struct Step
    {
        std::string name;
        StepCheck check;
        std::function<bool(const UserStartContext&)> start;
        std::function<void()> stop;
    };
    std::vector<Step> _steps;
};
} // namespace osn
