/*
 * Maps numeric (module, event) pairs to names and hands posted events to subscribed sinks. Names
 * and sinks sit in two process-wide tables; the registering and subscribing methods edit a copy
 * through an updater, while posting and listing read snapshots. A posted event is looked up and
 * logged first, then delivered to the sinks, and reported last if it has no registered name. Text
 * parameters pass through a step that makes them JSON-like and then join the same path.
 */
#include "qmx_net/src/netsvc_events.h"

#include "Nubo/core/ext/fast_map.h"
#include "Nubo/core/os/thread_safe_mutable.h"
#include "Nubo/core/rt/json_beautify.h"
#include "qmx_net/src/net_log.h"

#include <algorithm>
#include <vector>

namespace jxq
{
namespace _details
{
using EventSinkList = std::vector<CoreEventSink*>;
using EventNameTable = ext::fast_map<uint64_t, rt::String>;

// Made at program start and gone at its end, independently of the bus object.
os::ThreadSafeMutable<EventSinkList> EventSinks;
os::ThreadSafeMutable<EventNameTable> EventNames;
} // namespace _details

namespace
{
const rt::String_Ref UNKNOWN_MODULE("_[UNK_MOD]");
const rt::String_Ref UNKNOWN_EVENT("_[UNK_EVT]");

// The result refers to the string inside the table, or to the fallback's text; nothing is copied.
// A caller that wants to keep a name has to make its own rt::String.
rt::String_Ref NameOrDefault(uint64_t key, const rt::String_Ref& fallback)
{
    os::ThreadSafeMutable<_details::EventNameTable>::Snapshot names(_details::EventNames);
    auto it = names->find(key);
    return it == names->end() ? fallback : rt::String_Ref(it->second);
}

// A name as the log shows it: from the character after its first '_'.
rt::String_Ref ShownName(const rt::String_Ref& name)
{
    // "MODULE_CORE" is shown as "CORE" and "_[UNK_EVT]" as "[UNK_EVT]". A name without '_' is
    // shown whole.
    for(uint64_t i = 0; i < name.GetLength(); i++)
        if(name[i] == '_')
            return name.SubStr(i + 1);
    return name;
}

rt::String LogParameter(const char* json, uint32_t length)
{
    // An event without parameter arrives with a null pointer, so the length has to be tested
    // before json[0] is read.
    if(length == 0)
        return rt::String("null");
    rt::String_Ref text(json, length);
    if(json[0] != '{' && json[0] != '[')
        return rt::String(text);
    rt::JsonBeautified pretty;
    pretty.Beautify(text, 2, 60);
    return rt::String(rt::String_Ref(pretty));
}
} // namespace

CoreEvents::~CoreEvents()
{
    _details::EventNames.Clear();
    _details::EventSinks.Clear();
}

bool CoreEvents::RegisterModule(uint32_t module, const rt::String_Ref& name)
{
    os::ThreadSafeMutable<_details::EventNameTable>::Updater table(_details::EventNames);
    const _details::EventNameTable& current = table._ConstObject();
    auto it = current.find(ModuleKey(module));
    if(it != current.end())
    {
        // This refers to text in the current table, so the log line is built before Revert gives
        // the table up.
        const rt::String_Ref registered(it->second);
        if(!(registered == name))
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING,
                    rt::String_Ref("[NET] Event Module :") + module + " has been registered as " +
                        registered);
        table.Revert();
        return false;
    }
    _details::EventNameTable* copy = table._Clone();
    // The name goes into the copy, so readers holding a snapshot are not disturbed. A failed clone
    // answers false, just like a number already taken.
    if(!copy || !copy->insert({ModuleKey(module), rt::String(name)}).second)
    {
        table.Revert();
        return false;
    }
    return true;
}

void CoreEvents::RegisterEvent(uint32_t module, uint32_t event, const rt::String_Ref& name)
{
    os::ThreadSafeMutable<_details::EventNameTable>::Updater table(_details::EventNames);
    // Assignment through [] replaces an earlier name, unlike the insert used for modules. If the
    // clone fails the name is dropped without a report.
    if(_details::EventNameTable* copy = table._Clone())
        (*copy)[EventKey(module, event)] = rt::String(name);
}

void CoreEvents::Subscribe(CoreEventSink* sink)
{
    os::ThreadSafeMutable<_details::EventSinkList>::Updater list(_details::EventSinks);
    const _details::EventSinkList& current = list._ConstObject();
    // A sink is listed once however often it subscribes, so it gets an event once and a single
    // Unsubscribe removes it.
    if(std::find(current.begin(), current.end(), sink) != current.end())
        return list.Revert();
    if(_details::EventSinkList* copy = list._Clone())
        copy->push_back(sink);
}

void CoreEvents::Unsubscribe(CoreEventSink* sink)
{
    os::ThreadSafeMutable<_details::EventSinkList>::Updater list(_details::EventSinks);
    const _details::EventSinkList& current = list._ConstObject();
    if(std::find(current.begin(), current.end(), sink) == current.end())
        return list.Revert();
    // The sink is searched again because an iterator into the current list is not valid for the
    // copy. A Notify already walking its snapshot still calls the sink, so its owner must not
    // destroy it right after this returns.
    if(_details::EventSinkList* copy = list._Clone())
        copy->erase(std::find(copy->begin(), copy->end(), sink));
}

rt::String_Ref CoreEvents::GetModuleName(uint32_t module) const
{
    return NameOrDefault(ModuleKey(module), UNKNOWN_MODULE);
}

rt::String_Ref CoreEvents::GetEventName(uint32_t module, uint32_t event) const
{
    return NameOrDefault(EventKey(module, event), UNKNOWN_EVENT);
}

void CoreEvents::Notify(uint32_t module, uint32_t event, const char* json, uint32_t length)
{
    bool registered;
    {
        // The block ends the names snapshot before any sink runs; only the flag is carried on to
        // the warning below.
        os::ThreadSafeMutable<_details::EventNameTable>::Snapshot names(_details::EventNames);
        auto mod = names->find(ModuleKey(module));
        auto evt = names->find(EventKey(module, event));
        registered = evt != names->end();
        rt::String_Ref mod_name = mod == names->end() ? UNKNOWN_MODULE : rt::String_Ref(mod->second);
        rt::String_Ref evt_name = registered ? rt::String_Ref(evt->second) : UNKNOWN_EVENT;
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_VERBOSE, rt::String_Ref("[EVT]: ") + ShownName(mod_name) +
                                                       "::" + ShownName(evt_name) +
                                                       " param=" + LogParameter(json, length));
    }
    {
        os::ThreadSafeMutable<_details::EventSinkList>::Snapshot sinks(_details::EventSinks);
        // Sinks are called in the order they subscribed, and a slow one delays both the later
        // sinks and the poster.
        for(CoreEventSink* sink : *sinks)
            sink->OnCoreEventNotify(module, event, json, length);
    }
    if(!registered)
        JXQ_LOG(os::LOG_CONSOLE | os::LOG_WARNING,
                rt::String_Ref("[NET] Event (m:") + module + ", e:" + event + ") is not registered");
}

void CoreEvents::NotifyWith(uint32_t module, uint32_t event, const rt::String_Ref& text)
{
    // Empty text takes the quoting path and is delivered as two quote characters with length 2,
    // which keeps it distinct from an event without parameter.
    if(text.NotEmpty() && (text[0] == '{' || text[0] == '['))
        return Notify(module, event, text.Begin(), uint32_t(text.GetLength()));
    // The quoted text lives until Notify returns, so a sink that needs the parameter later must
    // copy it.
    rt::String quoted = rt::String_Ref("\"") + text + "\"";
    Notify(module, event, quoted.Begin(), uint32_t(quoted.GetLength()));
}

void CoreEvents::Jsonify(rt::String& out) const
{
    out += "[";
    os::ThreadSafeMutable<_details::EventNameTable>::Snapshot names(_details::EventNames);
    for(const auto& [key, name] : *names)
    {
        // Undoes ModuleKey and EventKey: key 6442450947 is 0x180000003, giving module 1 and event
        // 3. A module's own entry has all low bits set and is kept as it is instead of having
        // 0x80000000 subtracted.
        uint32_t module = uint32_t(key >> 32), low = uint32_t(key);
        uint32_t event = low == 0xFFFFFFFFu ? low : low - 0x80000000u;
        out += rt::String_Ref("\n[ \"") + rt::String_Ref(name) + "\"," + (unsigned long long)key + "," +
               module + "," + event + "],";
    }
    out.EndClosure(']');
}
} // namespace jxq
