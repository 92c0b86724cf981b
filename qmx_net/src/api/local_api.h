#pragma once
// jxq::LocalApi: routes local-API requests, "module.action" with JSON arguments, to the handler
// of their module, and owns the text console. The network service core makes it when started
// with its local-services flag (0x4000; its console with 0x2000), registers the modules "core"
// and "swarm" and the console extension "net"; other modules register their own.
//
//   jxq::LocalApiResponderStub stub{"7", "core.status"};
//   jxq::LocalApiResponder responder(&api, stub);
//   api._OnApiInvoke(&responder, "{}");          // the reply goes to the reply sink
//
// The name splits at the first ".", "/" or ":" (quoted parts do not split and lose their quotes);
// a third part is ignored. Errors: 1 when the name does not split in two, 2 when no handler
// serves the module, 3 when the handler does not know the action. The system has no transport:
// a finished reply goes to the reply sink when one is set (tests, a later transport) and is
// dropped otherwise.
//
// Parked requests (YieldPolling) are polled on ticks 5, 15, 25, …, once a second while the node
// is connected, until their callback answers false. A console line with "-repeat[:n]" (every n
// seconds, 1 by default) or "-r[:n]" (5 by default) runs again until an empty line is typed.
//
// Threads: requests come from any thread; the handler-table lock is shared for the look-up only
// and no lock is held while a handler or a parked callback runs, so callbacks may park more
// requests. OnTick runs on the core's ticking thread, console lines on the console's reader.
// On failure: Init and _EnableConsole always answer true; unroutable requests get error replies.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/os/read_write_mutex.h"
#include "qmx_net/src/api/api_handlers.h"
#include "qmx_net/src/api/async_api_handler.h"
#include "qmx_net/src/api/console_io.h"
#include "qmx_net/src/api/local_api_responder.h"
#include "qmx_net/src/netsvc_events.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace jxq
{
class NetworkServiceCore;

class LocalApi final : public CoreEventSink
{
public:
    struct YieldRequest
    {
        std::string Inc;
        std::string Name;
        LocalApiYieldCallback Callback;
        // A responder for the saved name and token, handed to the callback.
        bool Invoke(LocalApi* api) const;
    };
    using ReplySink = std::function<void(const rt::String_Ref&)>;

    // Without a console, the standard one (standard input and the log).
    explicit LocalApi(NetworkServiceCore& core, ConsoleIo* console = nullptr);
    ~LocalApi();
    LocalApi(const LocalApi&) = delete;
    LocalApi& operator=(const LocalApi&) = delete;

    // Flag 8 starts the console.
    bool Init(uint32_t flags, const rt::String_Ref& unused = {});
    void Term();

    void SetApiHandler(const rt::String_Ref& module, AsyncApiHandler* handler);
    void RemoveApiHandler(const rt::String_Ref& module);
    void _OnApiInvoke(LocalApiResponder* responder, const rt::String_Ref& arguments);
    void _YieldRequestRolling(LocalApiResponder* responder, LocalApiYieldCallback callback);
    size_t GetParkedCount() const;

    int AllocatePushTopic() { return _push_topics.fetch_add(1, std::memory_order_seq_cst) + 1; }
    bool PushJsonResponse(int, const rt::String_Ref&) { return true; }
    void OnCoreEventNotify(uint32_t, uint32_t, const char*, uint32_t) override {}
    void OnTick(uint32_t tick);
    bool _EnableConsole(bool on, uint32_t read_chunk);

    CommandHandler& GetCommandHandler() { return _commands; }
    // Where finished replies go; none drops them.
    void SetReplySink(ReplySink sink);
    void _DeliverReply(const rt::String_Ref& reply);
    // One line as the console's reader hands it over.
    void _OnConsoleLine(const rt::String_Ref& line);

private:
    static constexpr uint32_t CONSOLE_READ_CHUNK = 1024;

    NetworkServiceCore* _core;
    StandardConsoleIo _standard_console;
    ConsoleIo* _console;
    os::CriticalSection _console_lock;
    std::string _repeat_command;
    uint32_t _repeat_interval = 0; // ticks
    uint32_t _last_repeat = 0;
    CommandHandler _commands;
    std::atomic<int> _push_topics{0};
    uint32_t _first_push_topic = 0;
    os::ReadWriteMutex _handler_lock;
    std::map<std::string, AsyncApiHandler*> _handlers;
    mutable os::CriticalSection _parked_lock;
    std::vector<YieldRequest> _parked;
    os::CriticalSection _sink_lock;
    ReplySink _reply_sink;

    static void _ConsoleInput(char* line, uint32_t len, void* self);
    void _RepeatIfDue(uint32_t tick);
    void _PollParked();
    // After a finished callback: where the poll goes on.
    size_t _RemoveFinished(size_t index, const YieldRequest& done);
};
} // namespace jxq
