#pragma once
// jxq::CoreEvents: the process-wide bus on which the network library tells its users about
// network-wide happenings. An event is a (module, event) pair of numbers with an optional JSON
// parameter; modules and events carry names for the log and for listings. Every sink receives
// every event, synchronously, on the thread that posts it.
//
//   jxq::CoreEvent(jxq::MODULE_NETWORK, jxq::NETWORK_CONNECTIVITY_CHANGED);          // no parameter
//   jxq::CoreEventWith(jxq::MODULE_CORE, jxq::CORE_TICK, (rt::_JTag("tick") = n, rt::_JTag("timestamp") =
//   t)); jxq::CoreEventWith(jxq::MODULE_NETWORK, jxq::NETWORK_SWARM_CHANGED, jxq::tos(a));
//
// A text parameter is handed on unchanged when it starts with '{' or '[', else inside double
// quotes (nothing is escaped). Names are kept under the 64-bit key module * 2^32 + 0xFFFFFFFF for
// a module and module * 2^32 + 0x80000000 + event for an event, so event numbers stay below
// 0x80000000. A module keeps its first name for the life of the process; an event name may be
// replaced.
//
// Threads: any thread posts, registers, subscribes and reads names at once. Readers take a
// snapshot of a table without blocking; writers copy the table, change the copy and publish it,
// so a sink that unsubscribes during a delivery may still receive that event, and one that
// subscribes during a delivery sees only later ones. Sinks are called concurrently and must be
// safe for that.
// On failure: posting an unregistered event still delivers it (logged as unknown); a second
// registration of a module number answers false (logged when the name differs).
#include "Nubo/core/rt/json_builder.h"
#include "Nubo/core/rt/singleton.h"
#include "Nubo/core/rt/string.h"

#include <cstdint>

namespace jxq
{
enum CORE_NOTIFICATION_ID : uint32_t
{
    MODULE_CORE = 0,
    CORE_TICK = 0,
    CORE_EXIT = 1,
    CORE_CRITICAL_HALT = 2,
    CORE_GLOBAL_SWARM_CHANGED = 3,

    MODULE_NETWORK = 1,
    NETWORK_CONNECTIVITY_CHANGED = 0,
    NETWORK_ADDRESS_CHANGED = 1,
    NETWORK_LOCAL_SWARM_CHANGED = 2,
    NETWORK_SWARM_CHANGED = 3,
    NETWORK_LOCATION_CHANGED = 4,
    NETWORK_TIME_STABLIZED = 5,
    NETWORK_MULTILINK_BUSY = 6,
    NETWORK_MULTILINK_IDLE = 7,
    NETWORK_GDP_PRIORITY_BUSY = 8,
    NETWORK_GDP_PRIORITY_IDLE = 9,
    NETWORK_CLOUD_UPLOAD_SUCCEED = 10,
    NETWORK_PREPARE_PROGRESS_NOTIFY = 11,
};

class CoreEventSink
{
public:
    // json is null and length 0 for an event without parameter.
    virtual void OnCoreEventNotify(uint32_t module, uint32_t event, const char* json, uint32_t length) = 0;

protected:
    ~CoreEventSink() = default;
};

// Reached through CoreEvents::Get(); the one instance lives until the process ends.
class CoreEvents : public rt::Singleton<CoreEvents, true>
{
    friend class rt::Singleton<CoreEvents, true>;
    CoreEvents() = default;

public:
    // Empties both tables: the names and the sinks are gone with the bus.
    ~CoreEvents();

    // True when the module was not registered and now is.
    bool RegisterModule(uint32_t module, const rt::String_Ref& name);
    void RegisterEvent(uint32_t module, uint32_t event, const rt::String_Ref& name);
    void Subscribe(CoreEventSink* sink);
    void Unsubscribe(CoreEventSink* sink);

    // "_[UNK_MOD]" and "_[UNK_EVT]" when not registered. The text stays readable until a later
    // registration's deferred deletion frees the table it lies in.
    rt::String_Ref GetModuleName(uint32_t module) const;
    rt::String_Ref GetEventName(uint32_t module, uint32_t event) const;

    void Notify(uint32_t module, uint32_t event, const char* json, uint32_t length);
    // The parameter is the expression's or the text's JSON form (see above).
    template <typename P, typename V, int K>
    void NotifyWith(uint32_t module, uint32_t event, const rt::_JVar<P, V, K>& x)
    {
        rt::String text;
        text = x;
        NotifyWith(module, event, rt::String_Ref(text));
    }
    void NotifyWith(uint32_t module, uint32_t event, const rt::String_Ref& text);

    // Appends the name table: "[" then, per entry in table order, a line break and
    // `[ "name",key,module,event],` (event 4294967295 for a module's own entry), the last ','
    // becoming ']'.
    void Jsonify(rt::String& out) const;

    static uint64_t ModuleKey(uint32_t module) { return uint64_t(module) << 32 | 0xFFFFFFFFu; }
    static uint64_t EventKey(uint32_t module, uint32_t event)
    {
        return uint64_t(module) << 32 | (0x80000000u + event);
    }
};

inline void CoreEvent(CORE_NOTIFICATION_ID module, CORE_NOTIFICATION_ID event)
{
    CoreEvents::Get().Notify(module, event, nullptr, 0);
}

template <typename T>
void CoreEventWith(CORE_NOTIFICATION_ID module, CORE_NOTIFICATION_ID event, const T& value)
{
    if constexpr(std::is_convertible_v<const T&, rt::String_Ref>)
        CoreEvents::Get().NotifyWith(module, event, rt::String_Ref(value));
    else
        CoreEvents::Get().NotifyWith(module, event, value);
}
} // namespace jxq
