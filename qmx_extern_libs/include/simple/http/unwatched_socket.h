#pragma once
// Moving a connected socket between reactors. The reactor of a running I/O context watches every
// socket of that context for every event (edge-triggered), so each answer arriving on a socket
// wakes that context's thread, whether an operation waits there or not. A socket used only by
// synchronous operations on other threads is moved to the unwatched context instead, which no
// thread runs: its events wake nobody.
//
// Threads: any; the socket itself must not be in use by another thread meanwhile.
// On failure: the socket is left closed, so its next operation fails with the error of a closed
// socket.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace simple
{
// An I/O context that no thread runs. It lasts as long as the process, so a socket moved there may
// outlive every manager.
boost::asio::io_context& UnwatchedContext();

// Moves the open socket, of the given protocol, into the reactor of to; it stays non-blocking.
void MoveSocket(boost::asio::ip::tcp::socket& socket, boost::asio::ip::tcp protocol,
                boost::asio::io_context& to);
} // namespace simple
