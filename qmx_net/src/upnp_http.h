#pragma once
// jxq::UpnpHttp: the HTTP exchanges of the UPnP gateway client (a device description, a SOAP
// action), held within a bound before anything of them reaches miniupnpc's parsers: an answer of
// more than 64 KiB, header included, is refused as soon as it passes that size, and so is one that
// has not ended 10 s (or the limit given) after the connect began. Every wait lasts at most a tenth of a
// second and looks at the stop flag after it, so a raised flag ends an exchange at once, however slowly the
// gateway trickles. A gateway on the LAN is anyone who answers a search: its answers are outside
// input.
//
// URLs are "http://", an IPv4 address or a bracketed IPv6 one (with "%25" and its zone, or the
// search answer's scope), an optional port (80) and the path. Host names are refused: a gateway
// names itself by address, and a name would wait on the resolver without bound. Answers end at
// their Content-Length, their last chunk or the close; the request asks for the close.
//
// Threads: an object serves one thread at a time; the decoding functions are pure.
// On failure: false, and the answer holds nothing; the reason is not told.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/seam/network_clock.h"

#include <atomic>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace jxq
{
struct UpnpUrl
{
    sockaddr_storage address = {};
    socklen_t address_length = 0;
    std::string host; // as the URL names it, with the port, for the Host field
    std::string path; // from its "/"
};

// False for anything but the form above.
bool ParseUpnpUrl(const rt::String_Ref& url, uint32_t scope_id, UpnpUrl& out);

struct UpnpAnswer
{
    int status = 0;
    std::string body;
    std::string local_address; // our address on the connection, as text without brackets
};

enum class UpnpAnswerState
{
    INCOMPLETE, // more is to come
    COMPLETE,
    REFUSED, // malformed, or larger than the bound
};

// Reads the answer from what arrived so far; `closed`: the gateway closed after it.
UpnpAnswerState DecodeUpnpAnswer(const std::string& received, bool closed, UpnpAnswer& answer);

class UpnpHttp
{
public:
    static constexpr uint32_t ANSWER_MAX_BYTES = 64 * 1024;
    static constexpr int64_t EXCHANGE_MAX_MS = 10000;
    static constexpr int WAIT_SLICE_MS = 100;

    // limit_ms: how long an exchange may take, from its connect to the end of the answer.
    UpnpHttp(const std::atomic<bool>& stop, NetworkClock& clock, int64_t limit_ms = EXCHANGE_MAX_MS)
        : _stop(stop), _clock(clock), _limit_ms(limit_ms)
    {
    }

    bool Get(const rt::String_Ref& url, uint32_t scope_id, UpnpAnswer& answer);
    // A SOAP action: the body is the envelope, soap_action the value of the SOAPAction field.
    bool PostSoap(const rt::String_Ref& url, const std::string& soap_action, const std::string& body,
                  UpnpAnswer& answer);

private:
    const std::atomic<bool>& _stop;
    NetworkClock& _clock;
    int64_t _limit_ms;

    bool _Exchange(const UpnpUrl& url, const std::string& request, UpnpAnswer& answer);
};
} // namespace jxq
