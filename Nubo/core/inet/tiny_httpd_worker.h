#pragma once
// One request thread of inet::TinyHttpd with its parser, and the connection it waits on for bytes,
// which Stop shuts down to wake it.
#include "Nubo/core/inet/tiny_httpd_response.h"
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/thread.h"

#include <memory>

namespace inet
{
struct TinyHttpd::_RequestWorker
{
    os::Thread thread;
    _Response response;

    // Shuts down the connection the thread waits on, if any.
    void ShutdownWaited()
    {
        os::CriticalSection::Holder hold(_waiting_lock);
        if(_waiting_on)
            _waiting_on->Shutdown();
    }

    // Marks the connection as waited on while it lives.
    class Waiting
    {
        _RequestWorker& _worker;

    public:
        Waiting(_RequestWorker& worker, const std::shared_ptr<HttpAcceptedSocket>& connection)
            : _worker(worker)
        {
            os::CriticalSection::Holder hold(_worker._waiting_lock);
            _worker._waiting_on = connection;
        }
        ~Waiting()
        {
            os::CriticalSection::Holder hold(_worker._waiting_lock);
            _worker._waiting_on.reset();
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;
    };

private:
    os::CriticalSection _waiting_lock;
    std::shared_ptr<HttpAcceptedSocket> _waiting_on;
};
} // namespace inet
