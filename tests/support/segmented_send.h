#pragma once
// Sends bytes as one message that the system cuts into datagrams of `segment` bytes, the last
// one what remains (UDP_SEGMENT), as the network core sends a run to one destination.
#include "Nubo/core/inet/control_message.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <string>
#include <sys/socket.h>

namespace testing_support
{
inline bool SendSegmented(int fd, const std::string& bytes, uint16_t segment, const sockaddr_in& to)
{
    iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) inet::ControlArea<uint16_t> control;
    msghdr m = {};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof(to);
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    inet::PutControlMessage(m, control, SOL_UDP, UDP_SEGMENT, segment);
    return sendmsg(fd, &m, 0) == ssize_t(bytes.size());
}
} // namespace testing_support
