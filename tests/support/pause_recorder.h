#pragma once
// Replaces the calling thread's polling pause with a recorder while it lives, so that timed loops
// run without sleeping and their pauses can be checked.
#include "Nubo/core/os/sleep.h"

#include <functional>
#include <vector>

namespace testing_support
{
class PauseRecorder
{
public:
    // Runs on every pause, after it was recorded.
    std::function<void(uint32_t ms)> on_pause;
    std::vector<uint32_t> pauses;

    PauseRecorder()
    {
        _current = this;
        os::_details::SetPauseInThread(&Record);
    }
    ~PauseRecorder()
    {
        os::_details::SetPauseInThread(nullptr);
        _current = nullptr;
    }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

private:
    static inline thread_local PauseRecorder* _current = nullptr;
    static void Record(uint32_t ms)
    {
        _current->pauses.push_back(ms);
        if(_current->on_pause)
            _current->on_pause(ms);
    }
};
} // namespace testing_support
