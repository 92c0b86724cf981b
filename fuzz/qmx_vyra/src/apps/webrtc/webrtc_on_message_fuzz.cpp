// Call signalling fed arbitrary signals and commands. The input is a run of records: a head byte,
// then for a signal a time byte, a text length byte, a data length byte, the signalling text and
// the data. Head bit 7 makes the record a command of the pages instead (bits 0 to 2: offer, answer,
// reject, start, close, clean, either description), with no further bytes; otherwise bit 0 says
// who sent it (the user's own device, else the peer), bits 1 to 3 the action. The state stays
// one of the seven whatever comes, and a clean that succeeds leaves it idle.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"
#include "qmx_vyra/src/base/smart_content.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"

#include <cstring>
#include <vector>

namespace
{
constexpr int64_t NOW = 1'700'000'000'000;
const uint16_t ACTIONS[] = {osne_webrtc_offer,  osne_webrtc_offer_video, osne_webrtc_online,
                            osne_webrtc_reject, osne_webrtc_answer,      osne_webrtc_candidate,
                            osne_webrtc_close,  osne_webrtc_fail};
const char AUDIO[] = "v=0\nm=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n";

struct World
{
    chats_testing::FakeAppNode node;
    osn_contact peer;
    World() : peer(osn_contact(node.AddPerson(2)->Handle)) { node.social.network_time = NOW; }
};

void Command(osn::WebrtcApp& app, osn_contact peer, uint8_t which)
{
    const osn_cstr sdp{uint32_t(sizeof(AUDIO) - 1), AUDIO};
    switch(which % 8)
    {
    case 0: (void)app.Offer(peer, sdp, which >> 3); break;
    case 1: (void)app.Answer(peer, sdp); break;
    case 2: (void)app.Reject(peer); break;
    case 3: (void)app.Start(peer); break;
    case 4: (void)app.Close(peer); break;
    case 5:
        if(app.Clean(peer))
            fuzz::Check(app.GetState() == osne_webrtc_idle);
        break;
    default:
    {
        const osn_cstr copy = app.GetSPD(peer, which % 8 - 6);
        osn_free(const_cast<char*>(copy.text));
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world; // the user store and book are kept across inputs
    osn::WebrtcApp app(world.node);
    (void)app.Init();
    size_t at = 0;
    while(at < size)
    {
        const uint8_t head = data[at++];
        if(head & 0x80)
            Command(app, world.peer, head);
        else
        {
            if(size - at < 3)
                break;
            const int64_t time = NOW + (int64_t(int8_t(data[at])) << 10);
            const size_t text_length = data[at + 1], data_length = data[at + 2];
            at += 3;
            const size_t text_size = std::min(text_length, size - at);
            const size_t data_size = std::min(data_length, size - at - text_size);
            const osn::SmartContent content(
                osn_cstr{uint32_t(text_size), reinterpret_cast<const char*>(data + at)},
                osn_cdata{uint32_t(data_size), data + at + text_size});
            at += text_size + data_size;
            std::vector<uint8_t> block(offsetof(osn_message, content) + content.GetSize());
            auto* m = reinterpret_cast<osn_message*>(block.data());
            m->sender = head & 1 ? world.peer : osn::CONTACT_MYSELF;
            m->timestamp = time, m->msg_crc = 0, m->app = osn::WebrtcApp::SCENARIO;
            m->action = ACTIONS[(head >> 1) & 7];
            m->greeting = nullptr, m->offloads = nullptr;
            std::memcpy(&m->content, &content.Get(), content.GetSize());
            (void)app.OnMessage(world.peer, m);
        }
        const int32_t state = app.GetState();
        fuzz::Check(state >= osne_webrtc_idle && state <= osne_webrtc_ended);
    }
    app.Term();
    fuzz::Check(app.GetState() == osne_webrtc_idle);
    return 0;
}
