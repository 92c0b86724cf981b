#pragma once
// The queue of the embedded HTTP server: accepted connections, and kept-alive ones that have bytes
// to read again, wait in it for a request thread.
#include "Nubo/core/ext/async_data_queue.h"
#include "Nubo/core/inet/http_accepted_socket.h"
#include "Nubo/core/inet/inet_addr.h"

#include <memory>

namespace inet
{
struct HttpIncomingConnection
{
    std::shared_ptr<HttpAcceptedSocket> connection; // empty in the wake-up items of Stop
    InetAddr peer;                                  // as accept returned it
};

using HttpConnectionQueue = ext::AsyncDataQueueInfinite<HttpIncomingConnection, 32>;
} // namespace inet
