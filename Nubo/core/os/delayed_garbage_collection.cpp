#include "Nubo/core/os/delayed_garbage_collection.h"

#include "Nubo/core/os/sleep.h"

#include <cstdlib>
#include <new>

namespace os
{
namespace _details
{
_GarbagBin& GarbageBin()
{
    // Never destroyed: static destructors that run after the exit-time close still find it.
    static _GarbagBin* bin = []
    {
        auto* b = new _GarbagBin(true);
        std::atexit([] { GarbageBin().Close(); });
        return b;
    }();
    return *bin;
}

_GarbagBin::~_GarbagBin()
{
    Exit();
    Flush();
}

void _GarbagBin::DeleteObject(const void* object, uint32_t delay_ms, void (*deleter)(void*))
{
    if(!object)
        return;
    _GarbagItem item{const_cast<void*>(object), deleter, 0};
    if(delay_ms == 0 || _closed.load())
        return deleter(item.object);
    {
        CriticalSection::Holder hold(_cs);
        if(_with_thread && !_thread.IsRunning())
            _thread.Create(&_DeletionThread, this); // on failure the object waits for a later start
        item.due_tick = (delay_ms + 999) / 1000 + _tick.load();
        try
        {
            _pending.push_back(item);
            return;
        }
        catch(const std::bad_alloc&)
        {
        }
    }
    _DeleteWhenTheListCannotGrow(item, delay_ms);
}

// The object must neither be lost nor deleted early: the caller waits out its delay instead.
void _GarbagBin::_DeleteWhenTheListCannotGrow(const _GarbagItem& item, uint32_t delay_ms)
{
    os::Sleep((delay_ms + 999) / 1000 * 1000 + 1000);
    item.deleter(item.object);
}

void _GarbagBin::Pass()
{
    {
        CriticalSection::Holder hold(_cs);
        uint32_t tick = _tick.load();
        size_t kept = 0;
        // Deleters may queue more: the size is read again at every step, and entries are copied
        // out before their deleter runs because the list may move.
        for(size_t i = 0; i < _pending.size(); i++)
        {
            _GarbagItem item = _pending[i];
            if(item.due_tick <= tick)
                item.deleter(item.object);
            else
                _pending[kept++] = item;
        }
        _pending.resize(kept);
    }
    _tick.fetch_add(1);
}

void _GarbagBin::Flush()
{
    CriticalSection::Holder hold(_cs);
    for(size_t i = 0; i < _pending.size(); i++)
    {
        _GarbagItem item = _pending[i];
        item.deleter(item.object);
    }
    _pending.clear();
}

void _GarbagBin::Exit()
{
    if(!_thread.IsRunning())
        return;
    _thread.stop = true;
    while(_thread.IsRunning())
        Pause(100);
}

void _GarbagBin::Close()
{
    _closed.store(true);
    Exit();
    Flush();
}

uint32_t _GarbagBin::_DeletionThread(void* p)
{
    auto* bin = static_cast<_GarbagBin*>(p);
    while(os::Sleep(1000, &bin->_thread.stop))
        bin->Pass();
    bin->Flush();
    return 0;
}
} // namespace _details
} // namespace os
