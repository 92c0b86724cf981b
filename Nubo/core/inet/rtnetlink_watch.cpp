/*
 * Subscribes to the kernel's link and address notifications and reduces them to a yes or no. Open
 * binds the socket to the multicast groups, Wait polls it and reads one batch, and IsNetworkChange
 * walks the messages in that batch. Wait needs a successful Open first, and after it answers -1
 * the caller reopens.
 */
#include "Nubo/core/inet/rtnetlink_watch.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace inet
{
namespace _details
{
bool RtnetlinkWatch::Open()
{
    // Lets Open be called again on an open object without leaking the earlier descriptor.
    Close();
    _fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if(_fd == -1)
        return false;
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if(bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0)
        return true;
    Close();
    return false;
}

void RtnetlinkWatch::Close()
{
    if(_fd != -1)
        close(_fd);
    _fd = -1;
}

int RtnetlinkWatch::Wait(uint32_t ms)
{
    pollfd p = {_fd, POLLIN, 0};
    int ready = poll(&p, 1, int(ms));
    // An interrupted wait counts as a quiet one, so the caller simply asks again.
    if(ready == 0 || (ready < 0 && errno == EINTR))
        return 0;
    if(ready < 0)
        return -1;
    alignas(nlmsghdr) char buf[8192];
    // Should the data be gone despite the poll, the read comes back with EAGAIN instead of
    // blocking past ms.
    ssize_t got = recv(_fd, buf, sizeof(buf), MSG_DONTWAIT);
    if(got < 0)
    {
        if(errno == EAGAIN || errno == EINTR)
            return 0;
        // Notifications were lost to an overflow: something changed.
        return errno == ENOBUFS ? 1 : -1;
    }
    if(got == 0)
        return -1;
    return IsNetworkChange(buf, size_t(got)) ? 1 : 0;
}

bool RtnetlinkWatch::IsNetworkChange(const void* data, size_t len)
{
    // The input may lie at any address, while the headers are read in place and need their
    // alignment. Anything past 8192 bytes is not examined.
    alignas(nlmsghdr) char copy[8192];
    if(len < sizeof(nlmsghdr))
        return false;
    if(len > sizeof(copy))
        len = sizeof(copy);
    std::memcpy(copy, data, len);
    int left = int(len);
    for(auto* h = reinterpret_cast<const nlmsghdr*>(copy); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
    {
        switch(h->nlmsg_type)
        {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR: return true;
        case NLMSG_DONE: return false;
        default: break;
        }
    }
    return false;
}
} // namespace _details
} // namespace inet
