#pragma once
// jxq::UpnpSoapAction: one SOAP action of a gateway's service: the envelope with its arguments in
// the order given, sent through a bounded exchange (upnp_http.h), and the answer's values as
// miniupnpc's parser reads them. Argument values and the service type are escaped for XML; a
// service type that could not stand in the SOAPAction field is not sent.
//
// Threads: as the exchange it is given.
// On failure: the code tells: UPNP_SOAP_NO_ANSWER when no answer came within the bound, a UPnP
// error code (such as 714 or 718) when the gateway refused, another negative value for an
// answer that is neither.
#include "Nubo/core/rt/string.h"
#include "qmx_net/src/upnp_http.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace jxq
{
inline constexpr int UPNP_SOAP_DONE = 0, UPNP_SOAP_UNKNOWN_ERROR = -1, UPNP_SOAP_NO_ANSWER = -3;

struct UpnpSoapResult
{
    int code = UPNP_SOAP_NO_ANSWER;
    std::map<std::string, std::string> values; // of the answer's elements, by name
    // The value, empty when the answer has none.
    std::string Value(const std::string& name) const;
};

using UpnpSoapArguments = std::vector<std::pair<const char*, std::string>>;

// The elements of an answer's body with their values, as miniupnpc's parser reads them; of two of
// one name the one miniupnpc's lookup would find.
std::map<std::string, std::string> UpnpSoapValues(const std::string& body);

UpnpSoapResult UpnpSoapAction(UpnpHttp& http, const rt::String_Ref& control_url,
                              const rt::String_Ref& service_type, const char* action,
                              const UpnpSoapArguments& arguments);
} // namespace jxq
