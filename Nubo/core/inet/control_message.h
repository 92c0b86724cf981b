#pragma once
// A message's control area holding one control message: how a send asks the system for
// something per message (UDP_SEGMENT), and how a test builds what a receive would be handed.
//
// Threads: a plain function; the message and the area belong to its caller.
#include <cstring>
#include <sys/socket.h>

namespace inet
{
// Room for one control message carrying a V.
template <typename V> using ControlArea = char[CMSG_SPACE(sizeof(V))];

// Points message at area and writes into it the one control message of level and type carrying
// value. area must be aligned as a cmsghdr.
template <typename V>
void PutControlMessage(msghdr& message, ControlArea<V>& area, int level, int type, V value)
{
    message.msg_control = area;
    message.msg_controllen = sizeof(ControlArea<V>);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(sizeof(V));
    std::memcpy(CMSG_DATA(c), &value, sizeof(V));
}
} // namespace inet
