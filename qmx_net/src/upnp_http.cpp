// One bounded HTTP exchange with a gateway (upnp_http.h): connect, send, receive, each wait a
// slice of at most WAIT_SLICE_MS followed by a look at the stop flag and the deadline.
#include "qmx_net/src/upnp_http.h"

#include "Nubo/core/inet/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>

namespace jxq
{
namespace
{
constexpr const char* USER_AGENT = "Quorvel UPnP/1.1";

// Waits until the descriptor is ready for the events or the slice ends; false on an error.
bool WaitSlice(int fd, short events, bool& ready)
{
    pollfd p = {fd, events, 0};
    // poll also reports an error or a hang-up as ready, so a true ready means the next call on the
    // socket will not wait, not that it will succeed.
    int n = poll(&p, 1, UpnpHttp::WAIT_SLICE_MS);
    ready = n > 0;
    // A signal that interrupts poll counts as a slice with nothing ready: the caller looks at the
    // stop flag and the deadline again and waits anew.
    return n >= 0 || errno == EINTR;
}

// Reads back the address the system chose for the route to the gateway, which a host with several
// interfaces could not tell beforehand; empty on failure.
std::string LocalAddress(int fd)
{
    sockaddr_storage local = {};
    socklen_t length = sizeof(local);
    char text[INET6_ADDRSTRLEN] = {};
    if(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    // The address bytes lie at different offsets in the two socket structures, so the family has
    // to pick the field before inet_ntop reads it.
    const void* address = local.ss_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(local).sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(local).sin_addr);
    return inet_ntop(local.ss_family, address, text, sizeof(text)) ? text : std::string();
}
} // namespace

bool UpnpHttp::Get(const rt::String_Ref& url, uint32_t scope_id, UpnpAnswer& answer)
{
    UpnpUrl target;
    if(!ParseUpnpUrl(url, scope_id, target))
        return false;
    return _Exchange(target,
                     "GET " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                         "\r\nUser-Agent: " + USER_AGENT + "\r\nConnection: close\r\n\r\n",
                     answer);
}

bool UpnpHttp::PostSoap(const rt::String_Ref& url, const std::string& soap_action, const std::string& body,
                        UpnpAnswer& answer)
{
    UpnpUrl target;
    // No search scope is at hand here: the zone of a link-local IPv6 control URL has to stand in
    // the URL itself.
    if(!ParseUpnpUrl(url, 0, target))
        return false;
    return _Exchange(
        target,
        "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host + "\r\nUser-Agent: " + USER_AGENT +
            "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + soap_action +
            "\"\r\nConnection: close\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n\r\n" + body,
        answer);
}

bool UpnpHttp::_Exchange(const UpnpUrl& url, const std::string& request, UpnpAnswer& answer)
{
    // Cleared before anything can fail, so that an answer object used twice carries nothing over
    // from its earlier exchange.
    answer = UpnpAnswer();
    // Set once for connect, send and receive together: with the clock at 5000 and a limit of 2000,
    // every phase ends at 7000, whatever the earlier ones used up.
    const int64_t deadline = _clock.MonotonicMs() + _limit_ms;
    auto in_time = [&] { return !_stop.load(std::memory_order_relaxed) && _clock.MonotonicMs() < deadline; };
    // Non-blocking, so that connect, send and recv return at once and all waiting happens in
    // WaitSlice.
    inet::Socket socket(::socket(url.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socket.GetHandle();
    if(fd < 0)
        return false;
    const auto* to = reinterpret_cast<const sockaddr*>(&url.address);
    if(connect(fd, to, url.address_length) != 0 && errno != EINPROGRESS)
        return false;
    for(bool writable = false; !writable;)
        if(!in_time() || !WaitSlice(fd, POLLOUT, writable))
            return false;
    // A refused connect makes the socket writable too; SO_ERROR tells it from one that succeeded.
    int error = 0;
    socklen_t error_length = sizeof(error);
    if(getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error)
        return false;

    for(size_t sent = 0; sent < request.size();)
    {
        // MSG_NOSIGNAL turns a connection closed by the gateway into an error here instead of a
        // SIGPIPE that could end the process.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if(n > 0)
            sent += size_t(n);
        else if(n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Waits only while bytes are left: if send took 200 of 300, it waits for room and the next
        // pass sends 100 from offset 200; after the last byte the loop is skipped.
        for(bool writable = sent == request.size(); !writable;)
            if(!in_time() || !WaitSlice(fd, POLLOUT, writable))
                return false;
    }

    std::string received;
    char block[4096];
    for(;;)
    {
        bool readable = false;
        if(!in_time() || !WaitSlice(fd, POLLIN, readable))
            return false;
        if(!readable)
            continue;
        ssize_t n = recv(fd, block, sizeof(block), 0);
        if(n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if(n > 0)
            received.append(block, size_t(n));
        // The decoder gets all bytes so far on each pass, not just the new block. A receive error
        // such as a reset is passed as a close, as is the orderly end.
        UpnpAnswerState state = DecodeUpnpAnswer(received, n <= 0, answer);
        if(state == UpnpAnswerState::REFUSED)
            return false;
        if(state == UpnpAnswerState::COMPLETE)
        {
            // Has to be read here, while the socket is still open.
            answer.local_address = LocalAddress(fd);
            return true;
        }
    }
}
} // namespace jxq
