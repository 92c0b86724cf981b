// A whole DHT node on a fabric core fed each input as one datagram (dht_fuzz_node.h), so that
// discovered nodes enter the tables and rebuilds run.
#include "fuzz/qmx_net/dht_fuzz_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* node = new dht_fuzz::Node(3, 20, jxq::NETSVC_DHT); // lives as long as the fuzzer
    std::string datagram(reinterpret_cast<const char*>(data), size);
    node->PatchToken(datagram);
    node->Feed(datagram);
    return 0;
}
