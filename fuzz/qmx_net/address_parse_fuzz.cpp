// Both endpoint parsers on any text: what parses prints as a text that parses back to the same
// endpoint (the lenient parser refuses texts under 7 characters, which "[::]:8" prints as).
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/address_parse.h"
#include "qmx_net/src/address_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::String_Ref text = fuzz::Text(data, size);
    for(jxq::NETADDR_TYPE family : {jxq::NADDRT_NULL, jxq::NADDRT_IPV4, jxq::NADDRT_IPV6})
    {
        jxq::NetworkAddress a;
        if(!jxq::_details::ParseIpString(text, a, family))
        {
            fuzz::Check(a.IsEmpty());
            continue;
        }
        fuzz::Check(family == jxq::NADDRT_NULL || a.Type == family);
        jxq::NetworkAddress again;
        fuzz::Check(jxq::_details::ParseIpString(rt::String_Ref(jxq::tos(a)), again, family) && again == a);
    }
    jxq::NetworkAddress lenient;
    if(jxq::TextToNetworkAddress(lenient, text))
    {
        jxq::tos printed(lenient);
        jxq::NetworkAddress again;
        fuzz::Check(printed.GetLength() < 7 ||
                    (jxq::TextToNetworkAddress(again, printed) && again == lenient));
    }
    return 0;
}
