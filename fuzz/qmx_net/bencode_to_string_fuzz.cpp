// The diagnostic rendering of bencoded messages over random input, into a roomy buffer and into
// one barely large enough: text written must end with its zero inside the buffer.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/dht/bencode_to_string.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> message(data, data + size);
    for(uint32_t room : {uint32_t(16 * size + 64), uint32_t(size / 2 + 1)})
    {
        std::vector<char> out(room);
        uint32_t len = room;
        if(jxq::BencodeToString(message.data(), uint32_t(message.size()), out.data(), &len))
            fuzz::Check(len < room && out[len] == 0 && std::strlen(out.data()) <= len);
    }
    return 0;
}
