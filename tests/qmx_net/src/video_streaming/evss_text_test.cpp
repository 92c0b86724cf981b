/*
 * Checks three pieces of the streaming code that need no server: turning SRT subtitles into
 * WebVTT, deciding whether a Host value names the listening server, and mapping video offsets to
 * chunks. The tests share no state. The first two run tables of input and expected result, and the
 * last works through two layouts by hand.
 */
#include "qmx_net/src/video_streaming/evss_host_rule.h"
#include "qmx_net/src/video_streaming/evss_srt_to_vtt.h"
#include "qmx_net/src/video_streaming/evss_video_info.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace
{
TEST(EvssSrtToWebVtt, CueNumbersGoTimesTakeDotsAndStyleEveryLineEnding)
{
    // Commas change to dots in time lines only, so "Hi, there" keeps its own. In the case with
    // lone CRs the first 42 follows a time line and is text, while the second follows a blank line
    // and is dropped as a cue number. Output lines end in LF whatever the input used.
    struct Case
    {
        const char* srt;
        const char* style;
        const char* vtt;
    } cases[] = {
        {"1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n", "",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nHello\n\n00:00:03.000 --> 00:00:04.000\nBye\n"},
        {"1\r\n00:00:01,000 --> 00:00:02,000\r\nHi, there\r\n", "align:start",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 align:start\nHi, there\n"},
        {"1\r00:00:01,000 --> 00:00:02,000\r42\r\r42\rx\r", "",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n42\n\nx\n"},
        {"", "", "WEBVTT\n\n"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(jxq::EvssSrtToWebVtt(c.srt, c.style), c.vtt) << c.srt;
}

TEST(EvssHostRule, OnlyTheListeningAddressAndPortAndLocalhostOnLoopbackNameTheServer)
{
    inet::InetAddr loopback;
    // INADDR_LOOPBACK is in host byte order and the field in network order, hence htonl; inet_pton
    // below already writes network order.
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.SetPort(8080);
    inet::InetAddr second;
    inet_pton(AF_INET, "127.0.0.2", &second.sin_addr);
    second.SetPort(8080);
    struct Case
    {
        const char* host;
        const inet::InetAddr& bound;
        bool on_loopback;
        bool names;
    } cases[] = {
        {"127.0.0.1:8080", loopback, true, true},   {"localhost:8080", loopback, true, true},
        {"LocalHost:8080", loopback, true, true},   {"127.0.0.1:8081", loopback, true, false},
        {"127.0.0.1", loopback, true, false},       {"evil.example:8080", loopback, true, false},
        {"127.0.0.2:8080", second, false, true},    {"localhost:8080", second, false, false},
        {"127.0.0.1:8080", second, false, false},   {"127.0.0.1:", loopback, true, false},
        {"127.0.0.1:80800", loopback, true, false}, {"", loopback, true, true},
    };
    for(const Case& c : cases)
        EXPECT_EQ(jxq::EvssHostNamesServer(c.host, c.bound, c.on_loopback), c.names) << c.host;
}

TEST(EvssVideoInfo, TheLayoutCountsChunksAndLocatesOffsetsAtTheEnds)
{
    jxq::VideoInfo even;
    even.first_chunk_size = 10, even.chunk_size = 10, even.total_size = 100;
    EXPECT_EQ(even.LayoutCount(), 10u);
    jxq::VideoInfo odd;
    // 5 + 9 * 10 = 95 leaves 5 bytes for one more chunk, so there are 11, with a short one at each
    // end.
    odd.first_chunk_size = 5, odd.chunk_size = 10, odd.total_size = 100;
    ASSERT_EQ(odd.LayoutCount(), 11u);
    odd.chunks.resize(11);
    EXPECT_EQ(odd.ChunkSize(0), 5u);
    EXPECT_EQ(odd.ChunkSize(1), 10u);
    EXPECT_EQ(odd.ChunkSize(10), 5u);
    // Left unset: the ASSERT on each Locate ends the test before a failed call's values could be
    // read.
    uint64_t index, in_chunk;
    // 99 - 5 = 94, which is 9 whole chunks and 4 bytes after chunk 0, so index 10 and offset 4.
    ASSERT_TRUE(odd.Locate(99, index, in_chunk));
    EXPECT_EQ(index, 10u);
    EXPECT_EQ(in_chunk, 4u); // the last chunk's size - 1
    ASSERT_TRUE(odd.Locate(4, index, in_chunk));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(odd.Locate(5, index, in_chunk));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(in_chunk, 0u);
    // The total size is the first offset outside the video.
    EXPECT_FALSE(odd.Locate(100, index, in_chunk));
}
} // namespace
