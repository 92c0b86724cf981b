#include "qmx_net/src/video_streaming/evss_bt_no_delay.h"

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace jxq
{
namespace
{
using QuickAck = boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>;

class NoDelayPeer : public lt::peer_plugin
{
public:
    explicit NoDelayPeer(const lt::peer_connection_handle& peer) : _peer(peer) {}

    void on_connected() override { _Set(lt::tcp::no_delay(true)); }

    // The kernel leaves quick acknowledgement on its own after a while, so it is asked for again
    // at each block.
    bool on_piece(const lt::peer_request&, lt::span<const char>) override
    {
        _Set(QuickAck(true));
        return false;
    }

private:
    lt::peer_connection_handle _peer;

    // The connection's class is libtorrent's own, whose type information its library does not
    // export, so the undefined-behaviour checker's type check of the call is left out.
    template <typename OPTION> __attribute__((no_sanitize("vptr"))) void _Set(const OPTION& option)
    {
        if(std::shared_ptr<lt::peer_connection> connection = _peer.native_handle())
        {
            lt::error_code ignored;
            connection->get_socket().set_option(option, ignored);
        }
    }
};

class NoDelayTorrent : public lt::torrent_plugin
{
public:
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& peer) override
    {
        return std::make_shared<NoDelayPeer>(peer);
    }
};
} // namespace

std::shared_ptr<lt::torrent_plugin> BTNoDelayExtension(const lt::torrent_handle&, lt::client_data_t)
{
    return std::make_shared<NoDelayTorrent>();
}
} // namespace jxq
