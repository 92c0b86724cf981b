/*
 * Checks that cleaning a used call session puts its fields back to their idle values but keeps the
 * offer text's buffer for the next call.
 */
#include "qmx_vyra/src/apps/webrtc/webrtc_session.h"

#include <gtest/gtest.h>

TEST(WebrtcSession, CleanReturnsToIdleAndKeepsTheTextsMemory)
{
    osn::webrtc_session s;
    // Filled with values unlike the idle ones, so a field that clean forgets shows up below; the
    // idle contact is -1, not 0.
    s.state = osne_webrtc_talking, s.sid = 99, s.contact = 20, s.own_call = 1, s.answered_elsewhere = 1;
    s.start_time = 5, s.end_time = 6, s.countdown = 7;
    s.offer_sdp = "v=0 offer";
    s.answer_sdp = "v=0 answer";
    s.result = "busy";
    const char* offer_memory = s.offer_sdp.Begin();
    s.clean();
    EXPECT_EQ(s.state, osne_webrtc_idle);
    EXPECT_EQ(s.sid, 0u);
    EXPECT_EQ(s.contact, -1);
    EXPECT_EQ(s.own_call + s.answered_elsewhere, 0);
    EXPECT_EQ(s.start_time + s.end_time + s.countdown, 0);
    EXPECT_TRUE(s.offer_sdp.IsEmpty() && s.answer_sdp.IsEmpty() && s.result.IsEmpty());
    EXPECT_EQ(s.offer_sdp.Begin(), offer_memory);
}
