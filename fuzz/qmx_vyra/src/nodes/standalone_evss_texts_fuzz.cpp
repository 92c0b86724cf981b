// The standalone video server's texts, without a node: the first line is create's parameters,
// the second a handle for info and destroy. A server that starts (the parameters may name any
// address) is described as JSON and destroyed again; a handle text names no server but a live
// one. Host names are left out: their lookup would leave the machine.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/nodes/lib_api.h"
#include "qmx_vyra/src/nodes/standalone_evss.h"

#include <nlohmann/json.hpp>

#include <string>

namespace
{
std::string Taken(osn_cstr s)
{
    std::string text(s.text ? s.text : "", s.length);
    osn_free(const_cast<char*>(s.text));
    return text;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref rest = fuzz::Text(data, size);
    const rt::String_Ref params = fuzz::NextLine(rest), handle_text = fuzz::NextLine(rest);
    const nlohmann::json json =
        nlohmann::json::parse(params.Begin(), params.Begin() + params.GetLength(), nullptr, false);
    if(json.is_object() && json.contains("addr") && json["addr"].is_string() &&
       json["addr"].get<std::string>().find_first_not_of("0123456789.") != std::string::npos)
        return 0;
    const osn_cstr p = {uint32_t(params.GetLength()), params.Begin()};
    const std::string handle = Taken(standalone_evss_create(&p));
    if(!handle.empty() && handle != "0")
    {
        const osn_cstr h = {uint32_t(handle.size()), handle.data()};
        const std::string info = Taken(standalone_evss_info(&h));
        fuzz::Check(nlohmann::json::parse(info, nullptr, false).is_object());
        fuzz::Check(standalone_evss_destory(&h));
        fuzz::Check(Taken(standalone_evss_info(&h)).empty());
    }
    const osn_cstr other = {uint32_t(handle_text.GetLength()), handle_text.Begin()};
    fuzz::Check(Taken(standalone_evss_info(&other)).empty());
    fuzz::Check(standalone_evss_destory(&other));
    return 0;
}
