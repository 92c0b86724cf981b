#include "qmx_net/src/sending_thread.h"

namespace jxq
{
uint32_t SendAccount::TakeLost()
{
    std::unique_lock<std::mutex> hold(_lock);
    return _failed ? _Collect(hold) : 0;
}

uint32_t SendAccount::Settle()
{
    std::unique_lock<std::mutex> hold(_lock);
    return _Collect(hold);
}

uint32_t SendAccount::_Collect(std::unique_lock<std::mutex>& hold)
{
    _settled.wait(hold, [&] { return _handed == 0; });
    uint32_t lost = _lost;
    _lost = 0, _failed = false;
    return lost;
}

bool SendAccount::_IsOutstanding()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _handed || _failed;
}

void SendAccount::_Handed(uint32_t count)
{
    std::lock_guard<std::mutex> hold(_lock);
    _handed += count;
}

void SendAccount::_Send(HeldRun& run)
{
    bool failed;
    {
        std::lock_guard<std::mutex> hold(_lock);
        failed = _failed;
    }
    // Outside the lock: the holder may look at the account meanwhile.
    uint32_t went = failed || !run.ready ? 0 : run.socket->SendEach(run.datagrams, run.ready);
    std::lock_guard<std::mutex> hold(_lock);
    _handed -= run.held;
    if(went < run.held)
        _failed = true, _lost += run.held - went;
    if(!_handed)
        _settled.notify_all();
}

bool SendingThread::Start()
{
    std::lock_guard<std::mutex> hold(_lock);
    if(_thread.joinable())
        return false;
    while(_spare.size() < SPARE_RUNS)
        _spare.push_back(std::make_unique<HeldRun>());
    _accepting = true;
    _thread = std::thread([this] { _Loop(); });
    return true;
}

void SendingThread::Stop()
{
    {
        std::lock_guard<std::mutex> hold(_lock);
        _accepting = false;
        _changed.notify_all();
    }
    if(_thread.joinable())
        _thread.join();
}

// A run goes behind those of its account still on their way (or dropped after a failure not yet
// answered), so they leave in order. With none, it goes only to a thread with nothing else to
// send: while the thread is busy with other accounts, their holders' threads share the sending.
bool SendingThread::Hand(std::unique_ptr<HeldRun>& run)
{
    const bool behind = run->account->_IsOutstanding();
    std::unique_lock<std::mutex> hold(_lock);
    if(!behind && (!_queue.empty() || _sending))
        return false;
    _changed.wait(hold, [&] { return !_accepting || !_spare.empty(); });
    if(!_accepting)
        return false;
    run->account->_Handed(run->held);
    _queue.push_back(std::move(run));
    run = std::move(_spare.back());
    _spare.pop_back();
    _changed.notify_all();
    return true;
}

void SendingThread::Flush()
{
    std::unique_lock<std::mutex> hold(_lock);
    _changed.wait(hold, [&] { return _queue.empty() && !_sending; });
}

// What was handed before the stop still goes.
void SendingThread::_Loop()
{
    std::unique_lock<std::mutex> hold(_lock);
    for(;;)
    {
        _changed.wait(hold, [&] { return !_accepting || !_queue.empty(); });
        if(_queue.empty())
            return;
        std::unique_ptr<HeldRun> run = std::move(_queue.front());
        _queue.pop_front();
        _sending++;
        hold.unlock();
        run->account->_Send(*run);
        run->held = run->ready = 0;
        hold.lock();
        _sending--;
        _spare.push_back(std::move(run));
        _changed.notify_all();
    }
}
} // namespace jxq
