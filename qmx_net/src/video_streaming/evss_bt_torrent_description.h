#pragma once
// How a BitTorrent downloader describes its torrent to libtorrent from an episode's texts: the
// magnet link when it parses, every tracker of the episode, and the info dictionary (Base64 of its
// bencoding) when it decodes into a torrent. Each failure is logged.
//
// Threads: any.
// On failure: false only when neither the magnet link nor a given info can be used; with a
// failed magnet link and no info at all the description is empty (libtorrent refuses it).
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"

#include <libtorrent/add_torrent_params.hpp>

namespace jxq
{
bool BTDescribeTorrent(const BTDownloadInfo& info, lt::add_torrent_params& params);
} // namespace jxq
