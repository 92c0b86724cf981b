/*
 * Builds a hand-made call signal in one byte block: the osn_message header with the serialized
 * complex content in place at its end. The constructor fills the block, and the address-of
 * operator hands it out in the form OnMessage takes. That pointer leads into the Signal's own
 * memory, so for a temporary it holds until the end of the full expression.
 */
#pragma once
// A call signal as the disassembler hands it over: the signalling JSON and the description (packed
// unless told otherwise) in a complex content.
#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/smart_content.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace calls_testing
{
class Signal
{
public:
    Signal(osn_contact sender, int64_t time, uint16_t action, uint64_t sid, const std::string& sdp = "",
           bool pack = true, const char* text = nullptr)
    {
        const std::string json =
            text ? text : "{\"action\":" + std::to_string(action) + ",\"sid\":" + std::to_string(sid) + "}";
        std::vector<uint8_t> packed;
        if(pack && !sdp.empty())
            EXPECT_TRUE(osn::lzma::encode_with_length(sdp, packed));
        else
            packed.assign(sdp.begin(), sdp.end());
        const osn::SmartContent content(osn_cstr{uint32_t(json.size()), json.data()},
                                        osn_cdata{uint32_t(packed.size()), packed.data()});
        // Sized from the offset of content, since the content's length varies; resize zeroes the
        // new bytes, so header fields not set below read as zero.
        _block.resize(offsetof(osn_message, content) + content.GetSize());
        auto* m = reinterpret_cast<osn_message*>(_block.data());
        m->sender = sender, m->timestamp = time, m->msg_crc = 0, m->app = osn::WebrtcApp::SCENARIO;
        m->action = action, m->greeting = nullptr, m->offloads = nullptr;
        std::memcpy(&m->content, &content.Get(), content.GetSize());
    }
    const osn_message* operator&() const { return reinterpret_cast<const osn_message*>(_block.data()); }

private:
    std::vector<uint8_t> _block;
};

} // namespace calls_testing
