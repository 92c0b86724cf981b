#pragma once
// osn::webrtc_session: the one call of the signed-in user: its state, session id, peer, whether
// the user placed it, whether another of the user's devices answered it, when the media ran (wall
// clock), the offer's countdown and the two session descriptions with the call's result.
//
// Threads: none inside; the call-signalling app's lock guards it.
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/nodes/lib_api_contact.h"

#include <cstdint>

enum osn_webrtc_state : int32_t
{
    osne_webrtc_idle = 1,
    osne_webrtc_calling = 2,      // the user's own offer came back from the relay
    osne_webrtc_ringing = 3,      // an offer from the peer arrived
    osne_webrtc_peer_ringing = 4, // the peer's device answered online to the user's offer
    osne_webrtc_answered = 5,
    osne_webrtc_talking = 6, // the page reported the media connection up
    osne_webrtc_ended = 7,   // a close or a reject arrived
};

namespace osn
{
struct webrtc_session
{
    osn_webrtc_state state = osne_webrtc_idle;
    uint64_t sid = 0;         // 0: none
    osn_contact contact = -1; // -1: none
    uint8_t own_call = 0;     // opened by the user's own offer
    uint8_t answered_elsewhere = 0;
    int64_t start_time = 0; // wall-clock milliseconds; 0 not set
    int64_t end_time = 0;
    int32_t countdown = 0;
    rt::String offer_sdp;
    rt::String answer_sdp;
    rt::String result;

    // Back to idle with no session; the texts keep their memory.
    void clean();
};
} // namespace osn
