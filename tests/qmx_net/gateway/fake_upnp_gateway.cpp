/*
 * Plays an Internet gateway on real sockets for one test. Start opens the wake pipe, the search
 * socket and the HTTP listener, then runs _Serve on its own thread, which handles one search or
 * connection at a time. A client's search answer leads it to the description, whose control URLs
 * lead it to SOAP posts; those pass through _Soap and are recorded in _actions. Tests read that
 * list and change the search target under _lock, while the answering modes are atomics. Stop
 * writes one byte to the pipe, joins the thread and then closes the descriptors.
 */
#include "tests/qmx_net/gateway/fake_upnp_gateway.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace fakegw
{
namespace
{
constexpr uint16_t SSDP_PORT = 1900;
constexpr int REQUEST_WAIT_MS = 2000;
const char* const GATEWAY_TYPE = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

// The description nests the root device, WANDevice and WANConnectionDevice, as clients walk that
// tree to find the services. Both control URLs reach the same handler, which goes by the
// SOAPAction header and not by the path.
const char* const DESCRIPTION =
    "<?xml version=\"1.0\"?>\r\n"
    "<root "
    "xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major><minor>0</minor></specVersion>"
    "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<friendlyName>fake gateway</friendlyName><UDN>uuid:fake-gateway</UDN><deviceList>"
    "<device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><UDN>uuid:fake-wan</"
    "UDN><deviceList>"
    "<device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><UDN>uuid:fake-conn</"
    "UDN>"
    "<serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
    "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service>"
    "<service><serviceType>urn:schemas-upnp-org:service:WANIPv6FirewallControl:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPv6Firewall1</serviceId><controlURL>/ctl/IP6FCtl</controlURL>"
    "<eventSubURL>/evt/IP6FCtl</eventSubURL><SCPDURL>/WANIP6FC.xml</SCPDURL></service>"
    "</serviceList></device></deviceList></device></deviceList></device></root>\r\n";

// Any status but 200 is given the reason "Internal Server Error", which suits the 500 that _Soap
// sets for a fault. Content-Length counts the bytes of the body alone.
std::string HttpAnswer(int status, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body goes in as it is, with nothing escaped, so it must be well-formed XML already.
std::string Envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           body + "</s:Body></s:Envelope>\r\n";
}

// Returns a whole envelope, ready to be sent, whereas a successful _Soap result still has to be
// wrapped by _AnswerHttp.
std::string Fault(int code)
{
    return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                    std::to_string(code) +
                    "</errorCode><errorDescription>refused</errorDescription>"
                    "</UPnPError></detail></s:Fault>");
}

// Finds a header whatever the case of its name, and gives "" when it is absent. The leading line
// break in the pattern keeps the request line from matching. The name goes into the regex
// unescaped, so it must hold no special characters.
std::string Header(const std::string& request, const std::string& name)
{
    std::smatch m;
    if(std::regex_search(request, m, std::regex("\r\n" + name + ":[ \t]*([^\r\n]*)", std::regex::icase)))
        return m[1];
    return "";
}

// Reads one request: the header block and the body its Content-Length announces.
std::string ReadRequest(int connection)
{
    std::string request;
    char buffer[4096];
    size_t body_at = std::string::npos, length = 0;
    // Until the blank line is found body_at is npos, and the first test keeps it out of the sum.
    // With the blank line at offset 120 and Content-Length 300, body_at is 124 and reading goes on
    // until 424 bytes are there.
    while(body_at == std::string::npos || request.size() < body_at + length)
    {
        pollfd p = {connection, POLLIN, 0};
        // The wait applies to each read, not to the whole request. A silent or departed client
        // yields "", which _AnswerHttp takes for neither GET nor POST, so the connection is closed
        // unanswered.
        if(poll(&p, 1, REQUEST_WAIT_MS) <= 0)
            return "";
        ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
        if(got <= 0)
            return "";
        request.append(buffer, size_t(got));
        size_t end = request.find("\r\n\r\n");
        if(body_at == std::string::npos && end != std::string::npos)
        {
            body_at = end + 4;
            // A request without Content-Length, as a GET usually is, gives strtoul an empty string
            // and so a length of 0: it is complete at the blank line.
            length = std::strtoul(Header(request, "Content-Length").c_str(), nullptr, 10);
        }
    }
    return request;
}

void SendAll(int connection, const std::string& data)
{
    // One send may take part of the data, so the loop goes on from where it ended. MSG_NOSIGNAL
    // turns a client that has gone into an error return instead of a SIGPIPE that would end the
    // test process.
    for(size_t sent = 0; sent < data.size();)
    {
        ssize_t n = send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if(n <= 0)
            return;
        sent += size_t(n);
    }
}
} // namespace

FakeUPnpGateway::FakeUPnpGateway(std::string address, std::string interface_name)
    : _address(std::move(address)), _interface(std::move(interface_name)),
      _ipv6(_address.find(':') != std::string::npos), _search_target(GATEWAY_TYPE)
{
}

FakeUPnpGateway::~FakeUPnpGateway() { Stop(); }

bool FakeUPnpGateway::Start()
{
    // The calls run left to right and stop at the first failure; Stop then closes whatever was
    // opened, as unopened descriptors are still -1.
    if(pipe(_wake) != 0 || !_OpenSsdp() || !_OpenHttp())
    {
        Stop();
        return false;
    }
    // Started last, so that the descriptors and _http_port are set before the serving thread reads
    // them without a lock.
    _thread = std::thread([this] { _Serve(); });
    return true;
}

// May be called twice, or without a successful Start: the thread is joined once and closed
// descriptors become -1.
void FakeUPnpGateway::Stop()
{
    if(_thread.joinable())
    {
        // Nobody reads this byte, so the pipe stays readable and each later poll on it sees the
        // stop: the one inside a flood or trickle first, then the one in _Serve.
        char stop = 0;
        (void)!write(_wake[1], &stop, 1);
        // Joined before the descriptors are closed, or the thread could poll a number the process
        // has since reused.
        _thread.join();
    }
    for(int* fd : {&_ssdp, &_http, &_wake[0], &_wake[1]})
        if(*fd >= 0)
            close(*fd), *fd = -1;
}

// Binds to the any-address because searches are addressed to the multicast group, and a socket
// bound to the gateway's own address would not receive them.
bool FakeUPnpGateway::_OpenSsdp()
{
    _ssdp = socket(_ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(_ssdp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if(_ipv6)
    {
        // Keeps the IPv6 socket off IPv4's port 1900, so that it does not collide with an IPv4
        // listener there.
        setsockopt(_ssdp, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        sockaddr_in6 any = {};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(SSDP_PORT);
        ipv6_mreq group = {};
        inet_pton(AF_INET6, "ff02::c", &group.ipv6mr_multiaddr);
        // ff02::c exists on each link separately, so the link is named by interface index. The
        // IPv4 branch picks its interface by the gateway's address instead.
        group.ipv6mr_interface = if_nametoindex(_interface.c_str());
        return bind(_ssdp, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0 &&
               setsockopt(_ssdp, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof(group)) == 0;
    }
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(SSDP_PORT);
    ip_mreq group = {};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    inet_pton(AF_INET, _address.c_str(), &group.imr_interface);
    return bind(_ssdp, reinterpret_cast<sockaddr*>(&any), sizeof(any)) == 0 &&
           setsockopt(_ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) == 0;
}

// The port is left 0, so the kernel picks a free one; getsockname reads it back for _Location to
// announce.
bool FakeUPnpGateway::_OpenHttp()
{
    _http = socket(_ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage bound = {};
    socklen_t len;
    if(_ipv6)
    {
        auto& a = reinterpret_cast<sockaddr_in6&>(bound);
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, _address.c_str(), &a.sin6_addr);
        len = sizeof(a);
    }
    else
    {
        auto& a = reinterpret_cast<sockaddr_in&>(bound);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, _address.c_str(), &a.sin_addr);
        len = sizeof(a);
    }
    if(bind(_http, reinterpret_cast<sockaddr*>(&bound), len) != 0 || listen(_http, 8) != 0 ||
       getsockname(_http, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        return false;
    _http_port = ntohs(_ipv6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return true;
}

std::string FakeUPnpGateway::_Location() const
{
    std::string host = _ipv6 ? "[" + _address + "]" : _address;
    return "http://" + host + ":" + std::to_string(_http_port) + "/rootDesc.xml";
}

void FakeUPnpGateway::_Serve()
{
    for(;;)
    {
        pollfd p[3] = {{_wake[0], POLLIN, 0}, {_ssdp, POLLIN, 0}, {_http, POLLIN, 0}};
        // The pipe is looked at before the sockets, so a stop wins over requests that are waiting.
        if(poll(p, 3, -1) < 0 || p[0].revents)
            return;
        if(p[1].revents)
            _AnswerSearch();
        if(p[2].revents)
        {
            int connection = accept(_http, nullptr, nullptr);
            // Answered on this same thread: during a flood or trickle, searches and further
            // connections wait until it ends.
            if(connection >= 0)
                _AnswerHttp(connection), close(connection);
        }
    }
}

void FakeUPnpGateway::_AnswerSearch()
{
    char buffer[2048];
    sockaddr_storage from = {};
    socklen_t from_len = sizeof(from);
    ssize_t got =
        recvfrom(_ssdp, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // NOTIFY announcements reach the group too and are dropped here. A search is answered whatever
    // target it asks for.
    if(got <= 0 || std::string(buffer, size_t(got)).find("M-SEARCH") == std::string::npos)
        return;
    std::string target;
    {
        // Copied under the lock, which is released before the network is touched, since
        // SetSearchTarget may run on a test's thread.
        std::lock_guard<std::mutex> hold(_lock);
        target = _search_target;
    }
    std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + target +
                         "\r\nUSN: uuid:fake-gateway::" + target +
                         "\r\nEXT:\r\nSERVER: Linux UPnP/1.1 fake/1\r\nLOCATION: " + _Location() + "\r\n\r\n";
    sendto(_ssdp, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
}

void FakeUPnpGateway::_AnswerHttp(int connection)
{
    std::string request = ReadRequest(connection);
    const bool get = request.rfind("GET ", 0) == 0, post = request.rfind("POST ", 0) == 0;
    const Answering how = get ? description.load() : soap.load();
    // A hostile answer comes before the SOAP action is parsed, so such a POST is not recorded in
    // _actions.
    if((get || post) && how != Answering::NORMALLY)
        return _AnswerHostile(connection, how);
    if(get)
        return SendAll(connection, HttpAnswer(200, DESCRIPTION));
    if(!post)
        return;
    std::smatch m;
    // Kept in a variable because the matches in m point into this string.
    // "urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping" splits into the service
    // before the # and the action after it.
    std::string soap_action = Header(request, "SOAPAction");
    if(!std::regex_search(soap_action, m, std::regex("\"?([^#\"]*)#([A-Za-z]+)")))
        return;
    std::string service = m[1];
    Action action{m[2], {}};
    std::string body = request.substr(request.find("\r\n\r\n") + 4);
    // Matches elements without prefix, attributes or children, which leaves the arguments and
    // skips the envelope. <NewExternalPort>40000</NewExternalPort> becomes args["NewExternalPort"]
    // = "40000"; an empty element gives "".
    std::regex argument("<([A-Za-z]+)>([^<]*)</\\1>");
    for(auto it = std::sregex_iterator(body.begin(), body.end(), argument); it != std::sregex_iterator();
        ++it)
        action.args[(*it)[1]] = (*it)[2];
    int status = 200;
    // Called without _lock, which _Soap takes itself and which is not recursive.
    std::string result = _Soap(action, status);
    {
        std::lock_guard<std::mutex> hold(_lock);
        // Recorded before the answer is sent, so a client that has its answer finds the action in
        // Actions(). Refused actions are kept as well.
        _actions.push_back(action);
    }
    if(status != 200)
        return SendAll(connection, HttpAnswer(status, result));
    SendAll(connection, HttpAnswer(200, Envelope("<u:" + action.name + "Response xmlns:u=\"" + service +
                                                 "\">" + result + "</u:" + action.name + "Response>")));
}

bool FakeUPnpGateway::_SendUnlessStopped(int connection, const std::string& data)
{
    for(size_t sent = 0; sent < data.size();)
    {
        pollfd p[2] = {{_wake[0], POLLIN, 0}, {connection, POLLOUT, 0}};
        if(poll(p, 2, -1) <= 0 || p[0].revents || (p[1].revents & (POLLERR | POLLHUP)))
            return false;
        // Poll promises some room, not room for all the data. Without MSG_DONTWAIT a 64 KB send
        // could block on a client that reads nothing, and a stop would go unseen. EAGAIN just
        // leads back to poll.
        ssize_t n = send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if(n < 0 && errno != EAGAIN)
            return false;
        sent += n > 0 ? size_t(n) : 0;
        _hostile_bytes += n > 0 ? uint64_t(n) : 0;
    }
    return true;
}

void FakeUPnpGateway::_AnswerHostile(int connection, Answering how)
{
    if(how == Answering::FLOODING)
    {
        const std::string block(64 * 1024, ' ');
        if(!_SendUnlessStopped(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                               std::to_string(FLOOD_BYTES) + "\r\n\r\n"))
            return;
        // 100 MB is 104857600 bytes, so a client that reads it all gets 1600 blocks of 65536,
        // exactly the length announced.
        for(uint64_t sent = 0; sent < FLOOD_BYTES && _SendUnlessStopped(connection, block);
            sent += block.size())
        {
        }
        return;
    }
    // No Content-Length here, so the client cannot tell the end until the connection closes.
    if(!_SendUnlessStopped(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"))
        return;
    {
        std::lock_guard<std::mutex> hold(_lock);
        _trickles++;
    }
    _trickling.notify_all();
    for(;;)
    {
        pollfd stop = {_wake[0], POLLIN, 0};
        // The poll is also the pause: 0 means that TRICKLE_PAUSE_MS passed without a stop, and one
        // more byte is due.
        if(poll(&stop, 1, TRICKLE_PAUSE_MS) != 0 || !_SendUnlessStopped(connection, "<"))
            return;
    }
}

bool FakeUPnpGateway::AwaitTrickle(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(_lock);
    // The count never falls, so a trickle that began before this call satisfies it at once, and so
    // does one that has ended.
    return _trickling.wait_for(hold, limit, [&] { return _trickles > 0; });
}

// Returns the response's inner elements and leaves status at the caller's 200; through fail it
// sets 500 and returns a complete fault envelope.
std::string FakeUPnpGateway::_Soap(const Action& action, int& status)
{
    auto fail = [&](int code)
    {
        status = 500;
        return Fault(code);
    };
    const std::string& name = action.name;
    if(name == "GetExternalIPAddress")
        return "<NewExternalIPAddress>" + external_ip + "</NewExternalIPAddress>";
    if(name == "AddPortMapping")
        return add_port_mapping_error ? fail(add_port_mapping_error) : "";
    if(name == "GetSpecificPortMappingEntry")
    {
        std::lock_guard<std::mutex> hold(_lock);
        // Searches the recorded requests, not a table of mappings, so an AddPortMapping refused
        // with 718 is still reported as the client's own. The first request for the port wins, and
        // a DeletePortMapping does not remove it.
        for(auto it = _actions.begin(); it != _actions.end(); ++it)
            if(it->name == "AddPortMapping" &&
               it->args.at("NewExternalPort") == action.args.at("NewExternalPort"))
                return "<NewInternalPort>" + it->args.at("NewInternalPort") +
                       "</NewInternalPort><NewInternalClient>" + it->args.at("NewInternalClient") +
                       "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                       it->args.at("NewPortMappingDescription") +
                       "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>";
        return fail(714);
    }
    if(name == "DeletePortMapping")
        return "";
    if(name == "GetFirewallStatus")
        return "<FirewallEnabled>1</FirewallEnabled><InboundPinholeAllowed>1</InboundPinholeAllowed>";
    if(name == "AddPinhole")
        return "<UniqueID>1</UniqueID>";
    return fail(401); // GetGenericPortMappingEntry and the rest: nothing to list
}

void FakeUPnpGateway::SetSearchTarget(const std::string& type)
{
    std::lock_guard<std::mutex> hold(_lock);
    _search_target = type;
}

std::vector<FakeUPnpGateway::Action> FakeUPnpGateway::Actions()
{
    std::lock_guard<std::mutex> hold(_lock);
    return _actions;
}

std::vector<FakeUPnpGateway::Action> FakeUPnpGateway::Actions(const std::string& name)
{
    std::vector<Action> named;
    // Filters a copy; the lock is held just while Actions() makes it.
    for(const Action& a : Actions())
        if(a.name == name)
            named.push_back(a);
    return named;
}
} // namespace fakegw
