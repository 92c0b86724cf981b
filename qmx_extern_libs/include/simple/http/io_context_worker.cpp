/*
 * Runs an I/O context on one thread and settles the race between starting that run and stopping
 * it. Create builds the worker and releases its thread, which enters the context, runs it until a
 * stop, then leaves. The work guard keeps the run going while no handler is pending. The first
 * stop request wins and its caller arranges the join; later calls to stop return without waiting.
 */
#include "simple/http/io_context_worker.h"

#include "simple/logger.h"

namespace simple
{
std::shared_ptr<IOContextWorker> IOContextWorker::Create(boost::asio::io_context& io,
                                                         std::function<void()> on_leave)
{
    std::shared_ptr<IOContextWorker> worker(new IOContextWorker(io, std::move(on_leave)));
    worker->_started = true;
    return worker;
}

IOContextWorker::IOContextWorker(boost::asio::io_context& io, std::function<void()> on_leave)
    : _io(io), _on_leave(std::move(on_leave)), _guard(io.get_executor())
{
    _thread = std::thread(&IOContextWorker::thread_func, this);
    _thread_id = _thread.get_id();
}

IOContextWorker::~IOContextWorker()
{
    _RequestStop();
    _Join();
}

void IOContextWorker::thread_func()
{
    // The thread starts inside the constructor, before _thread_id is written; waiting for Create's
    // flag keeps handlers from comparing against an unset id.
    while(!_started)
        std::this_thread::yield();
    if(_Enter())
    {
        _io.run();
        SMP_HTTP::Debug("IOContextWorker stop");
    }
    _Leave();
}

bool IOContextWorker::_Enter()
{
    // Restarting under the lock that _RequestStop takes means a stop comes either before, and the
    // run is skipped, or after, and restart cannot wipe it out.
    std::lock_guard<std::mutex> hold(_lock);
    if(_stop_requested)
        return false;
    SMP_HTTP::Debug("IOContextWorker start");
    _state = RUNNING;
    _io.restart();
    return true;
}

void IOContextWorker::_Leave()
{
    // STOPPED is set last, so is_current_thread stays true during on_leave and other threads in
    // wait_stopped also wait for it.
    if(_on_leave)
        _on_leave();
    _state = STOPPED;
    _state.notify_all();
}

bool IOContextWorker::_RequestStop()
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_stop_requested)
        return false;
    _stop_requested = true;
    _guard.reset();
    _io.stop();
    return true;
}

void IOContextWorker::_Join()
{
    if(!_thread.joinable())
        return;
    if(std::this_thread::get_id() == _thread_id)
        _thread.detach(); // the last owner let go inside a handler: the thread cannot join itself
    else
        _thread.join();
}

void IOContextWorker::stop()
{
    if(!_RequestStop())
        return;
    if(std::this_thread::get_id() != _thread_id)
        return _Join();
    // The captured pointer keeps the worker alive until its thread has been joined.
    std::thread([self = shared_from_this()] { self->_Join(); }).detach();
}

void IOContextWorker::wait_stopped() const
{
    if(std::this_thread::get_id() == _thread_id)
        return;
    for(int state = _state; state != STOPPED; state = _state)
        _state.wait(state);
}
} // namespace simple
