#pragma once
// What every C call of the node shares: the process-wide state behind the calls, the started test,
// the user-call counter that lets a sign-out fence user calls out, and the owning holders of the
// texts and bytes that cross the boundary.
//
// The counter (user_call_counter.h): a counted call counts itself in and runs only while no
// sign-out holds the fence, then counts itself out, also when the operation throws. A sign-out
// raises the fence only while no counted call runs, else it answers false at once (its callers
// retry every 100 ms). While the fence is up every counted call gives its not-started answer.
//
// Threads: the started test, the counter and the holders may be used from any thread at once; the
// counter's operations are sequentially consistent atomics. osn_init and osn_term serialise on g_CoreCS.
// On failure: a refused call gives its not-started answer and leaves the counter as it found it.
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/quorvel_events.h"
#include "qmx_vyra/src/nodes/user_call_counter.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace jxq
{
class NetworkServiceCore;
}

namespace osn
{
class QuorvelFullNode;

extern std::atomic<jxq::NetworkServiceCore*> g_pNetCore;
extern std::atomic<QuorvelFullNode*> g_pQuorvelNode;
extern QuorvelEvents g_OsnEvents;
// Held for the whole of osn_init and the teardown of osn_term.
extern os::CriticalSection g_CoreCS;
extern UserCallCounter g_UserDependentApiReentry;
// Held for the whole of a storage recycling, which hides the node, and of osn_term, which so
// waits for a recycling to end and bring the node back before it tears it down.
extern std::mutex g_StorageRecycleLock;
extern jxq::DhtAddress g_DhtAddress;
extern jxq::DhtAddress g_GlobalSwarmAddress;
extern bool g_UseDefaultGlobalSwarm;

// The node when it is started (its global main store open), else null.
QuorvelFullNode* StartedNode();

// Creates and publishes the core and the node, then starts them on the process's command line
// under the application name (steps 8 to 16 of the start; the caller holds g_CoreCS and has
// settled the directories and the global swarm). On failure the core is stopped and both stay
// published, not started, for osn_term to delete.
struct NodeStartDirs
{
    std::string data, cache, resources, download;
};
bool CreateAndStartNode(const NodeStartDirs& dirs, bool service, const char* app_name);

// A text or byte string at the boundary that frees what it owns: a returned buffer (owned) is
// released with osn_free once, a caller's argument (not owned) never.
template <typename Record> struct api_holder
{
    uint32_t length = 0;
    const void* data = nullptr;
    bool owned = false;

    api_holder() = default;
    // Wraps a caller's argument, which stays the caller's.
    explicit api_holder(const Record& borrowed) : length(borrowed.length), data(_Data(borrowed)) {}
    // Takes over a block of osn_alloc.
    static api_holder Adopt(const Record& returned)
    {
        api_holder held(returned);
        held.owned = true;
        return held;
    }
    ~api_holder() { Release(); }
    api_holder(const api_holder&) = delete;
    api_holder& operator=(const api_holder&) = delete;
    api_holder(api_holder&& other) noexcept : length(other.length), data(other.data), owned(other.owned)
    {
        other.length = 0, other.data = nullptr, other.owned = false;
    }

    void Release()
    {
        if(data && owned)
            osn_free(const_cast<void*>(data));
        data = nullptr;
        length = 0;
        owned = false;
    }

private:
    static const void* _Data(const osn_cstr& s) { return s.text; }
    static const void* _Data(const osn_cdata& d) { return d.data; }
};
using api_str = api_holder<osn_cstr>;
using osn_api_data = api_holder<osn_cdata>;

// The text of a string as a block of osn_alloc for the caller to keep; empty for empty text, and
// when memory runs out. ReturnBytes likewise for bytes.
osn_cstr ReturnText(const rt::String_Ref& text);
osn_cdata ReturnBytes(const void* data, size_t length);
// A caller's text argument; empty for a null string.
inline rt::String_Ref ArgumentText(const osn_cstr* s)
{
    return s && s->text ? rt::String_Ref(s->text, s->length) : rt::String_Ref();
}

// A call counted in on the user-call counter for its lifetime; admitted unless a sign-out holds
// the fence.
class UserCallCount
{
public:
    UserCallCount() : _entry(g_UserDependentApiReentry.Enter()) {}
    ~UserCallCount() { g_UserDependentApiReentry.Leave(_entry); }
    UserCallCount(const UserCallCount&) = delete;
    UserCallCount& operator=(const UserCallCount&) = delete;
    bool Admitted() const { return _entry.admitted; }

private:
    UserCallCounter::Entry _entry;
};

// One counted call: the operation's answer, or `refused` when the node is not started or a
// sign-out holds the fence.
template <typename Answer, typename Operation> Answer CountedCall(Answer refused, Operation&& operation)
{
    QuorvelFullNode* node = StartedNode();
    if(!node)
        return refused;
    UserCallCount count;
    return count.Admitted() ? operation(*node) : refused;
}

// The sign-out's side of the fence: true with the fence up when no counted call runs; false, with
// the counter as it was, while one does. LowerUserCallFence ends a fence that was raised.
bool RaiseUserCallFence();
void LowerUserCallFence();
} // namespace osn
