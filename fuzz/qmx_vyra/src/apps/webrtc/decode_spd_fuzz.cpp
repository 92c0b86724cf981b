// A session id and packed call description from a peer. What unpacks is within the bound and
// packs and unpacks again to the same id and text.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint64_t sid = 0;
    std::string text;
    if(!osn::WebrtcApp::DecodeSPD(data, size, sid, text))
        return 0;
    fuzz::Check(text.size() <= osn::WebrtcApp::MAX_SDP_LENGTH);
    std::vector<uint8_t> again;
    fuzz::Check(osn::WebrtcApp::EncodeSPD(sid, osn_cstr{uint32_t(text.size()), text.data()}, again));
    uint64_t sid_again = 0;
    std::string text_again;
    fuzz::Check(osn::WebrtcApp::DecodeSPD(again.data(), again.size(), sid_again, text_again));
    fuzz::Check(sid_again == sid && text_again == text);
    return 0;
}
