// The accept threads: one per listener, each handing new connections to the queue.
#include "Nubo/core/inet/tiny_httpd.h"

#include "Nubo/core/os/sleep.h"

#include <cerrno>
#include <netinet/tcp.h>
#include <unistd.h>

namespace inet
{
namespace
{
constexpr uint32_t ACCEPT_RETRY_PAUSE_MS = 100;

// A failed accept is tried again on the same listener: re-creating it could not take its address
// while it is open, and a listener on port 0 would come up on another port.
bool IsRetriedAtOnce(int error) { return error == EINTR || error == ECONNABORTED; }

// The address the client reached: the listener's own, unless it listens on every address.
InetAddr LocalAddressOf(int fd, const InetAddr& listener)
{
    if(listener.sin_addr.s_addr != htonl(INADDR_ANY))
        return listener;
    InetAddr local = listener;
    socklen_t length = sizeof(local);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return local;
}
} // namespace

void TinyHttpd::_accept_handling_thread(listening_port& port)
{
    while(!_stopping.load())
    {
        int listener = port.socket.load();
        if(listener == -1)
            break;
        InetAddr peer;
        socklen_t length = sizeof(peer);
        int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if(port.socket.load() == -1)
        {
            if(fd != -1)
                close(fd);
            break;
        }
        if(fd == -1)
        {
            // Out of descriptors or memory (and anything unforeseen): give the system a moment.
            if(!IsRetriedAtOnce(errno))
                os::Sleep(ACCEPT_RETRY_PAUSE_MS, &_stopping);
            continue;
        }
        // Queued connections wait only for a thread to look at them, which takes it a moment,
        // unless every thread is busy in a handler: only then does the queue's limit turn new
        // connections away.
        if(_queue->GetSize() >= _pending_limit && _handling.load() >= _request_threads)
        {
            close(fd);
            continue;
        }
        // Linux has no SO_NOSIGPIPE: every send passes MSG_NOSIGNAL instead. Header and body go
        // out as they are written, not held back for the client's acknowledgement.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        IncomingConnection item;
        item.connection = std::make_shared<HttpAcceptedSocket>(fd);
        item.peer = peer;
        item.local = LocalAddressOf(fd, port.bound);
        if(_queue->Push(std::move(item)))
            _ready.NotifyQueued();
    }
}
} // namespace inet
