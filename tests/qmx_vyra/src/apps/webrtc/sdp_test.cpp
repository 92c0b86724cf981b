/*
 * Checks two treatments of a call's session description: thinning it to the wanted codecs and
 * candidates, and packing it behind its length. The filter tests send a text through KeepOpusH264
 * and compare the result whole or line by line, along with the answer that says whether there is a
 * result at all. The packing tests encode and decode texts, first with the plain length form and
 * then with the form that puts a session id in front, and feed both decoders bad input. The
 * browser-like offer is the one piece of data they share, and no test depends on another.
 */
#include "qmx_vyra/src/apps/webrtc/sdp.h"

#include "qmx_vyra/src/apps/webrtc/webrtc_app.h"
#include "qmx_vyra/src/base/lzma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string Filter(const std::string& text, bool* answered = nullptr)
{
    // The marker text shows whether a refused filter call left its output alone; an empty start
    // could not be told from an emptied result.
    rt::String out("untouched");
    const bool ok = osn::SDP(rt::String(rt::String_Ref(text.data(), text.size()))).KeepOpusH264(out);
    if(answered)
        *answered = ok;
    return std::string(out.Begin(), size_t(out.GetLength()));
}

// The lines of the text that were dropped, in order.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while(at < text.size())
    {
        // Either CR or LF ends a piece, and empty pieces are skipped, so CRLF and LF texts split
        // alike. In "a\r\nb" the first piece ends at 1, the one at 2 is empty, and "b" starts at
        // 3.
        size_t end = text.find_first_of("\r\n", at);
        if(end == std::string::npos)
            end = text.size();
        if(end > at)
            lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool Has(const std::string& text, const std::string& line)
{
    // The added newline pins the end of the line, so a kept line cannot match as the beginning of
    // a longer one. The start is not pinned.
    return text.find(line + "\n") != std::string::npos;
}

// An audio and video offer as a browser writes it, CRLF line ends: Opus 111 with RED 63 over it,
// G.722 9 and CN 13 to drop; VP8 96 with RTX 97, H.264 102 with RTX 103, and an RTX 104 that names
// H.264 106, which the m= line lists after it.
const std::string OFFER = "v=0\r\n"
                          "o=- 46117 2 IN IP4 127.0.0.1\r\n"
                          "s=-\r\n"
                          "t=0 0\r\n"
                          "a=group:BUNDLE 0 1\r\n"
                          "\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 13\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "a=candidate:1 1 udp 2122260223 192.168.1.10 50000 typ host\r\n"
                          "a=candidate:2 1 udp 2122260223 192.0.2.10 50001 typ host\r\n"
                          "a=candidate:3 1 udp 2122260223 169.254.1.1 50002 typ host\r\n"
                          "a=candidate:4 1 udp 2122260223 100.64.0.7 50003 typ srflx\r\n"
                          "a=candidate:5 1 udp 2122262783 2001:db8::1 50004 typ host\r\n"
                          "a=rtpmap:111 opus/48000/2\r\n"
                          "a=rtcp-fb:111 transport-cc\r\n"
                          "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
                          "a=rtpmap:63 red/48000/2\r\n"
                          "a=fmtp:63 111/111\r\n"
                          "a=rtpmap:9 G722/8000\r\n"
                          "a=rtpmap:13 CN/8000\r\n"
                          "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 106\r\n"
                          "a=rtpmap:96 VP8/90000\r\n"
                          "a=rtcp-fb:96 nack\r\n"
                          "a=rtpmap:97 rtx/90000\r\n"
                          "a=fmtp:97 apt=96\r\n"
                          "a=rtpmap:102 H264/90000\r\n"
                          "a=rtcp-fb:102 nack pli\r\n"
                          "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1\r\n"
                          "a=rtpmap:103 rtx/90000\r\n"
                          "a=fmtp:103 apt=102\r\n"
                          "a=rtpmap:104 rtx/90000\r\n"
                          "a=fmtp:104 apt=106\r\n"
                          "a=rtpmap:106 H264/90000\r\n"
                          "a=rtcp-fb:* ccm fir\r\n";
} // namespace

TEST(SdpFilter, AnAudioVideoOfferKeepsOpusRedH264AndRtxAfterItsCodec)
{
    bool answered = false;
    const std::string out = Filter(OFFER, &answered);
    ASSERT_TRUE(answered);
    // The offer has CRLF ends and one blank line before the audio section; the result has bare LF
    // ends and no blank line.
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_EQ(out.find("\n\n"), std::string::npos);
    // The m= lines stay as they were, still listing payload numbers whose attributes are dropped.
    // RED 63 stays because it names Opus 111, and RTX 103 because it names H.264 102, each listed
    // earlier in its m= line.
    for(const char* kept :
        {"a=rtpmap:111 opus/48000/2", "a=rtcp-fb:111 transport-cc", "a=rtpmap:63 red/48000/2",
         "a=fmtp:63 111/111", "a=rtpmap:102 H264/90000", "a=fmtp:103 apt=102", "a=rtpmap:106 H264/90000",
         "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 13", "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 106",
         "a=group:BUNDLE 0 1", "a=candidate:1 1 udp 2122260223 192.168.1.10 50000 typ host",
         "a=candidate:5 1 udp 2122262783 2001:db8::1 50004 typ host"})
        EXPECT_TRUE(Has(out, kept)) << kept;
    // RTX 104 goes although its codec 106 is kept, because 106 comes later in the m= line. RTX 97
    // goes along with VP8 96. The wildcard feedback line names no kept payload, and candidates 2,
    // 3 and 4 are left out by their addresses.
    for(const char* dropped :
        {"a=rtpmap:9 G722/8000", "a=rtpmap:13 CN/8000", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack",
         "a=fmtp:97 apt=96", "a=rtpmap:104 rtx/90000", "a=fmtp:104 apt=106", "a=rtcp-fb:* ccm fir",
         "192.0.2.10", "169.254.1.1", "100.64.0.7"})
        EXPECT_EQ(out.find(dropped), std::string::npos) << dropped;
    // Everything else is copied, in order.
    std::vector<std::string> expected;
    // The expected list is drawn from the offer itself, in its order. Equality then shows that the
    // filter neither reordered lines nor added any of its own.
    for(const std::string& line : Lines(OFFER))
        if(out.find(line + "\n") != std::string::npos)
            expected.push_back(line);
    EXPECT_EQ(Lines(out), expected);
}

TEST(SdpFilter, AnAudioOnlyTextKeepsOpusAndRedOnlyWhenRedFollowsOpus)
{
    // RED 63 stands before Opus 111 in the m= line, so Opus is not yet kept when RED is judged,
    // and both RED lines go. The ptime line belongs to no payload and stays.
    const std::string audio = "v=0\nm=audio 9 RTP/AVP 63 111 0\n"
                              "a=rtpmap:63 red/48000/2\na=fmtp:63 111/111\n"
                              "a=rtpmap:111 opus/48000/2\na=rtpmap:0 PCMU/8000\na=ptime:20\n";
    EXPECT_EQ(Filter(audio), "v=0\nm=audio 9 RTP/AVP 63 111 0\na=rtpmap:111 opus/48000/2\na=ptime:20\n");
    // RED naming a codec that is not kept goes too.
    const std::string red = "v=0\nm=audio 9 RTP/AVP 111 63\na=rtpmap:111 opus/48000/2\n"
                            "a=rtpmap:63 red/48000/2\na=fmtp:63 0/0\n";
    // Here the order is right, but RED names payload 0, which is not kept, so its two lines go as
    // well.
    EXPECT_EQ(Filter(red), "v=0\nm=audio 9 RTP/AVP 111 63\na=rtpmap:111 opus/48000/2\n");
    // An attribute of a later section does not count for the audio section.
    const std::string elsewhere = "v=0\nm=audio 9 RTP/AVP 8\nm=video 9 RTP/AVP 8\na=rtpmap:8 opus/48000\n";
    // Payload 8 is declared as Opus in the video section alone. That does not help the audio
    // section, and Opus is not kept in a video section either, so just the m= lines remain after
    // the version line.
    EXPECT_EQ(Filter(elsewhere), "v=0\nm=audio 9 RTP/AVP 8\nm=video 9 RTP/AVP 8\n");
}

TEST(SdpFilter, VideoBeforeAudioIsItsOwnSection)
{
    // The video section ends at the next m= line. H.264 102 is judged by the video rule and Opus
    // 111 by the audio rule, whichever section comes first.
    const std::string text = "v=0\nm=video 9 RTP/AVP 102 96\na=rtpmap:102 H264/90000\na=rtpmap:96 VP8/90000\n"
                             "m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n";
    EXPECT_EQ(Filter(text), "v=0\nm=video 9 RTP/AVP 102 96\na=rtpmap:102 H264/90000\n"
                            "m=audio 9 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n");
}

TEST(SdpFilter, ATextWithoutAnAudioSectionIsLeftToBeSentAsItIs)
{
    // The second text does have an m=audio line, but as its very first line, and it is refused
    // like the video-only text and the empty one.
    for(const std::string& text :
        {std::string("v=0\nm=video 9 RTP/AVP 96\n"), std::string("m=audio 9 RTP/AVP 0\n"), std::string()})
    {
        // Starts as true, so the false checked below must come from the filter.
        bool answered = true;
        EXPECT_EQ(Filter(text, &answered), "untouched");
        EXPECT_FALSE(answered) << text;
    }
}

TEST(SdpPacking, TheShortestTextsAreStoredAndAShortCompressedFormIsRefused)
{
    std::vector<uint8_t> packed;
    ASSERT_TRUE(osn::lzma::encode_with_length(std::string("v=0\r\n"), packed));
    // Four bytes of length, lowest first, then the five characters as they are: nine bytes in all.
    EXPECT_EQ(packed, (std::vector<uint8_t>{5, 0, 0, 0, 'v', '=', '0', '\r', '\n'}));
    std::string out;
    EXPECT_TRUE(osn::lzma::decode_with_length(packed.data(), packed.size(), out));
    EXPECT_EQ(out, "v=0\r\n");
    // Not the stored size and under 9 bytes.
    const uint8_t shorter[] = {5, 0, 0, 0, 0x5D, 0, 0, 8};
    // The length says 5 but only 4 bytes follow, so this cannot be the stored form. It would have
    // to be a compressed one, and 8 bytes in total are too few for that.
    EXPECT_FALSE(osn::lzma::decode_with_length(shorter, sizeof(shorter), out));
    // The string still held the text of the earlier decode, so a refusal has to clear it.
    EXPECT_TRUE(out.empty());
    // An offer packs smaller than it is and comes back whole.
    ASSERT_TRUE(osn::lzma::encode_with_length(OFFER, packed));
    EXPECT_LT(packed.size(), OFFER.size());
    EXPECT_TRUE(osn::lzma::decode_with_length(packed.data(), packed.size(), out));
    EXPECT_EQ(out, OFFER);
}

TEST(SdpPacking, TheSessionIdFormCarriesTheIdBeforeThePackedText)
{
    std::vector<uint8_t> encoded;
    const uint64_t sid = 0x1122334455667788ull;
    ASSERT_TRUE(osn::WebrtcApp::EncodeSPD(sid, osn_cstr{uint32_t(OFFER.size()), OFFER.data()}, encoded));
    // The id is written lowest byte first: 0x88 at index 0 up to 0x11 at index 7.
    EXPECT_EQ(encoded[0], 0x88);
    EXPECT_EQ(encoded[7], 0x11);
    // Eight bytes of id and four of length come before the text. A size below the text plus 12
    // therefore means that the text was really compressed.
    EXPECT_LT(encoded.size(), OFFER.size() + 12);
    uint64_t back = 0;
    std::string text;
    ASSERT_TRUE(osn::WebrtcApp::DecodeSPD(encoded.data(), encoded.size(), back, text));
    EXPECT_EQ(back, sid);
    EXPECT_EQ(text, OFFER);
    // The empty text is stored: its length alone.
    ASSERT_TRUE(osn::WebrtcApp::EncodeSPD(7, osn_cstr{0, ""}, encoded));
    // Eight bytes of id and a zero length of four, with nothing after them. This is the smallest
    // form that decodes, so cutting it to 11 bytes further down leaves it one short.
    EXPECT_EQ(encoded.size(), 12u);
    ASSERT_TRUE(osn::WebrtcApp::DecodeSPD(encoded.data(), encoded.size(), back, text));
    EXPECT_EQ(back, 7u);
    EXPECT_TRUE(text.empty());
    // Too short for the id and a length, a damaged stream, and a length past the bound.
    for(size_t cut : {size_t(0), size_t(11)})
        EXPECT_FALSE(osn::WebrtcApp::DecodeSPD(encoded.data(), cut, back, text)) << cut;
    // Encodes the offer again, because the buffer held the empty form until now.
    ASSERT_TRUE(osn::WebrtcApp::EncodeSPD(sid, osn_cstr{uint32_t(OFFER.size()), OFFER.data()}, encoded));
    // The length in front still promises the whole offer while the last eight bytes of the stream
    // are missing, so decoding has to fail rather than return part of the text.
    std::vector<uint8_t> damaged(encoded.begin(), encoded.end() - 8);
    EXPECT_FALSE(osn::WebrtcApp::DecodeSPD(damaged.data(), damaged.size(), back, text));
    // The bound is enforced when decoding: a text one character too long is still encoded, and
    // then refused on the way back.
    const std::string big(osn::WebrtcApp::MAX_SDP_LENGTH + 1, 'a');
    ASSERT_TRUE(osn::WebrtcApp::EncodeSPD(sid, osn_cstr{uint32_t(big.size()), big.data()}, encoded));
    EXPECT_FALSE(osn::WebrtcApp::DecodeSPD(encoded.data(), encoded.size(), back, text));
}
