#pragma once
// The queue of the embedded HTTP server: accepted connections wait in it for a request thread.
#include "Nubo/core/ext/async_data_queue.h"
#include "Nubo/core/inet/http_accepted_socket.h"
#include "Nubo/core/inet/inet_addr.h"

#include <memory>

namespace inet
{
struct HttpIncomingConnection
{
    std::shared_ptr<HttpAcceptedSocket> connection;
    InetAddr peer;        // as accept returned it
    bool watched = false; // in the ready set's epoll set already
};

// Polled: the request threads wait on the ready set, which counts the queued items for them.
using HttpConnectionQueue = ext::AsyncDataQueue<HttpIncomingConnection, 32>;
} // namespace inet
