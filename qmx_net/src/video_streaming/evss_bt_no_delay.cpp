#include "qmx_net/src/video_streaming/evss_bt_no_delay.h"

#include <boost/asio/post.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace jxq
{
namespace
{
using QuickAck = boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>;

// Every hook runs on libtorrent's network thread, and so does the posted re-arm.
class NoDelayPeer : public lt::peer_plugin, public std::enable_shared_from_this<NoDelayPeer>
{
public:
    explicit NoDelayPeer(const lt::peer_connection_handle& peer) : _peer(peer) {}

    void on_connected() override { _Set(lt::tcp::no_delay(true)); }

    // A block's arrival makes the session ask for more; the other hooks are its other small
    // messages. Each one leaves the kernel delaying its acknowledgements (see _RearmAfterWrite).
    bool on_piece(const lt::peer_request&, lt::span<const char>) override
    {
        _RearmAfterWrite();
        return false;
    }
    void sent_request(const lt::peer_request&) override { _RearmAfterWrite(); }
    void sent_cancel(const lt::peer_request&) override { _RearmAfterWrite(); }
    void sent_have(lt::piece_index_t) override { _RearmAfterWrite(); }
    void sent_interested() override { _RearmAfterWrite(); }
    void sent_not_interested() override { _RearmAfterWrite(); }

private:
    // A message queued while an earlier write is still under way leaves in that write's completion,
    // which can run after the first re-arm; the second catches it.
    static constexpr int REARM_ROUNDS = 2;

    lt::peer_connection_handle _peer;
    bool _rearm_posted = false;

    // Data sent shortly after data received makes the kernel take the connection for an exchange
    // of questions and answers, and from then on it holds each acknowledgement for the answer it
    // expects to ride on. The peer's block then waits behind the 13-byte header of its piece
    // message, which the peer's kernel keeps back until that header is acknowledged. Quick
    // acknowledgement ends that mode, but only once the message has left: the session writes at
    // the end of the handler that queued it, so the re-arm is posted to run after that handler.
    // One post covers every message of the handler.
    void _RearmAfterWrite()
    {
        if(_rearm_posted)
            return;
        _rearm_posted = _PostRearm(REARM_ROUNDS);
    }

    // Answers whether it posted (a TCP connection that is still there).
    bool _PostRearm(int rounds)
    {
        std::shared_ptr<lt::peer_connection> connection = _Connection();
        lt::tcp::socket* socket = _TcpSocket(connection.get());
        if(!socket)
            return false;
        boost::asio::post(socket->get_executor(),
                          [weak = weak_from_this(), rounds]
                          {
                              if(std::shared_ptr<NoDelayPeer> self = weak.lock())
                              {
                                  self->_Set(QuickAck(true));
                                  self->_rearm_posted = rounds > 1 && self->_PostRearm(rounds - 1);
                              }
                          });
        return true;
    }

    // The connection's class is libtorrent's own, whose type information its library does not
    // export, so the undefined-behaviour checker's type check of the calls below is left out.
    __attribute__((no_sanitize("vptr"))) std::shared_ptr<lt::peer_connection> _Connection() const
    {
        return _peer.native_handle();
    }
    // The plain TCP socket of the connection; null for none or another kind.
    static __attribute__((no_sanitize("vptr"))) lt::tcp::socket* _TcpSocket(lt::peer_connection* connection)
    {
        return connection ? boost::get<lt::tcp::socket>(&connection->get_socket()) : nullptr;
    }
    template <typename OPTION> __attribute__((no_sanitize("vptr"))) void _Set(const OPTION& option)
    {
        if(std::shared_ptr<lt::peer_connection> connection = _Connection())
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
