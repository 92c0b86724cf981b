/*
 * Puts a call session back to its idle defaults field by field, ready for the next call.
 */
#include "qmx_vyra/src/apps/webrtc/webrtc_session.h"

namespace osn
{
void webrtc_session::clean()
{
    state = osne_webrtc_idle;
    sid = 0;
    contact = -1;
    own_call = answered_elsewhere = 0;
    start_time = end_time = 0;
    countdown = 0;
    offer_sdp.SetLength(0);
    answer_sdp.SetLength(0);
    result.SetLength(0);
}
} // namespace osn
