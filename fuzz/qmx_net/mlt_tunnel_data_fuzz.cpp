// Arbitrary tunnel data into a connected tunnel, as its peer could send it once deciphered: every
// type with any length and any serial, ack and BatchAck fields; the tunnel must neither crash nor
// break its window bookkeeping.
#include "fuzz/fuzz_check.h"
#include "tests/qmx_net/mlt/tunnel_fabric.h"

namespace
{
mlt_test::TunnelFabric* MakeFabric()
{
    auto* f = new mlt_test::TunnelFabric(7);
    f->net.tracing = false;
    fuzz::Check(f->start_ok && f->ConnectDirect());
    return f;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lives as long as the fuzzer: destroyed at exit, its cores would log after the log has gone.
    static mlt_test::TunnelFabric* f = MakeFabric();
    if(size > jxq::MLT_Packet::PLAIN_BODY_MAX)
        return 0;
    {
        os::CriticalSection::Holder hold(f->tb->GetLock());
        f->tb->_OnRecvTunnelData(data, uint16_t(size));
        fuzz::Check(f->tb->GetNextSerial() - f->tb->GetWindowBase() <= jxq::MLT_Tunnel::WINDOW_SLOTS);
        fuzz::Check(f->tb->GetCongestionWindow() >= 2 &&
                    f->tb->GetCongestionWindow() <= jxq::MLT_Tunnel::WINDOW_SLOTS);
        fuzz::Check(f->tb->GetHighestReceived() - f->tb->GetRecvWindowStart() <=
                    jxq::MLT_Tunnel::WINDOW_SLOTS);
    }
    f->net.Run(50);
    // A closing packet ends the tunnel; the next input finds it awake again.
    f->tb->Awaken();
    return 0;
}
