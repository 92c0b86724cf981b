// What a gateway on the LAN sends the UPnP client: the input as a URL it names, and as its HTTP
// answer, still open and once closed; a complete answer's body then goes to the readers of SOAP
// values and of device descriptions, as the client hands it on.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/upnp_http.h"
#include "qmx_net/src/upnp_soap.h"

#include <miniupnpc/miniupnpc.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    jxq::UpnpUrl url;
    if(jxq::ParseUpnpUrl(fuzz::Text(data, size), 0, url))
        fuzz::Check(url.address_length > 0 && !url.path.empty() && url.path[0] == '/');
    for(bool closed : {false, true})
    {
        jxq::UpnpAnswer answer;
        jxq::UpnpAnswerState state = jxq::DecodeUpnpAnswer(text, closed, answer);
        fuzz::Check(!closed || state != jxq::UpnpAnswerState::INCOMPLETE);
        if(state != jxq::UpnpAnswerState::COMPLETE)
        {
            fuzz::Check(answer.body.empty() && answer.status == 0);
            continue;
        }
        fuzz::Check(answer.body.size() < size && size <= jxq::UpnpHttp::ANSWER_MAX_BYTES);
        jxq::UpnpSoapValues(answer.body);
        IGDdatas description = {};
        parserootdesc(answer.body.data(), int(answer.body.size()), &description);
    }
    return 0;
}
