// One local-API request from any bytes: the first line is the request name, the second the inc
// token, the rest the arguments, sent to a core whose "core" and "swarm" modules answer it. Every
// request gets exactly one reply, a well-formed JSON object, or is parked.
#include "Nubo/core/rt/json_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/api/local_api.h"

#include <string>
#include <vector>

namespace
{
struct Node : fuzz::OneCore
{
    std::vector<std::string> replies;

    Node() : fuzz::OneCore(jxq::NETSVC_API)
    {
        core.GetLocalApi()->SetApiHandler("swarm", &core);
        core.GetLocalApi()->SetReplySink([this](const rt::String_Ref& r)
                                         { replies.emplace_back(r.Begin(), r.GetLength()); });
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Node node;
    rt::String_Ref rest = fuzz::Text(data, size);
    rt::String_Ref name = fuzz::NextLine(rest), inc = fuzz::NextLine(rest);
    jxq::LocalApi& api = *node.core.GetLocalApi();
    node.replies.clear();
    size_t parked = api.GetParkedCount();
    jxq::LocalApiResponder responder(&api, {inc, name});
    api._OnApiInvoke(&responder, rest);
    if(node.replies.empty()) // "core.time" answers on later polls
        return fuzz::Check(api.GetParkedCount() == parked + 1), 0;
    fuzz::Check(node.replies.size() == 1);
    fuzz::Check(rt::JsonObject::ValidateObject(rt::String_Ref(node.replies[0])));
    return 0;
}
