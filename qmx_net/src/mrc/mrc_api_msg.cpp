// The relay's local-API module "msg": following received messages, reading the pool, and sending
// texts and media offloads to a contact.
#include "Nubo/core/rt/json_writer.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_api_args.h"
#include "qmx_net/src/mrc/mrc_api_errors.h"
#include "qmx_net/src/mrc/mrc_message_assembler.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <cctype>
#include <string>

namespace jxq
{
namespace
{
using namespace MrcApiArgs;
constexpr int64_t SEND_TTL_SECONDS = 172800; // 48 hours
// Longest "content" of a text message in bytes, not characters; _ApiSend refuses more.
constexpr uint32_t CONTENT_SET_MAX = 2047;
// Content type taken when a request names none, for texts and media alike.
constexpr uint8_t UTF8_TEXT = 13;
constexpr uint32_t PACKING_WITH_GREETING = 1;

rt::String_Ref Ref(const std::string& text) { return rt::String_Ref(text.data(), text.size()); }

// Cuts blanks at both ends. The back goes first, so a text of blanks alone is already empty when
// the front is scanned. The casts are needed because isspace is undefined for negative char
// values.
std::string Trimmed(std::string text)
{
    while(!text.empty() && std::isspace(uint8_t(text.back())))
        text.pop_back();
    size_t first = 0;
    while(first < text.size() && std::isspace(uint8_t(text[first])))
        first++;
    return text.substr(first);
}

// A decimal number of 32 bits that uses the whole text.
bool ReadDecimal(const std::string& text, uint32_t& out)
{
    // Ten digits are enough for any 32-bit number and keep the sum far below the limit of
    // uint64_t, so it cannot wrap before the range test at the end.
    if(text.empty() || text.size() > 10)
        return false;
    uint64_t value = 0;
    for(char c : text)
    {
        if(c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    // Written even when the answer is false: 4294967296 leaves 0 here and is refused. Callers must
    // look at the result before using out.
    out = uint32_t(value);
    return value <= UINT32_MAX;
}

// "app" or "action": 1 to 65535.
bool Read16(const rt::JsonObject& args, const char* key, uint16_t& out)
{
    // Read as 64 bits so that the range test sees the value before it is cut: 65537 would become 1
    // in out but is refused. An absent key gives 0 and is refused as well.
    const int64_t value = Number<int64_t>(args, key, 0);
    out = uint16_t(value);
    return value >= 1 && value <= 65535;
}

// The message's swarm and its contact, checked before anything is sealed.
struct Prepared
{
    uint64_t Contact = 0;
    uint16_t App = 0, Action = 0;
    // True while the message goes to the default swarm. Swarm is filled in either case, since the
    // reply names it.
    bool Default = true;
    DhtAddress Swarm = {};
};

// Checks the sender, recipient, application, action and swarm in that order. Each failure sends
// its own error before false is returned, so the caller must just return and not reply again.
bool Prepare(MessageRelayCore& relay, const rt::JsonObject& args, Prepared& out, LocalApiResponder* responder)
{
    MrcContactsRepository* repository = relay.GetContactsRepository();
    if(!repository || !repository->GetMyself())
        return responder->SendError(MRC_API_ERR_NO_USER), false;
    const std::string recipient = Text(args, "recipient");
    PublicKey key;
    if(!ReadKey(recipient, key))
        return responder->SendError(MRC_API_ERR_BAD_BASE64_32, Ref(recipient)), false;
    // A readable key is not enough: the recipient must already be a contact, and 0 means that it
    // is not.
    out.Contact = repository->GetContact(key);
    if(!out.Contact)
        return responder->SendError(MRC_API_ERR_NO_RECIPIENT, Ref(recipient)), false;
    if(!Read16(args, "app", out.App))
        return responder->SendError(MRC_API_ERR_NOT_16_BITS, "app"), false;
    if(!Read16(args, "action", out.Action))
        return responder->SendError(MRC_API_ERR_NOT_16_BITS, "action"), false;
    SwarmBroadcast* smb = relay.GetCore()._GetSwarmBroadcast();
    const std::string swarm = Text(args, "swarm");
    if(!swarm.empty())
    {
        if(!out.Swarm.FromString(Ref(swarm)))
            return responder->SendError(MRC_API_ERR_BAD_DHT_ADDRESS, Ref(swarm)), false;
        // The address must also be one for which the broadcaster has a swarm id. It may be null
        // here, so it is tested first.
        if(!smb || !smb->GetSwarmIdFromAddress(out.Swarm))
            return responder->SendError(MRC_API_ERR_NO_SWARM, Ref(swarm)), false;
        out.Default = false;
        return true;
    }
    if(!smb || !smb->GetDefaultSwarmId())
        return responder->SendError(MRC_API_ERR_NO_DEFAULT_SWARM), false;
    // Kept for the text of the reply; _ApiSend passes a null address for the default swarm and
    // does not use this one to send.
    out.Swarm = relay.GetMainSwarm().GetAddress();
    return true;
}

// Builds the offload record of a "media" request; false with the key that did not parse.
bool ReadOffload(const rt::JsonObject& args, MrcMediaOffload& offload, HashValue& data_hash, const char*& bad)
{
    // Clears the record first, so fields that the request cannot set do not hold leftover bytes.
    offload = {};
    // Set ahead of each parse so that on failure it already names the key at fault. After success
    // it still holds the last name and means nothing.
    bad = "gdp_hash";
    if(!ReadKey(Text(args, "gdp_hash"), offload.gdp_hash))
        return false;
    bad = "data_hash";
    if(!ReadKey(Text(args, "data_hash"), data_hash))
        return false;
    // From here on nothing can fail: only the two hashes are required, and an absent number takes
    // its default.
    offload.size = Number<uint32_t>(args, "size", 0);
    offload.minute_stamp = Number<uint32_t>(args, "minute_stamp", 0);
    offload.DTL = Number<uint16_t>(args, "DTL", 0);
    offload.padding = Number<uint8_t>(args, "padding", 0);
    offload.content_type = Number<uint8_t>(args, "content_type", UTF8_TEXT);
    offload.pow_nonce = Number<uint64_t>(args, "pow_nonce", 0);
    return true;
}
} // namespace

// Actions unknown to this module fall through to the media handler, whose false then becomes the
// answer for the whole "msg." prefix.
bool MessageRelayCore::_ApiInvokeMsg(const rt::String_Ref& action, const rt::String_Ref& arguments,
                                     LocalApiResponder* responder)
{
    if(action == "receive_push")
        _ApiReceivePush(arguments, responder);
    else if(action == "get_pooled")
        _ApiGetPooled(arguments, responder);
    else if(action == "text" || action == "media")
        _ApiSend(action == "media", arguments, responder);
    else
        return _ApiInvokeMedia(action, arguments, responder);
    return true;
}

void MessageRelayCore::_ApiReceivePush(const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    const rt::JsonObject args = ObjectOf(arguments);
    // Starts without flags, which follows every message; each filter given below sets its flag and
    // narrows the match. With both set, both must hold.
    ApiMessagePushSelect wanted;
    const std::string app = Trimmed(Text(args, "app")), recipient = Text(args, "recipient");
    if(!app.empty())
    {
        if(!ReadDecimal(app, wanted.App))
            return responder->SendError(MRC_API_ERR_NOT_16_BITS, "app");
        wanted.Flags |= ApiMessagePushSelect::MATCH_APP;
    }
    if(!recipient.empty())
    {
        if(!ReadKey(recipient, wanted.Recipient))
            return responder->SendError(MRC_API_ERR_BAD_BASE64_32, Ref(recipient));
        wanted.Flags |= ApiMessagePushSelect::MATCH_RECIPIENT;
    }
    LocalApi* api = responder->GetApi();
    // The callback runs only when a new entry is made, so joining an equal selector uses up no
    // further push topic.
    if(!api || !_push_selects.Subscribe(wanted, [api] { return api->AllocatePushTopic(); }))
        return responder->SendError(MRC_API_ERR_INTERNAL);
    responder->SendVoid();
}

void MessageRelayCore::_ApiGetPooled(const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    const rt::JsonObject args = ObjectOf(arguments);
    DhtAddress address;
    // An absent or unreadable "swarm" gives a null pointer to GetPooled instead of an error.
    const bool named = address.FromString(Ref(Text(args, "swarm")));
    const DhtAddress* swarm = named ? &address : nullptr;
    // Without "from" and "to" the range is open: it starts at 0 and ends at the largest 64-bit
    // value.
    const int64_t from = Number<int64_t>(args, "from", 0), to = Number<int64_t>(args, "to", INT64_MAX);
    const uint16_t app = Number<uint16_t>(args, "app", 0), action = Number<uint16_t>(args, "action", 0);
    const uint16_t limit = Number<uint16_t>(args, "limit", 16);
    // Unbundled, GetPooled gets the responder and does the replying itself. Bundled, it fills a
    // string that goes out below as one reply.
    if(!Flag(args, "bundled"))
        return GetPooled(swarm, from, to, app, action, limit, responder);
    rt::String pooled;
    GetPooled(swarm, from, to, app, action, limit, pooled);
    responder->SendJsonReturnBegin().Text() += pooled;
    responder->SendJsonReturnEnd();
}

// Checks the request, assembles and finalizes the message, broadcasts it and then reports its
// swarm, id and time. Everything that can be refused in the arguments is refused before Finalize,
// so no partial message is sent.
void MessageRelayCore::_ApiSend(bool media, const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    const rt::JsonObject args = ObjectOf(arguments);
    Prepared to;
    if(!Prepare(*this, args, to, responder))
        return;
    MrcMessageAssembler assembler(*this);
    if(!assembler.Create(to.Contact, to.App, to.Action, uint64_t(GetTime())))
        return responder->SendError(MRC_API_ERR_INTERNAL);
    const std::string content = Text(args, "content");
    if(media)
    {
        MrcMediaOffload offload;
        HashValue data_hash;
        const char* bad = nullptr;
        if(!ReadOffload(args, offload, data_hash, bad))
            return responder->SendError(MRC_API_ERR_NOT_SPECIFIED, bad);
        assembler.AddMediaOffloaded(offload, data_hash);
    }
    // A content that cannot be set would go without it; the sender hears so instead.
    else if(content.empty() || content.size() > CONTENT_SET_MAX ||
            !assembler.SetContent(Number<uint8_t>(args, "content_type", UTF8_TEXT), content.data(),
                                  uint32_t(content.size())))
        return responder->SendError(MRC_API_ERR_NOT_SPECIFIED, "content");
    // Whether a greeting goes along is read from the envelope type, and this must happen before
    // Finalize, which takes the answer as its flag.
    const bool greeting = assembler.GetEnvelope()->GetType() == PACKING_WITH_GREETING;
    assembler.Finalize(greeting ? uint32_t(MRC_PAYLOAD_GREETING) : 0u);
    // Fetched again after Finalize instead of relying on a pointer from before it. It comes from
    // the assembler, which therefore has to live until the timestamp is read below.
    const MrcEnvelope* envelope = assembler.GetEnvelope();
    const uint64_t id = BroadcastEnvelope(envelope, SEND_TTL_SECONDS, true, to.Default ? nullptr : &to.Swarm);
    // Copied into a string because the temporary that tos returns ends with this statement, while
    // the text is needed for either reply.
    const std::string swarm_text(tos(to.Swarm).Begin());
    if(!id)
        return responder->SendError(MRC_API_ERR_NO_SWARM, Ref(swarm_text));
    rt::Json reply;
    reply.Object();
    reply.AppendKeyWithString("swarm", Ref(swarm_text));
    // Sent as text: JSON readers that keep numbers as doubles lose digits above 2^53, and the id
    // has 64 bits.
    reply.AppendKeyWithString("id", Ref(std::to_string(id)));
    reply.AppendKey("timestamp", (long long)envelope->Time.GetMs());
    responder->SendJsonReturnBegin().Text() += reply;
    responder->SendJsonReturnEnd();
}
} // namespace jxq
