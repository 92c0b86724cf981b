#pragma once
// The BitTorrent downloader's peer connections send at once, without the kernel's small-segment
// delay, and acknowledge what they receive at once. The downloader wants one chunk's pieces at a
// time, so at each chunk's end its session tells the peer it has what it wanted and then, a moment
// later, asks again: small messages in a row, each held by the kernel until the peer acknowledges
// the one before, which a peer with nothing to send back does only after its delayed
// acknowledgement timer (about 40 ms on Linux), longer than a chunk takes to arrive. The same holds
// in the other direction: a peer sends the 13-byte header of a piece message apart from its block
// and holds the block until the header is acknowledged, and the kernel delays that acknowledgement
// whenever this side has just sent something (a request, a have). So the connections ask for
// immediate acknowledgement again after each message they send. libtorrent has no setting for
// this, so a torrent extension sets the socket options on the connections.
// Threads: libtorrent calls it on its network thread. On failure: a socket that refuses an option
// keeps the kernel's default (slower only).
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <memory>

namespace jxq
{
// For add_torrent_params::extensions.
std::shared_ptr<lt::torrent_plugin> BTNoDelayExtension(const lt::torrent_handle&, lt::client_data_t);
} // namespace jxq
