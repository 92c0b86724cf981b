#pragma once
// jxq::LocalApiResponder: the reply channel of one local-API request. A handler answers through it
// at once, parks the request to answer on later polls (YieldPolling), or answers when a load
// completes. Every reply is one compact JSON object:
//   {"rsp":name,"inc":token,"ret":value}             success ("inc" only with a token)
//   {"rsp":name,"inc":token,"ret":value,"fin":true}  ending 1 (false for ending 2)
//   {"rsp":name,"inc":token,"err":code,"ret":"message"}
// The name and the token come from the client and are written escaped, so no request can change
// the shape of its reply. The responder refers to the stub's text without copying it; it is cheap
// to copy and owns nothing.
//
//   auto& m = responder->SendJsonReturnBegin();
//   m.Text() += "{\"a\":1}";
//   responder->SendJsonReturnEnd();
//
// Threads: a reply is begun and ended on one thread; each thread composes in its own composer, so
// handlers on different threads reply at once.
// On failure: nothing fails; a finished reply goes to the local API's reply sink when one is set
// and is dropped otherwise.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <functional>

namespace jxq
{
class LocalApi;
class LocalApiResponder;
struct GdpAsyncDataFetch;

struct LocalApiResponderStub
{
    rt::String_Ref Inc;
    rt::String_Ref Name;
};

enum LocalApiResponderEnding : uint32_t
{
    LARE_SINGLE = 0,
    LARE_FINAL = 1,    // "fin": true
    LARE_CONTINUE = 2, // "fin": false
};

// The callback of a parked request, called with a fresh responder on every poll; false ends it.
using LocalApiYieldCallback = std::function<bool(LocalApiResponder*)>;

class LocalApiResponder
{
public:
    // The reply composer of the calling thread.
    class Message
    {
    public:
        ~Message();
        // Starts a reply: {"rsp":…} or {"rsp":…,"inc":…}, left open.
        void Compose(const rt::String_Ref& rsp, const rt::String_Ref& inc);
        // Opens "ret" for exactly one value appended to Text().
        Message& ScopeReturnBegin();
        void ScopeReturnEnd() { _ret_open = false; }
        // "fin": the opposite of series.
        void SetSeries(bool series);
        // A complete error reply.
        void ComposeError(const rt::String_Ref& rsp, const rt::String_Ref& inc, uint32_t code,
                          const rt::String_Ref& message, const rt::String_Ref& parameter);
        // Closes the reply object and hands its text out, leaving the composer empty.
        rt::String Finish();
        rt::String& Text() { return _text; }

        static Message& OfThisThread();

    private:
        rt::String _text;
        bool _ret_open = false;
    };

    LocalApiResponder(LocalApi* api, const LocalApiResponderStub& stub);

    void SendError(uint32_t code, const rt::String_Ref& parameter = {});
    static rt::String_Ref GetErrorMessage(uint32_t code);
    // Replies whose bytes a transport would carry as they are.
    void SendResponse(const rt::String_Ref& text, uint32_t flags);
    void SendRawResponse(const void* data, uint32_t length);
    // "ret": null.
    void SendVoid();
    Message& SendJsonReturnBegin();
    void SendJsonReturnEnd(LocalApiResponderEnding ending = LARE_SINGLE);

    void SubscribePushTopic(int) {}
    int CreateNewPushTopic();
    // Parks the request: the callback answers it on the local API's polls, once a second.
    void YieldPolling(LocalApiYieldCallback callback);
    // Fills the fetch (its wait the load's time-out in ms) so that the load it is given to
    // answers this request when it completes: the bytes as Base64 text (a raw reply when raw is
    // set), or error 123 when nothing came. The fetch must be completed exactly once.
    void YieldGdpDataLoading(uint32_t wait_ms, bool raw, GdpAsyncDataFetch& fetch);

    LocalApi* GetApi() const { return _api; }
    const rt::String_Ref& GetRequestName() const { return _name; }
    const rt::String_Ref& GetIncToken() const { return _inc; }
    bool IsOpen() const { return _open; }
    bool IsAnswered() const { return _answered; }

private:
    LocalApi* _api;
    bool _open = true;
    bool _answered = false;
    rt::String_Ref _name;
    rt::String_Ref _inc;

    void _Deliver(Message& message);
    void _MarkAnswered();
};
} // namespace jxq
