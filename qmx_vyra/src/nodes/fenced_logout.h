#pragma once
// The sign-out as the C interface runs it (osn_user_logout, and osn_term through it): the
// user-call fence goes up, the sign-out runs, and the fence comes down whatever it answered. While
// a counted call runs the fence cannot go up: the answer is false at once, nothing is signed out,
// and the caller retries. Calls that count themselves in without testing the counter are made
// counted calls, so they too are refused while a sign-out holds the fence.
//
// Threads: any; see lib_api_wrapper.h for the counter.
// On failure: false with the counter as it was.
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"

namespace osn
{
template <typename Logout> bool FencedUserLogout(Logout&& logout)
{
    if(!RaiseUserCallFence())
        return false;
    bool signed_out = logout();
    LowerUserCallFence();
    return signed_out;
}
} // namespace osn
