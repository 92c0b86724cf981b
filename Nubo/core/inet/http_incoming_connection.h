#pragma once
// The queue of the embedded HTTP server, and the item that stands for one connection in it and in
// the ready set: accepted connections wait in the queue for a request thread, and between reads in
// the ready set, carrying the part of a request that has come so far.
#include "Nubo/core/ext/async_data_queue.h"
#include "Nubo/core/inet/http_accepted_socket.h"
#include "Nubo/core/inet/http_request_bytes.h"
#include "Nubo/core/inet/inet_addr.h"

#include <memory>

namespace inet
{
struct HttpIncomingConnection
{
    std::shared_ptr<HttpAcceptedSocket> connection;
    InetAddr peer;            // as accept returned it
    InetAddr local;           // the server's address the client reached
    HttpRequestBytes pending; // the request received so far, while the connection waits for more
    int watched_in = -1;      // the ready set's epoll set that watches it already
};

// Polled: the request threads wait on the ready set, which counts the queued items for them.
using HttpConnectionQueue = ext::AsyncDataQueue<HttpIncomingConnection, 32>;
} // namespace inet
