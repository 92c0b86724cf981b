// The deferred reply of a request whose answer is a gossip-data load that completes later.
#include "Nubo/core/rt/json_writer.h"
#include "qmx_net/src/api/local_api_responder.h"
#include "qmx_net/src/gdp/gdp_data.h"

#include <string>

namespace jxq
{
namespace
{
constexpr uint32_t API_ERR_LOAD_TIMEOUT = 123;

// What the reply needs once the load is done: the request's name and token outlive the request.
struct DeferredReply
{
    LocalApi* Api;
    std::string Inc, Name;
    bool Raw;

    static void Complete(void* cookie, const GdpData* data)
    {
        auto* self = static_cast<DeferredReply*>(cookie);
        LocalApiResponder responder(self->Api, {rt::String_Ref(self->Inc), rt::String_Ref(self->Name)});
        if(!data || !data->Data || data->Length == 0)
            responder.SendError(API_ERR_LOAD_TIMEOUT);
        else if(self->Raw)
            responder.SendRawResponse(data->Data, data->Length);
        else
        {
            rt::Json value;
            value.Binary(data->Data, data->Length);
            responder.SendJsonReturnBegin().Text() += value;
            responder.SendJsonReturnEnd();
        }
        delete self;
    }
};
} // namespace

void LocalApiResponder::YieldGdpDataLoading(uint32_t wait_ms, bool raw, GdpAsyncDataFetch& fetch)
{
    auto* reply = new DeferredReply{_api, std::string(_inc.Begin() ? _inc.Begin() : "", _inc.GetLength()),
                                    std::string(_name.Begin() ? _name.Begin() : "", _name.GetLength()), raw};
    fetch.OnData = &DeferredReply::Complete;
    fetch.Cookie = reply;
    fetch.WaitMs = wait_ms;
}
} // namespace jxq
