/*
 * Turns the outcome of one request into a JSON reply and hands it to the local API. Every JSON
 * reply takes the same path: Compose writes the opening of the object into the calling thread's
 * composer, the value or the error is appended, and _Deliver closes the text, passes it on and
 * marks the request answered. The composer is shared by all responders on a thread, so a begun
 * reply has to be ended before another one starts there.
 */
#include "qmx_net/src/api/local_api_responder.h"

#include "Nubo/core/rt/json_escape.h"
#include "qmx_net/src/api/api_errors.h"
#include "qmx_net/src/api/local_api.h"

namespace jxq
{
namespace
{
void AppendQuoted(rt::String& out, const rt::String_Ref& text) { out += rt::JsonEscapeString(text, true); }

// The message with the parameter in place of its first "$"; unchanged without a parameter.
rt::String FillParameter(const rt::String_Ref& message, const rt::String_Ref& parameter)
{
    // Only the first "$" is replaced: "a$b$c" with "X" gives "aXb$c". A message without "$" comes
    // back unchanged and the parameter is lost.
    rt::String text(message);
    if(parameter.IsEmpty())
        return text;
    for(uint64_t i = 0; i < message.GetLength(); i++)
        if(message[i] == '$')
            return rt::String(message.SubStr(0, i)) + parameter + message.SubStr(i + 1);
    return text;
}
} // namespace

LocalApiResponder::Message::~Message() { ScopeReturnEnd(); }

LocalApiResponder::Message& LocalApiResponder::Message::OfThisThread()
{
    // SendJsonReturnBegin and SendJsonReturnEnd each fetch this same object, which is how the end
    // finds the text the caller appended in between.
    thread_local Message composer;
    return composer;
}

void LocalApiResponder::Message::Compose(const rt::String_Ref& rsp, const rt::String_Ref& inc)
{
    // Assigning the text, not appending, drops whatever an unfinished reply left in the composer.
    _ret_open = false;
    _text = "{\"rsp\":";
    AppendQuoted(_text, rsp);
    if(inc.NotEmpty())
    {
        _text += ",\"inc\":";
        AppendQuoted(_text, inc);
    }
}

LocalApiResponder::Message& LocalApiResponder::Message::ScopeReturnBegin()
{
    _text += ",\"ret\":";
    _ret_open = true;
    return *this;
}

void LocalApiResponder::Message::SetSeries(bool series)
{
    _text += series ? ",\"fin\":false" : ",\"fin\":true";
}

void LocalApiResponder::Message::ComposeError(const rt::String_Ref& rsp, const rt::String_Ref& inc,
                                              uint32_t code, const rt::String_Ref& message,
                                              const rt::String_Ref& parameter)
{
    Compose(rsp, inc);
    _text += ",\"err\":";
    _text += rt::String_Ref(std::to_string(code));
    _text += ",\"ret\":";
    // The parameter goes in before the escaping, so quotes inside it are escaped together with the
    // message.
    AppendQuoted(_text, FillParameter(message, parameter));
}

rt::String LocalApiResponder::Message::Finish()
{
    ScopeReturnEnd();
    _text += "}";
    // The text is copied out before the composer is emptied, so the returned reply doesn't depend
    // on the composer any more.
    rt::String reply(_text);
    _text = rt::String_Ref();
    return reply;
}

LocalApiResponder::LocalApiResponder(LocalApi* api, const LocalApiResponderStub& stub)
    : _api(api), _name(stub.Name), _inc(stub.Inc)
{
}

rt::String_Ref LocalApiResponder::GetErrorMessage(uint32_t code) { return _details::LookupApiError(code); }

void LocalApiResponder::SendError(uint32_t code, const rt::String_Ref& parameter)
{
    rt::String_Ref message = GetErrorMessage(code);
    if(message.IsEmpty())
        message = "Unknown error, explaination not available";
    Message& m = Message::OfThisThread();
    m.ComposeError(_name, _inc, code, message, parameter);
    _Deliver(m);
}

void LocalApiResponder::_MarkAnswered()
{
    if(_open)
        _answered = true;
}

void LocalApiResponder::SendResponse(const rt::String_Ref&, uint32_t) { _MarkAnswered(); }

void LocalApiResponder::SendRawResponse(const void*, uint32_t) { _MarkAnswered(); }

void LocalApiResponder::SendVoid()
{
    SendJsonReturnBegin().Text() += "null";
    SendJsonReturnEnd();
}

LocalApiResponder::Message& LocalApiResponder::SendJsonReturnBegin()
{
    Message& m = Message::OfThisThread();
    m.Compose(_name, _inc);
    return m.ScopeReturnBegin();
}

void LocalApiResponder::SendJsonReturnEnd(LocalApiResponderEnding ending)
{
    Message& m = Message::OfThisThread();
    m.ScopeReturnEnd();
    // "fin" is added while the object is still open, after the value. LARE_SINGLE adds no "fin" at
    // all.
    if(ending == LARE_FINAL || ending == LARE_CONTINUE)
        m.SetSeries(ending == LARE_CONTINUE);
    _Deliver(m);
}

void LocalApiResponder::_Deliver(Message& message)
{
    rt::String reply = message.Finish();
    // Without an API the reply is dropped, yet the request still counts as answered.
    if(_api)
        _api->_DeliverReply(reply);
    _MarkAnswered();
}

int LocalApiResponder::CreateNewPushTopic() { return _api->AllocatePushTopic(); }

void LocalApiResponder::YieldPolling(LocalApiYieldCallback callback)
{
    _api->_YieldRequestRolling(this, std::move(callback));
}
} // namespace jxq
