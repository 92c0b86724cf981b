#pragma once
// osn::QuorvelEvents: the one event callback of the process and its context, which the web layer
// installs (before or after osn_init) and the node delivers every event through. The two are set
// and read as one pair, so a delivery never joins one callback with another's context.
//
// Threads: Link from any thread; Deliver from any number of threads at once, each calling the
// callback on its own thread, outside any lock of this object.
// On failure: nothing fails; without a callback Deliver does nothing.
#include "Nubo/core/os/critical_section.h"
#include "qmx_vyra/src/nodes/lib_api.h"

namespace osn
{
class QuorvelEvents
{
public:
    void Link(osn_event_callback callback, void* context);
    bool HasCallback() const;
    // Calls the callback with (context, event, param) on the calling thread.
    void Deliver(osn_event event, const void* param) const;

private:
    mutable os::CriticalSection _pair_lock; // held only to copy or replace the pair
    osn_event_callback _callback = nullptr;
    void* _context = nullptr;
};

// The log line of an event raised to the pages, type 0x302: "[EVT]: " and the event's name, or its
// number for a value the node's table does not name, then " with param" when param is not null.
// Events 0 and 1 write none.
void WriteEventLine(osn_event event, const void* param);
} // namespace osn
