#pragma once
// A user call counted through osn::CountedCall and held open on a thread of its own, so a test can
// check what a sign-out or the fence does while one runs. The constructor returns once the call
// is inside; Release lets it end and joins the thread.
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"

#include <latch>
#include <thread>

namespace vyra_testing
{
class HeldCountedCall
{
public:
    HeldCountedCall()
        : _caller(
              [this]
              {
                  osn::CountedCall(0,
                                   [this](osn::QuorvelFullNode&)
                                   {
                                       _inside.count_down();
                                       _release.wait();
                                       return 0;
                                   });
              })
    {
        _inside.wait();
    }
    ~HeldCountedCall() { Release(); }
    HeldCountedCall(const HeldCountedCall&) = delete;
    HeldCountedCall& operator=(const HeldCountedCall&) = delete;

    void Release()
    {
        if(!_caller.joinable())
            return;
        _release.count_down();
        _caller.join();
    }

private:
    std::latch _inside{1}, _release{1};
    std::thread _caller;
};
} // namespace vyra_testing
