/*
 * Builds a SOAP request, sends it through the caller's UpnpHttp and turns the answer into a code
 * and a map of values. UpnpSoapAction checks the service type, wraps the arguments with Envelope,
 * posts them and has UpnpSoapValues read the body. An errorCode element in the body takes
 * precedence over the HTTP status, so callers compare the code first and then take values by name.
 */
#include "qmx_net/src/upnp_soap.h"

#include <cstdlib>
#include <miniupnpc/upnpreplyparse.h>

namespace jxq
{
namespace
{
// Works character by character, so the "&" of a replacement is not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c".
std::string EscapeXml(const std::string& text)
{
    std::string out;
    for(char c : text)
        switch(c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

// Printable, and neither a space nor a quote: it stands inside the quoted SOAPAction field.
bool FitsTheActionField(const std::string& text)
{
    // Read as unsigned, so bytes from 0x80 up compare as large values and are refused on every
    // platform; line breaks fall under the first test, which keeps the text from starting a header
    // of its own.
    for(unsigned char c : text)
        if(c <= ' ' || c >= 0x7F || c == '"')
            return false;
    return !text.empty();
}

std::string Envelope(const std::string& service, const char* action, const UpnpSoapArguments& arguments)
{
    // Appended piece by piece: a chain of std::string sums draws a false alarm from the compiler's
    // overlap check at full optimisation.
    std::string body =
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
    // The action and the argument names go in unescaped, so callers must pass valid XML names; the
    // service type and the argument values may be any text.
    body.append(action).append(" xmlns:u=\"").append(EscapeXml(service)).append("\">");
    for(const auto& [name, value] : arguments)
        body.append("<")
            .append(name)
            .append(">")
            .append(EscapeXml(value))
            .append("</")
            .append(name)
            .append(">");
    return body.append("</u:").append(action).append("></s:Body></s:Envelope>\r\n");
}
} // namespace

std::map<std::string, std::string> UpnpSoapValues(const std::string& body)
{
    NameValueParserData data = {};
    ParseNameValue(body.data(), int(body.size()), &data);
    std::map<std::string, std::string> values;
    for(const NameValue* v = data.l_head; v; v = v->l_next)
        values.emplace(v->name, v->value); // the first of a name counts, as miniupnpc's lookup takes it
    // Frees miniupnpc's list; the map already holds its own copies of the strings.
    ClearNameValueList(&data);
    return values;
}

std::string UpnpSoapResult::Value(const std::string& name) const
{
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

UpnpSoapResult UpnpSoapAction(UpnpHttp& http, const rt::String_Ref& control_url,
                              const rt::String_Ref& service_type, const char* action,
                              const UpnpSoapArguments& arguments)
{
    UpnpSoapResult result;
    const std::string service(service_type.Begin(), service_type.GetLength());
    UpnpAnswer answer;
    // The check comes first and cuts the condition short, so an unfit service type causes no
    // traffic. Either failure returns the result as it was made, with UPNP_SOAP_NO_ANSWER.
    if(!FitsTheActionField(service) ||
       !http.PostSoap(control_url, service + "#" + action, Envelope(service, action, arguments), answer))
        return result;
    // Parsed whatever the HTTP status, because a gateway sends its UPnP error code in the body of
    // a 500 answer.
    result.values = UpnpSoapValues(answer.body);
    auto error = result.values.find("errorCode");
    if(error != result.values.end())
    {
        char* end = nullptr;
        long code = std::strtol(error->second.c_str(), &end, 10);
        // "718" gives 718. Text without a number, "0", "-3" and "10000" all give
        // UPNP_SOAP_UNKNOWN_ERROR, so a reported error cannot pass for UPNP_SOAP_DONE or
        // UPNP_SOAP_NO_ANSWER.
        result.code =
            end != error->second.c_str() && code > 0 && code < 10000 ? int(code) : UPNP_SOAP_UNKNOWN_ERROR;
    }
    else
        result.code = answer.status == 200 ? UPNP_SOAP_DONE : UPNP_SOAP_UNKNOWN_ERROR;
    return result;
}
} // namespace jxq
