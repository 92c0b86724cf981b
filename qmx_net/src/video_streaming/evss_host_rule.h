#pragma once
// Whether a request's Host header names the video server itself: its listening address and
// port, or "localhost" and the port when it listens on 127.0.0.1. Any other name is a page's
// whose name was made to point at this machine, which must not drive the server. A request
// without Host (no browser sends one) names the server.
//
// Threads: a plain function. On failure: none; a malformed value names nothing.
#include "Nubo/core/inet/inet_addr.h"

#include <string>

namespace jxq
{
bool EvssHostNamesServer(const std::string& host, const inet::InetAddr& bound, bool on_loopback);
}
