// One "social" or "msg" request of the relay's local API from any bytes: the first line is the
// request name, the second the inc token, the rest the arguments, sent to a relay core with a
// signed-in user who has one contact. Every reply is a well-formed JSON object, and a request
// without a reply is parked (media state tracking) or waits on a media load.
#include "Nubo/core/rt/json_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_net/quiet_fabric.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/storage/in_memory_storage_factory.h"

#include <string>
#include <vector>

namespace
{
struct Node : fuzz::OneCore
{
    jxq::itfc::StorageFactory* factory = jxq::AllocateMemoryStorageFactory();
    std::vector<std::string> replies;

    Node() : fuzz::OneCore(jxq::NETSVC_SMB | jxq::NETSVC_GDP | jxq::NETSVC_MRC | jxq::NETSVC_API)
    {
        core.GetMessageRelay()->Init(Join('S', "s"), factory, false);
        core.GetLocalApi()->SetReplySink([this](const rt::String_Ref& r)
                                         { replies.emplace_back(r.Begin(), r.GetLength()); });
        Invoke("social.signin", R"({"seed":")" + std::string(54, 'a') + R"(00","profile":{"name":"N"}})");
        Invoke("social.add_user", R"({"pk":")" + std::string(52, 'b') + R"(","name":"B"})");
    }
    void Invoke(const std::string& name, const std::string& arguments)
    {
        jxq::LocalApiResponder responder(core.GetLocalApi(), {rt::String_Ref(), rt::String_Ref(name)});
        core.GetLocalApi()->_OnApiInvoke(&responder, rt::String_Ref(arguments));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Node node;
    if(size > 8192)
        return 0;
    rt::String_Ref rest = fuzz::Text(data, size);
    rt::String_Ref name = fuzz::NextLine(rest), inc = fuzz::NextLine(rest);
    if(!name.StartsWith("social.") && !name.StartsWith("msg."))
        return 0;
    jxq::LocalApi& api = *node.core.GetLocalApi();
    node.replies.clear();
    const size_t parked = api.GetParkedCount();
    jxq::LocalApiResponder responder(&api, {inc, name});
    api._OnApiInvoke(&responder, rest);
    if(node.replies.empty())
        return fuzz::Check(api.GetParkedCount() == parked + 1 || name == "msg.get_media"), 0;
    for(const std::string& reply : node.replies)
        fuzz::Check(rt::JsonObject::ValidateObject(rt::String_Ref(reply)));
    return 0;
}
