/*
 * Checks the cloud's JSON answer and turns its Base64 strings into relay messages, handed to the
 * caller's deliver in the order of the answer. HandOn walks the elements and stops at the first
 * malformed one; _HandOnElement separates a wrong form, which fails the whole answer, from bad
 * content, which is only skipped.
 */
#include "qmx_net/src/mrc/mrc_cloud_batch.h"

#include "Nubo/core/os/codec/encoding.h"
#include "qmx_net/src/mrc/mrc_message.h"
#include "qmx_net/src/net_log.h"
#include "simple/json.h"

#include <string>

namespace jxq
{
namespace
{
constexpr size_t MESSAGE_TEXT_MAX = 8192; // Base64 of the largest message, and some

// One element; false when its form is wrong.
bool _HandOnElement(const nlohmann::json& element, const MrcCloudBatch::Deliver& deliver)
{
    if(!element.is_object())
        return false;
    const auto swarm_text = element.find("swarm"), data = element.find("data");
    if(swarm_text == element.end() || data == element.end() || !swarm_text->is_string() || !data->is_array())
        return false;
    // The items are all checked before the first is delivered, so a malformed element hands on
    // none of its own messages.
    for(const nlohmann::json& item : *data)
        if(!item.is_string())
            return false;
    const std::string& text = swarm_text->get_ref<const std::string&>();
    DhtAddress swarm;
    if(!swarm.FromString(rt::String_Ref(text.data(), text.size())))
        return true;
    for(const nlohmann::json& item : *data)
    {
        const std::string& encoded = item.get_ref<const std::string&>();
        if(encoded.size() > MESSAGE_TEXT_MAX)
            continue;
        // The length goes in as the buffer's capacity and comes back as the decoded size, to which
        // the string is then cut.
        std::string bytes(os::Base64DecodeLength(encoded.data(), encoded.size()) + 3, '\0');
        uint64_t length = bytes.size();
        if(!os::Base64Decode(bytes.data(), &length, encoded.data(), encoded.size()))
            continue;
        bytes.resize(length);
        const auto* message = reinterpret_cast<const MrcMessage*>(bytes.data());
        // The header length is tested first, so IsValidSize is asked only about bytes that hold a
        // whole header.
        if(length < MrcMessage::HEADER_SIZE || !message->IsValidSize(int(length)))
            continue;
        deliver(swarm, bytes);
    }
    return true;
}
} // namespace

bool MrcCloudBatch::HandOn(std::string_view answer, const Deliver& deliver)
{
    simple::json parsed;
    if(!parsed.parse(answer) || !parsed.is_array())
        return false;
    for(const nlohmann::json& element : parsed)
        if(!_HandOnElement(element, deliver))
        {
            JXQ_LOG(os::LOG_CONSOLE | os::LOG_ERROR, "Catch Exception!");
            return false;
        }
    return true;
}
} // namespace jxq
