#pragma once
// jxq::AsyncApiHandler: a module of the local API. The local API hands it every request of its
// module, "module.action", with the action, the arguments as the client sent them and the
// request's reply channel.
//
// Threads: called on whatever thread delivers the request, several at once.
// On failure: the handler answers false for an action that is not its own (the local API then
// replies error 3); errors of a known action go back through the responder.
#include "Nubo/core/rt/string.h"

namespace jxq
{
class LocalApiResponder;

class AsyncApiHandler
{
public:
    // True when the action is the handler's own, whether it replied now, parked the request or
    // replied with an error.
    virtual bool OnApiInvoke(const rt::String_Ref& action, const rt::String_Ref& arguments,
                             LocalApiResponder* responder) = 0;

protected:
    ~AsyncApiHandler() = default;
};
} // namespace jxq
