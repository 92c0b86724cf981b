// The relay core's pooled messages, unsealed and written as JSON for the local API.
#include "Nubo/core/rt/json_builder.h"
#include "Nubo/core/rt/json_writer.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/local_api_responder.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_api_args.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"

#include <cstring>
#include <string>

namespace jxq
{
namespace
{
constexpr uint8_t UTF8_TEXT = 13;
// A greeting of 66 bytes has no name part. Unsealing accepts sizes of 66 or 69 to 133, so this
// bound separates the two forms.
constexpr uint32_t PROFILE_SIZE_MIN = 67;

rt::String_Ref Bytes(const void* data, uint32_t length)
{
    return rt::String_Ref(static_cast<const char*>(data), length);
}

void AppendKeyText(rt::Json& json, const char* key, const std::string& text)
{
    json.AppendKeyWithString(key, rt::String_Ref(text));
}

void AppendPublicKey(rt::Json& json, const char* key, const PublicKey& pk)
{
    AppendKeyText(json, key, MrcApiArgs::KeyText(pk));
}

void AppendGreeting(rt::Json& json, const MrcAttachmentGreeting& greeting)
{
    rt::Json object;
    object.Object();
    PublicKey sender;
    std::memcpy(sender.Bytes, greeting.PublicKey, sizeof(sender.Bytes));
    AppendPublicKey(object, "sender", sender);
    if(greeting.Size >= PROFILE_SIZE_MIN)
    {
        rt::Json profile;
        profile.Object();
        profile.AppendKeyWithString("name", Bytes(greeting.Name, greeting.GetNameLength()));
        profile.AppendKey("gender", int(greeting.Gender));
        profile.AppendKey("geolocation", int(greeting.Geolocation));
        // The profile is complete before it is appended; the key helper is constructed first and
        // stays in scope until the value has been added.
        rt::Json::_AppendingKeyedValue at(object, "profile");
        object += profile;
    }
    rt::Json::_AppendingKeyedValue at(json, "greeting");
    json += object;
}

// Only the hash of an offload record is written, nothing else from it. The comma goes before every
// item but the first, so a count of 0 gives an empty array.
void AppendMedia(rt::Json& json, const MrcMediaOffload* offloads, uint32_t count)
{
    rt::Json::_AppendingKeyedValue at(json, "media");
    json += "[";
    for(uint32_t i = 0; i < count; i++)
    {
        if(i)
            json += ",";
        json.Binary(offloads[i].gdp_hash.Bytes, HashValue::LEN);
    }
    json += "]";
}
} // namespace

// Needs a message whose Unseal succeeded: the envelope is used without a null test, and the
// recipient comes from the contact that Unseal put into the context.
void MessageRelayCore::_ApiMessageJsonify(const MrcMessageDisassembler& message,
                                          const MrcRecvContext& context, rt::String& out) const
{
    const MrcEnvelope* envelope = message.GetEnvelope();
    MrcContactsRepository* contacts = GetContactsRepository();
    rt::Json json;
    json.Object();
    AppendKeyText(json, "swarm", context.Swarm ? std::string(tos(*context.Swarm).Begin()) : std::string());
    // Written as a string because many JSON readers hold numbers as doubles, which are exact only
    // up to 2^53.
    AppendKeyText(json, "id", std::to_string(context.MessageId));
    json.AppendKey("timestamp", (long long)envelope->Time.GetMs());
    json.AppendKey("app", int(envelope->App));
    json.AppendKey("action", int(envelope->Action));
    // The key is left out when there is no repository, the contact is 0 or no public key is found
    // for it.
    if(const PublicKey* recipient =
           contacts && context.Contact ? contacts->GetPublicKey(context.Contact) : nullptr)
        AppendPublicKey(json, "recipient", *recipient);
    const PublicKey* sender =
        contacts && message.GetPeer() ? contacts->GetPublicKey(message.GetPeer()) : nullptr;
    // Tested before the peer's key, because in a message the user sent the peer is the other
    // party, not the sender. The last branch covers a first contact without a peer, and also a
    // peer whose key cannot be looked up.
    if(message.IsSentByMyself())
        json.AppendKeyWithString("sender", ":myself");
    else if(sender)
        AppendPublicKey(json, "sender", *sender);
    else
        json.AppendKeyWithString("sender", ":anonymous");
    if(message.HasContent())
    {
        const rt::String_Ref content = Bytes(message.GetContentData(), message.GetContentLength());
        // UTF-16 texts were already converted to this type by unsealing, so they take the text
        // branch too. Other types are written in binary form, and content_type lets the reader
        // tell which form it got.
        if(message.GetContentType() == UTF8_TEXT)
            json.AppendKeyWithString("content", content);
        else
            json.AppendKeyWithBinary("content", content);
        json.AppendKey("content_type", int(message.GetContentType()));
    }
    if(const MrcAttachmentGreeting* greeting = message.GetGreeting())
        AppendGreeting(json, *greeting);
    uint32_t media_count = 0;
    if(const MrcMediaOffload* offloads = message.GetMediaOffloads(media_count))
        AppendMedia(json, offloads, media_count);
    out += json;
}

// Common walk behind both GetPooled overloads: it unseals the swarm's pooled messages one by one
// and gives the callback the JSON of those that open. For a swarm that is not found it makes no
// call, and the overloads still write their own ending.
void MessageRelayCore::_ForEachPooled(const DhtAddress* swarm, int64_t from, int64_t to, uint16_t app,
                                      uint16_t action, uint16_t count,
                                      const std::function<void(const rt::String&)>& json)
{
    SwarmRef s = _GetMrcSwarmRelay(swarm);
    if(!s)
        return;
    const DhtAddress* address = &s->GetAddress();
    s->GetPooled(
        [&](const MrcMessage* m)
        {
            // Lives for one message only. Its results point into its own buffers and into the
            // envelope, so the JSON has to be built before this callback returns.
            MrcMessageDisassembler message(*this);
            // The id goes into the JSON; unsealing does not read it.
            MrcRecvContext context(m->GetHashValue(), MrcRecvContext::SOURCE_NEW_SWARM, address);
            // A message that does not open for the user is passed over. The pool is not told,
            // since the callback returns nothing, so fewer objects than the pool handed out can
            // reach the caller.
            if(!message.Unseal(m->GetEnvelope(), context))
                return;
            rt::String text;
            _ApiMessageJsonify(message, context, text);
            json(text);
        },
        from, to, app, action, count);
}

// A text that already ends in "]" gets the messages inside that array; any other is replaced.
void MessageRelayCore::GetPooled(const DhtAddress* swarm, int64_t from, int64_t to, uint16_t app,
                                 uint16_t action, uint16_t count, rt::String& text)
{
    if(text.Last() == ']')
        text.Begin()[text.GetLength() - 1] = ' ';
    else
        text = rt::String_Ref("[ ");
    // Starting from "[ ", two messages a and b leave "[ a,b,", which the step below closes as "[
    // a,b]"; with no message the result is "[ ]".
    _ForEachPooled(swarm, from, to, app, action, count,
                   [&](const rt::String& json)
                   {
                       text += json;
                       text += ",";
                   });
    // The last comma closes the array; with nothing added, the blank stays before the bracket.
    if(text.Last() == ',')
        text.Begin()[text.GetLength() - 1] = ']';
    else
        text += "]";
}

void MessageRelayCore::GetPooled(const DhtAddress* swarm, int64_t from, int64_t to, uint16_t app,
                                 uint16_t action, uint16_t count, LocalApiResponder* responder)
{
    // The relay's series say "fin": true on every part and "fin": false on the closing one.
    _ForEachPooled(swarm, from, to, app, action, count,
                   [&](const rt::String& json)
                   {
                       responder->SendJsonReturnBegin().Text() += json;
                       responder->SendJsonReturnEnd(LARE_FINAL);
                   });
    // Sent even when no message was found or opened, so a client reading the series always gets
    // its closing part.
    responder->SendJsonReturnBegin().Text() += "{}";
    responder->SendJsonReturnEnd(LARE_CONTINUE);
}
} // namespace jxq
