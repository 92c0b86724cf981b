/*
 * Requests are routed here by name: the name is split into module and action, the module's handler
 * is looked up in a locked table and called with the lock released, and a failure at any step
 * becomes a numbered error reply. Finished replies leave through a replaceable sink. Init and Term
 * start and stop the console and the event subscription, and Term also empties the handler table,
 * so handlers must be registered again after it. The tick drives repeated console commands and
 * parked requests.
 */
#include "qmx_net/src/api/local_api.h"

#include "qmx_net/src/netsvc_core.h"

namespace jxq
{
namespace
{
bool IsSeparator(char c) { return c == '.' || c == '/' || c == ':'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

rt::String_Ref Unquoted(const rt::String_Ref& part)
{
    // The length test keeps a lone quote character from counting as both ends of a pair. Only one
    // pair is removed, and its two quotes must be the same character.
    if(part.GetLength() >= 2 && IsQuote(part[0]) && part.Last() == part[0])
        return part.SubStr(1, part.GetLength() - 2);
    return part;
}

// The text up to the first separator outside quotes; false when there is none.
bool SplitAtSeparator(const rt::String_Ref& text, rt::String_Ref& head, rt::String_Ref& rest)
{
    char quote = 0;
    for(uint64_t i = 0; i < text.GetLength(); i++)
    {
        char c = text[i];
        // Only the character that opened a quote closes it, so "a'b.c" stays whole. An unclosed
        // quote hides all later separators, and the text then counts as unsplit.
        if(quote)
            quote = c == quote ? 0 : quote;
        else if(IsQuote(c))
            quote = c;
        else if(IsSeparator(c))
        {
            head = text.SubStr(0, i);
            rest = text.SubStr(i + 1);
            return true;
        }
    }
    head = text;
    rest = {};
    return false;
}

// "module.action[.more]" into its first two parts.
bool SplitRequestName(const rt::String_Ref& name, rt::String_Ref& module, rt::String_Ref& action)
{
    rt::String_Ref rest, ignored;
    if(!SplitAtSeparator(name, module, rest))
        return false;
    // The result is ignored because a third part is optional: "core.status.x" gives "core" and
    // "status", just as "core.status" does. Both parts point into the name, which must outlive
    // them.
    SplitAtSeparator(rest, action, ignored);
    module = Unquoted(module);
    action = Unquoted(action);
    return true;
}
} // namespace

// The command handler is built from *_console, so _console has to stay declared before _commands
// in the class; members are initialized in the order of declaration.
LocalApi::LocalApi(NetworkServiceCore& core, ConsoleIo* console)
    : _core(&core), _console(console ? console : &_standard_console), _commands(core, *_console)
{
}

LocalApi::~LocalApi()
{
    Term();
    os::CriticalSection::Holder hold(_parked_lock);
    _parked.clear(); // their callbacks end uncalled
}

bool LocalApi::Init(uint32_t flags, const rt::String_Ref&)
{
    constexpr uint32_t CONSOLE_FLAG = 8;
    // Counting restarts at 0, so the topic allocated below is 1 as long as nobody else allocates
    // in between.
    _push_topics = 0;
    if((flags & CONSOLE_FLAG) && !_console->IsRunning())
        _console->Start(&LocalApi::_ConsoleInput, this, CONSOLE_READ_CHUNK);
    _first_push_topic = uint32_t(AllocatePushTopic());
    CoreEvents::Get().Subscribe(this);
    return true;
}

void LocalApi::Term()
{
    CoreEvents::Get().Unsubscribe(this);
    _console->Stop();
    _handler_lock.Lock();
    // The table holds plain pointers that it does not own, so the handlers themselves are not
    // deleted. Requests that come later get error 2.
    _handlers.clear();
    _handler_lock.Unlock();
}

void LocalApi::SetApiHandler(const rt::String_Ref& module, AsyncApiHandler* handler)
{
    _handler_lock.Lock();
    // A second handler under the same name replaces the first. The name must match exactly, as the
    // look-up does not fold case.
    _handlers[std::string(module.Begin(), module.GetLength())] = handler;
    _handler_lock.Unlock();
}

void LocalApi::RemoveApiHandler(const rt::String_Ref& module)
{
    _handler_lock.Lock();
    _handlers.erase(std::string(module.Begin(), module.GetLength()));
    _handler_lock.Unlock();
}

void LocalApi::_OnApiInvoke(LocalApiResponder* responder, const rt::String_Ref& arguments)
{
    rt::String_Ref module, action;
    if(!SplitRequestName(responder->GetRequestName(), module, action))
        return responder->SendError(1);
    _handler_lock.LockShared();
    auto found = _handlers.find(std::string(module.Begin(), module.GetLength()));
    AsyncApiHandler* handler = found == _handlers.end() ? nullptr : found->second;
    // The lock is dropped before the call, so a handler may itself add or remove handlers without
    // blocking on this table.
    _handler_lock.UnlockShared();
    if(!handler)
        return responder->SendError(2, responder->GetRequestName());
    if(!handler->OnApiInvoke(action, arguments, responder))
        responder->SendError(3, responder->GetRequestName());
}

void LocalApi::SetReplySink(ReplySink sink)
{
    os::CriticalSection::Holder hold(_sink_lock);
    _reply_sink = std::move(sink);
}

void LocalApi::_DeliverReply(const rt::String_Ref& reply)
{
    ReplySink sink;
    {
        os::CriticalSection::Holder hold(_sink_lock);
        // The sink is copied and called outside the lock, so it may call SetReplySink itself. A
        // reply already on its way can still reach the previous sink.
        sink = _reply_sink;
    }
    if(sink)
        sink(reply);
}

void LocalApi::OnTick(uint32_t tick)
{
    constexpr uint32_t POLL_EVERY = 10, POLL_AT = 5;
    // Repeats are checked on every tick because their interval is counted in ticks; parked
    // requests take only one tick in ten.
    _RepeatIfDue(tick);
    if(tick % POLL_EVERY == POLL_AT)
        _PollParked();
}
} // namespace jxq
