// A received tunnel datagram: the outer header split, the CRC checked against a uid, and the body
// deciphered; every part found lies inside the datagram.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size = std::min<size_t>(size, 4497);
    jxq::MLT_IncomingPacketParser p(data, uint16_t(size));
    sec::DataBlock<32, false> uid = {};
    sec::DataBlock<32, true> key = {};
    bool crc = p.VerifyCrcWithTunnelUID(uid);
    fuzz::Check(!crc || p.IsValid());
    if(!p.IsValid())
    {
        fuzz::Check(p.GetBody() == nullptr && p.GetBodyLen() == 0 && !p.ParseBody(key));
        return 0;
    }
    const uint8_t* end = data + size;
    fuzz::Check(p.GetBody() >= data && p.GetBody() + p.GetBodyLen() == end);
    if(p.GetConnectionData())
        fuzz::Check(p.GetConnectionData() + p.GetConnectionDataLen() <= p.GetBody());
    if(p.ParseBody(key))
    {
        fuzz::Check(p.GetPlainHeader() != nullptr);
        if(p.GetTunnelData())
            fuzz::Check(p.GetTunnelDataLen() <=
                        jxq::MLT_Packet::PLAIN_BODY_MAX - jxq::MLT_Packet::PLAIN_HEADER_SIZE);
    }
    return 0;
}
