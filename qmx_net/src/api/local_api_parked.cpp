// Parked requests: a handler that cannot answer now leaves a callback, which answers on the polls
// of the local API's tick until it says the request is done.
#include "qmx_net/src/api/local_api.h"

namespace jxq
{
namespace
{
bool SameRequest(const LocalApi::YieldRequest& a, const LocalApi::YieldRequest& b)
{
    return a.Name == b.Name && a.Inc == b.Inc;
}
} // namespace

bool LocalApi::YieldRequest::Invoke(LocalApi* api) const
{
    LocalApiResponder responder(api, {rt::String_Ref(Inc), rt::String_Ref(Name)});
    return Callback(&responder) && responder.IsOpen();
}

void LocalApi::_YieldRequestRolling(LocalApiResponder* responder, LocalApiYieldCallback callback)
{
    const rt::String_Ref& inc = responder->GetIncToken();
    const rt::String_Ref& name = responder->GetRequestName();
    os::CriticalSection::Holder hold(_parked_lock);
    _parked.push_back({std::string(inc.Begin(), inc.GetLength()), std::string(name.Begin(), name.GetLength()),
                       std::move(callback)});
}

size_t LocalApi::GetParkedCount() const
{
    os::CriticalSection::Holder hold(_parked_lock);
    return _parked.size();
}

void LocalApi::_PollParked()
{
    for(size_t index = 0;;)
    {
        YieldRequest copy;
        {
            os::CriticalSection::Holder hold(_parked_lock);
            if(index >= _parked.size())
                return;
            copy = _parked[index];
        }
        index = copy.Invoke(this) ? index + 1 : _RemoveFinished(index, copy);
    }
}

// The entry may have moved while its callback ran: the one at the index goes when it is still
// that request, else the first with its name and token.
size_t LocalApi::_RemoveFinished(size_t index, const YieldRequest& done)
{
    os::CriticalSection::Holder hold(_parked_lock);
    if(index < _parked.size() && SameRequest(_parked[index], done))
    {
        _parked.erase(_parked.begin() + ptrdiff_t(index));
        return index;
    }
    for(size_t i = 0; i < _parked.size(); i++)
        if(SameRequest(_parked[i], done))
        {
            _parked.erase(_parked.begin() + ptrdiff_t(i));
            return i > index ? index + 1 : index;
        }
    return index + 1;
}
} // namespace jxq
