// A server's byte stream read as an HTTP response, split into receives at arbitrary points. The
// first input byte picks whether a data callback takes the body while it arrives; each next byte
// below 16 marks a split point and is not part of the stream.
#include "fuzz/fuzz_check.h"

#include "Nubo/core/inet/http_session.h"
#include "tests/support/scripted_peer.h"

namespace
{
int64_t TakeSome(const uint8_t*, uint32_t length, uint64_t, bool, void*) { return length / 2 + 1; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0)
        return 0;
    std::vector<std::string> pieces(1);
    for(size_t i = 1; i < size; i++)
        if(data[i] < 16)
            pieces.emplace_back();
        else
            pieces.back() += char(data[i]);

    testing_support::ScriptedPeer peer(pieces);
    inet::HttpSession session;
    session.SetCommonHeaders(nullptr, true);
    session.SetResponseTimeout(5000);
    if(data[0] & 1)
        session.SetDataCallback(&TakeSome, nullptr);
    // Port 1 on loopback refuses at once, should the session try to connect anew.
    session.AdoptConnection(peer.TakeClientEnd(), "http://127.0.0.1:1/");
    if(session.Request_Get("http://127.0.0.1:1/") && session.WaitResponse())
    {
        fuzz::Check(session.GetResponseLength() <= session.GetResponseLengthTotal());
        const uint8_t* body = session.GetResponse();
        fuzz::Check((body == nullptr) == (session.GetResponseLength() == 0));
        if(body)
            fuzz::Check(body[session.GetResponseLength()] == 0);
    }
    return 0;
}
