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

rt::String_Ref NextLine(rt::String_Ref& rest)
{
    for(uint64_t i = 0; i < rest.GetLength(); i++)
        if(rest[i] == '\n')
        {
            rt::String_Ref line = rest.SubStr(0, i);
            rest = rest.SubStr(i + 1);
            return line;
        }
    rt::String_Ref line = rest;
    rest = {};
    return line;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Node node;
    rt::String_Ref rest = fuzz::Text(data, size);
    rt::String_Ref name = NextLine(rest), inc = NextLine(rest);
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
