#pragma once
// osn::WebrtcApp: call signalling. The pages' WebRTC stack places, answers, rejects, starts,
// closes and cleans a call; the signals travel to the peer as relay messages of application id 4
// (a complex content: the signalling JSON, and the packed session description), and come back
// through the node's dispatch to OnMessage. The relay delivers the user's own messages back to
// every device of the user with sender 0, and the state machine runs on that echo: the caller's own
// offer coming back makes it calling, the answering device's own answer makes it answered, and
// the user's other devices learn the call is taken elsewhere. When a call is cleaned, its record
// goes into the chat with the peer.
//
// A signal more than 60000 ms from the network time, or whose time was seen already (from anyone),
// is dropped; an unpacked description is at most 256 KiB. Replies made on the receive path
// (online, a busy reject, fail) are sent from one-shot threads, never from the receive path.
//
// Threads: signals on the node's receive threads, commands on the web API's; the session lock
// guards the session, the seen times and the state changes. GetState reads without it.
// On failure: a dropped signal answers false and leaves the state alone; a failed send false.
#include "Nubo/core/os/critical_section.h"
#include "qmx_vyra/src/apps/webrtc/webrtc_session.h"
#include "qmx_vyra/src/base/message_records.h"

#include <simple/json.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The C interface's signal actions: the relay message's action and the JSON's "action".
enum osn_webrtc_action : uint16_t
{
    osne_webrtc_offer = 0x5001,
    osne_webrtc_offer_video = 0x5101,
    osne_webrtc_online = 0x5002,
    osne_webrtc_reject = 0x5003,
    osne_webrtc_answer = 0x5004,
    osne_webrtc_candidate = 0x5005,
    osne_webrtc_close = 0x5006,
    osne_webrtc_fail = 0x5007,
};

namespace osn
{
class AppNode;

// One signal, received or to send.
struct webrtc_context
{
    osn_contact contact = -1;
    const osn_message* message = nullptr; // null for an outgoing signal
    uint64_t sid = 0;
    std::string sdp;
    simple::json json;
    int32_t countdown = 0;
};

enum webrtc_msg_result : int
{
    webrtc_result_reply_fail_pass = -2,
    webrtc_result_reply_fail = -1,
    webrtc_result_ignored = 1,
    webrtc_result_handled = 2,
};

class WebrtcApp
{
public:
    static constexpr int64_t MAX_TIME_DIFFERENCE = 60000;
    static constexpr size_t SEEN_LIMIT = 100000;
    static constexpr size_t MAX_SDP_LENGTH = 256 * 1024;
    static constexpr uint16_t CALL_RECORD_ACTION = 0x2010;
    static constexpr osn_scenario SCENARIO = 4;

    explicit WebrtcApp(AppNode& node);
    WebrtcApp(const WebrtcApp&) = delete;
    WebrtcApp& operator=(const WebrtcApp&) = delete;

    bool Init();
    void Term();

    // The node's handler of application id 4: true when the pages are to see the message.
    bool OnMessage(osn_contact contact, const osn_message* message);
    bool Offer(osn_contact contact, osn_cstr sdp, int32_t countdown);
    bool Answer(osn_contact contact, osn_cstr sdp);
    bool Reject(osn_contact contact);
    bool Start(osn_contact contact);
    bool Close(osn_contact contact);
    bool Clean(osn_contact contact);
    // A copy of the offer (0) or answer (1) description for the caller (osn_free); empty otherwise.
    osn_cstr GetSPD(osn_contact contact, int which);
    osn_webrtc_state GetState() const { return osn_webrtc_state(_state.load()); }

    // The session id, then the packed description.
    static bool EncodeSPD(uint64_t sid, osn_cstr text, std::vector<uint8_t>& out);
    static bool DecodeSPD(const uint8_t* data, size_t size, uint64_t& sid, std::string& out);

private:
    using Handler = webrtc_msg_result (WebrtcApp::*)(webrtc_context&);

    AppNode& _node;
    webrtc_session _session;
    bool _ready = false;
    std::atomic<int32_t> _state{osne_webrtc_idle}; // the session's state, for readers without the lock
    os::CriticalSection _lock;
    std::map<uint16_t, Handler> _handlers;
    std::map<uint64_t, int64_t> _ended; // sid, and the wall-clock time it was recorded
    std::set<int64_t> _seen;            // message times

    bool IsValidCallee(osn_contact contact);
    bool IsCurrentSession(const webrtc_context& context);
    bool IsCurrentAcceptable(const webrtc_context& context, uint16_t action);
    void SetState(osn_webrtc_state state);
    void SetContactSid(osn_contact contact, uint64_t sid);
    void ResetSession();
    bool SendActionMessage(const webrtc_context& context, uint16_t action, const simple::json* ext_info,
                           const void* data, size_t size, int32_t countdown);
    bool Reject(const webrtc_context& context, bool busy);
    void LocalAppMessage(osn_scenario app, osn_contact chat, osn_contact sender, uint16_t action,
                         const simple::json& json, int32_t countdown);
    // Keeps the offer's sid so no later signal reopens it.
    void _RecordEnded(uint64_t sid);
    bool _Filtered(osn_cstr sdp, rt::String& used, std::vector<uint8_t>& packed, const char* log);
    void _ReplyLater(const webrtc_context& context, uint16_t action, bool busy_reject);
    webrtc_context _SessionContext() const;
    bool _Unwrap(const osn_message& message, webrtc_context& context, std::string& data, bool& has_data);

    webrtc_msg_result _OnOffer(webrtc_context& context);
    webrtc_msg_result _OnOnline(webrtc_context& context);
    webrtc_msg_result _OnReject(webrtc_context& context);
    webrtc_msg_result _OnAnswer(webrtc_context& context);
    webrtc_msg_result _OnCandidate(webrtc_context& context);
    webrtc_msg_result _OnClose(webrtc_context& context);
};
} // namespace osn
