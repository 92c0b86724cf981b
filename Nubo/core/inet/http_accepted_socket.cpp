/*
 * Manages the life of one accepted connection's descriptor and sends answers over it. Closing,
 * shutting down, taking and attaching all go through _taking, so none of them acts on a number
 * that another has just given up. _closed is set once and never cleared, which makes a closed
 * connection refuse a new descriptor.
 */
#include "Nubo/core/inet/http_accepted_socket.h"

#include <sys/uio.h>
#include <unistd.h>

namespace inet
{
void HttpAcceptedSocket::Close()
{
    if(_closed.load())
        return;
    int descriptor;
    {
        os::CriticalSection::Holder hold(_taking);
        descriptor = _descriptor;
        // Without a descriptor _closed stays false, so AttachDescriptor still works after
        // TakeDescriptor.
        if(descriptor == -1)
            return;
        _descriptor = -1;
    }
    if(_closed.exchange(true))
        return;
    int type = 0;
    socklen_t len = sizeof(type);
    if(getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM)
        shutdown(descriptor, SHUT_RDWR);
    close(descriptor);
}

void HttpAcceptedSocket::Shutdown()
{
    os::CriticalSection::Holder hold(_taking);
    if(_descriptor != -1)
        shutdown(_descriptor, SHUT_RDWR);
}

int HttpAcceptedSocket::TakeDescriptor()
{
    os::CriticalSection::Holder hold(_taking);
    return Detach();
}

bool HttpAcceptedSocket::AttachDescriptor(int descriptor)
{
    os::CriticalSection::Holder hold(_taking);
    if(_closed.load())
        return false;
    Attach(descriptor);
    return true;
}

bool HttpAcceptedSocket::SendGather(const void* head, size_t head_length, const void* body,
                                    size_t body_length)
{
    iovec parts[2] = {{const_cast<void*>(head), head_length}, {const_cast<void*>(body), body_length}};
    // MSG_NOSIGNAL below turns a broken pipe into an error return instead of a SIGPIPE that could
    // end the process.
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = body_length ? 2 : 1;
    if(sendmsg(_descriptor, &message, MSG_NOSIGNAL) == ssize_t(head_length + body_length))
        return true;
    _CloseIfDisconnected();
    return false;
}
} // namespace inet
