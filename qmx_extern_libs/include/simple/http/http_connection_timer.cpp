// The phase timer of a connection.
#include "simple/http/http_connection.h"

namespace simple
{
void HttpConnection::_ArmTimer(uint32_t timeout_ms, Expire expire)
{
    _deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    _expire = expire;
    if(_here)
        return; // the calling thread waits for the socket itself, until the deadline
    if(!_waiting || _deadline < _wait_expiry)
        _WaitUntil(_deadline);
}

void HttpConnection::_WaitUntil(SteadyTime expiry)
{
    _wait_expiry = expiry;
    _waiting = true;
    _timer.expires_at(expiry); // aborts the wait pending, if any
    _timer.async_wait([self = shared_from_this(), id = ++_wait_id](const boost::system::error_code& error)
                      { self->_OnTimer(error, id); });
}

void HttpConnection::_OnTimer(const boost::system::error_code& error, uint64_t wait_id)
{
    if(wait_id != _wait_id)
        return;
    _waiting = false;
    if(error == boost::asio::error::operation_aborted || !_expire)
        return;
    if(std::chrono::steady_clock::now() < _deadline)
        return _WaitUntil(_deadline);
    Expire expire = std::exchange(_expire, nullptr);
    (this->*expire)();
}

void HttpConnection::_StopTimer()
{
    _expire = nullptr;
    if(!_waiting)
        return;
    _waiting = false;
    _wait_id++; // the aborted wait, still queued, must not count as the next request's
    _timer.cancel();
}
} // namespace simple
