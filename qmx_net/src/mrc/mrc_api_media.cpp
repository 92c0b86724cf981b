// The relay's local-API media actions: the state of an offloaded blob, followed while it loads,
// and the plain media, now or once it arrives.
#include "Nubo/core/rt/json_writer.h"
#include "Nubo/core/rt/mem_alloc.h"
#include "qmx_net/src/api/api_text.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/gdp/gdp_data.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_api_args.h"
#include "qmx_net/src/mrc/mrc_api_errors.h"
#include "qmx_net/src/mrc/mrc_media_core.h"

#include <string>

namespace jxq
{
namespace
{
using namespace MrcApiArgs;
using api_text::Unquoted;
// Availability runs up to HELD in thousandths; NO_DOWNLOAD is passed on to the client as a
// progress of -1.
constexpr int HELD = 1000, NO_DOWNLOAD = -1;
// The first is used when the media is wanted at once, the second when the request waits, unless it
// brings its own "priority".
constexpr uint8_t LOAD_NOW_PRIORITY = 95, AWAIT_PRIORITY = 85;

rt::String_Ref Ref(const std::string& text) { return rt::String_Ref(text.data(), text.size()); }
std::string Of(const rt::String_Ref& text) { return api_text::Text(text); }

// What a media state reply says of one blob.
struct MediaState
{
    HashValue Hash;
    uint8_t ContentType;
    uint32_t PlainSize;

    // Writes one state reply; ending tells the responder whether it stands alone or belongs to a
    // followed series.
    void Reply(LocalApiResponder* responder, int availability, LocalApiResponderEnding ending) const
    {
        rt::Json value;
        value.Object();
        value.AppendKeyWithString("hash", Ref(Base64(Hash)));
        value.AppendKey("content_type", int(ContentType));
        value.AppendKey("size", (long long)PlainSize);
        value.AppendKey("availability", availability == HELD);
        // Thousandths become whole percent, rounded down: 537 gives 53 and HELD gives 100. Without
        // the special case, -1 / 10 would be 0 and look like a download that has just begun.
        value.AppendKey("progress", availability == NO_DOWNLOAD ? -1 : availability / 10);
        responder->SendJsonReturnBegin().Text() += value;
        responder->SendJsonReturnEnd(ending);
    }
};

// Both ends are excluded: 0 and the negative values count as not loading, HELD as done. This
// decides whether a state is followed at all and when the following stops.
bool Loading(int availability) { return availability > 0 && availability < HELD; }
} // namespace

// Called by _ApiInvokeMsg for the actions it does not know itself, so these requests carry the
// "msg." prefix too. "get_media_raw" is known here but gets an error as its reply.
bool MessageRelayCore::_ApiInvokeMedia(const rt::String_Ref& action, const rt::String_Ref& arguments,
                                       LocalApiResponder* responder)
{
    if(action == "get_media_state" || action == "track_media_state")
        _ApiMediaState(action == "track_media_state", arguments, responder);
    else if(action == "get_media")
        _ApiGetMedia(arguments, responder);
    else if(action == "get_media_raw")
        responder->SendError(MRC_API_ERR_ASYNC_CONNECTION);
    else
        return false;
    return true;
}

void MessageRelayCore::_ApiMediaState(bool track, const rt::String_Ref& arguments,
                                      LocalApiResponder* responder)
{
    MrcMediaRelayCore* media = GetMediaCore();
    if(!media)
        return responder->SendError(MRC_API_ERR_NO_MEDIA_STORE);
    // The whole argument is the hash in Base64, with or without quotes, and not a JSON object.
    const std::string text = Unquoted(Of(arguments));
    MediaState state;
    if(!ReadBase64Hash(text, state.Hash))
        return responder->SendError(MRC_API_ERR_BAD_BASE64_32, Ref(text));
    MrcMediaOffloadItem item;
    // The offload record must be present, since the content type and sizes of the reply come from
    // it and not from the blob.
    if(!media->IsReady() || !media->LoadMediaOffloaded(state.Hash, item))
        return responder->SendError(MRC_API_ERR_NO_MEDIA, Ref(text));
    if(item.data_hash.IsZero())
        return responder->SendError(MRC_API_ERR_MEDIA_FORBIDDEN, Ref(text));
    state.ContentType = item.offload.content_type;
    // Clients are told the size without padding: a record of 1040 bytes with 16 of padding gives
    // 1024.
    state.PlainSize = item.offload.size - item.offload.padding;
    const int availability = media->GetAvailability(state.Hash);
    // A blob that is not loading has nothing to follow, so even a tracking request then gets one
    // single reply.
    if(!track || !Loading(availability))
        return state.Reply(responder, availability, LARE_SINGLE);
    // Followed on the local API's polls until it is held or has stopped loading; as the relay's
    // series do, every part says "fin": true and the last "fin": false.
    responder->YieldPolling(
        [this, state](LocalApiResponder* polled)
        {
            // The media core is fetched again at each poll, as it may be gone by then; -2 does not
            // count as loading, so the series then ends. The state is captured by value because
            // this function has long returned.
            MrcMediaRelayCore* now = GetMediaCore();
            const int a = now ? now->GetAvailability(state.Hash) : -2;
            state.Reply(polled, a, Loading(a) ? LARE_FINAL : LARE_CONTINUE);
            return Loading(a);
        });
}

// Takes either a bare Base64 hash, answered at once, or an object with "hash", "await" and
// "priority". The object form reads its hash with ReadKey and so accepts the other text forms as
// well.
void MessageRelayCore::_ApiGetMedia(const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    MrcMediaRelayCore* media = GetMediaCore();
    if(!media)
        return responder->SendError(MRC_API_ERR_NO_MEDIA_STORE);
    std::string text = Of(arguments);
    size_t first = 0;
    // Leading blanks go first so that the test for "{" sees the first real character. The cast
    // keeps bytes above 127 from comparing as negative and being dropped.
    while(first < text.size() && uint8_t(text[first]) <= ' ')
        first++;
    text.erase(0, first);
    HashValue hash;
    uint32_t await_ms = 0;
    uint8_t priority = AWAIT_PRIORITY;
    if(!text.empty() && text[0] == '{')
    {
        const rt::JsonObject args = ObjectOf(Ref(text));
        if(!ReadKey(Text(args, "hash"), hash))
            return responder->SendError(MRC_API_ERR_NOT_SPECIFIED, "hash");
        await_ms = Number<uint32_t>(args, "await", 0);
        priority = Number<uint8_t>(args, "priority", AWAIT_PRIORITY);
    }
    else if(!ReadBase64Hash(Unquoted(text), hash))
        return responder->SendError(MRC_API_ERR_BAD_BASE64_32, Ref(Unquoted(text)));
    if(await_ms > 0)
    {
        GdpAsyncDataFetch fetch;
        // The request has to be yielded before Load, which is handed the fetch that this call
        // prepares.
        responder->YieldGdpDataLoading(await_ms, false, fetch);
        const GdpData now = media->Load(hash, &fetch, priority); // the fetch has replied if it is here
        // Load hands over a buffer of its own even though the fetch does the replying, so it is
        // released here and not sent a second time.
        rt::_details::Free8AL(now.Data);
        return;
    }
    // Without a fetch nothing waits: either the data is here now or the client gets an error. A
    // "priority" given without "await" has no effect.
    const GdpData plain = media->Load(hash, nullptr, LOAD_NOW_PRIORITY);
    if(!plain.Data)
        return responder->SendError(MRC_API_ERR_NO_MEDIA, Ref(Base64(hash)));
    rt::Json value;
    value.Binary(plain.Data, plain.Length);
    // The bytes have been written into value by now; releasing the buffer any earlier would leave
    // Binary reading freed memory.
    rt::_details::Free8AL(plain.Data);
    responder->SendJsonReturnBegin().Text() += value;
    responder->SendJsonReturnEnd();
}
} // namespace jxq
