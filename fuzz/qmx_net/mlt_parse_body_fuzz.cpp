// A plain body as a peer holding the key could send it: the input is enciphered first (zero-padded
// to whole blocks), so the plain-body rules are reached. The input's first two bytes are the plain
// length it claims.
#include "Nubo/core/ext/ipp/aes256_cbc.h"
#include "Nubo/core/os/sec/cipher_init_vec.h"
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mlt/mlt_incoming_packet_parser.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr uint32_t HEADER = jxq::MLT_Packet::OUTER_HEADER_SIZE + jxq::MLT_Packet::SEED_SIZE;
    if(size > jxq::MLT_Packet::PLAIN_BODY_MAX + 16)
        return 0;
    uint32_t padded = uint32_t(size + 15) / 16 * 16;
    uint8_t plain[jxq::MLT_Packet::PLAIN_BODY_MAX + 16] = {};
    if(size)
        std::memcpy(plain, data, size);
    uint8_t packet[HEADER + sizeof(plain)] = {jxq::MLT_Packet::KIND};
    const uint32_t seed = 12345;
    std::memcpy(packet + jxq::MLT_Packet::OUTER_HEADER_SIZE, &seed, 4);
    sec::DataBlock<32, true> key = {};
    sec::_details::CipherInitVec<16> iv;
    iv.Init(seed);
    fuzz::Check(ext::ipp::Aes256CbcEncrypt(key.Bytes, reinterpret_cast<const uint8_t*>(iv.DWords), plain,
                                           packet + HEADER, padded));

    jxq::MLT_IncomingPacketParser p(packet, uint16_t(HEADER + padded));
    fuzz::Check(p.IsValid());
    if(!p.ParseBody(key))
        return 0;
    uint16_t claimed;
    std::memcpy(&claimed, plain, 2);
    fuzz::Check(padded >= 16 && padded <= jxq::MLT_Packet::PLAIN_BODY_MAX && claimed <= padded);
    fuzz::Check(claimed >= jxq::MLT_Packet::PLAIN_HEADER_SIZE);
    const auto* h = p.GetPlainHeader();
    fuzz::Check(h != nullptr && (p.GetQosData() != nullptr) == bool(h->flags & jxq::MLT_Packet::BODY_QOS));
    if(p.GetTunnelData())
    {
        uint32_t at =
            p.GetQosData() ? jxq::MLT_Packet::PLAIN_HEADER_WITH_QOS_SIZE : jxq::MLT_Packet::PLAIN_HEADER_SIZE;
        fuzz::Check(at + p.GetTunnelDataLen() == claimed);
        fuzz::Check(std::memcmp(p.GetTunnelData(), plain + at, p.GetTunnelDataLen()) == 0);
    }
    return 0;
}
