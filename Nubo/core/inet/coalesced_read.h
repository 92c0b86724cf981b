#pragma once
// Reading a UDP socket that coalesces (UDP_GRO): one read may hold several datagrams of one
// sender, which the system joined because they came one after another. All but the last are of
// the segment size the read's control message names; the last may be shorter. A read without
// that message holds one datagram.
//
// A socket that coalesces takes a run sent as one segmented message (UDP_SEGMENT) in one piece:
// over loopback the system then neither cuts the run into datagrams nor queues each of them, work
// it would otherwise do in the sender's own send call; and the receiver takes the run in one read.
//
// Threads: plain functions; the control area belongs to its caller.
#include "Nubo/core/inet/control_message.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

namespace inet
{
// The largest read a coalescing socket can deliver whole: the system joins datagrams up to what
// one IP packet could carry. A larger read is cut to the reader's room, as a long datagram is.
constexpr uint32_t COALESCED_READ_MAX = 65536;

// Room for the control message that names the segment size.
using CoalescedControl = ControlArea<int>;

// Asks the socket to coalesce; false when the system cannot (then every read is one datagram).
inline bool EnableCoalescing(int fd)
{
    int one = 1;
    return setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof(one)) == 0;
}

// The segment size a read's control messages name, or 0 when they name none (one datagram).
inline uint32_t SegmentSize(const msghdr& read)
{
    for(cmsghdr* c = CMSG_FIRSTHDR(&read); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&read), c))
        if(c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int)))
        {
            int size;
            std::memcpy(&size, CMSG_DATA(c), sizeof(size));
            return size > 0 ? uint32_t(size) : 0;
        }
    return 0;
}

// Calls each(offset, length) for every datagram of a read of `got` bytes, in order: segments of
// `segment` bytes (0, or at least the read: the read is one datagram), the last one what remains,
// each cut to `cut` bytes as a receive into a buffer of that size would cut it. An empty read is
// one empty datagram.
template <typename F> void ForEachDatagram(uint32_t got, uint32_t segment, uint32_t cut, F&& each)
{
    if(segment == 0 || segment >= got)
        return each(uint32_t(0), std::min(got, cut));
    for(uint32_t at = 0; at < got; at += segment)
        each(at, std::min({segment, got - at, cut}));
}
} // namespace inet
