/*
 * Keeps the process's event callback with its context, hands events to it, and writes the log line
 * of an event.
 */
#include "qmx_vyra/src/nodes/quorvel_events.h"

#include "Nubo/core/os/log.h"
#include "Nubo/core/rt/string.h"

namespace osn
{
void QuorvelEvents::Link(osn_event_callback callback, void* context)
{
    os::CriticalSection::Holder hold(_pair_lock);
    _callback = callback;
    _context = context;
}

bool QuorvelEvents::HasCallback() const
{
    os::CriticalSection::Holder hold(_pair_lock);
    return _callback != nullptr;
}

void QuorvelEvents::Deliver(osn_event event, const void* param) const
{
    osn_event_callback callback;
    void* context;
    {
        os::CriticalSection::Holder hold(_pair_lock);
        callback = _callback;
        context = _context;
    }
    // Called after the lock is released, so the callback may itself call Link. A Link made
    // meanwhile affects later deliveries only, so the old context must outlive any delivery
    // already under way.
    if(callback)
        callback(context, event, param);
}

void WriteEventLine(osn_event event, const void* param)
{
    // Relies on the enum's order: everything up to network_changed stays out of the log.
    if(event <= osne_event_network_changed)
        return;
    rt::String line = rt::String_Ref("[EVT]: ") + rt::EnumStringify(event);
    if(param)
        line += rt::String_Ref(" with param");
    os::LogWrite(line.Begin(), __FILE__, __LINE__, __func__, os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL);
}
} // namespace osn
