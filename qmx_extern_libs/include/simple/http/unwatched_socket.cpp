#include "simple/http/unwatched_socket.h"

#include <unistd.h>

namespace simple
{
boost::asio::io_context& UnwatchedContext()
{
    // Never destroyed: sockets parked here may still be closed by objects that outlive statics.
    static boost::asio::io_context* unwatched = new boost::asio::io_context;
    return *unwatched;
}

void MoveSocket(boost::asio::ip::tcp::socket& socket, boost::asio::ip::tcp protocol,
                boost::asio::io_context& to)
{
    boost::system::error_code error;
    int descriptor = socket.release(error); // leaves the old reactor
    if(error)
        return;
    socket = boost::asio::ip::tcp::socket(to);
    socket.assign(protocol, descriptor, error);
    if(error)
    {
        ::close(descriptor);
        return;
    }
    // The descriptor is still non-blocking; the socket's own state forgot it.
    socket.non_blocking(true, error);
}
} // namespace simple
