#pragma once
// Sends bytes as one message that the system cuts into datagrams of `segment` bytes, the last
// one what remains (UDP_SEGMENT), as the network core sends a run to one destination.
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <string>
#include <sys/socket.h>

namespace testing_support
{
inline bool SendSegmented(int fd, const std::string& bytes, uint16_t segment, const sockaddr_in& to)
{
    iovec part = {const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr m = {};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof(to);
    m.msg_iov = &part;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
    return sendmsg(fd, &m, 0) == ssize_t(bytes.size());
}
} // namespace testing_support
