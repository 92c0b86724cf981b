// An episode's torrent description from any text: the magnet link up to the first line break,
// the Base64 info dictionary after it. Whatever the texts, the episode's trackers are kept, a
// torrent taken from the info is one libtorrent can use, and a description refused holds none.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_bt_torrent_description.h"

#include <libtorrent/torrent_info.hpp>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t cut = text.find('\n');
    jxq::BTDownloadInfo info;
    info.magnet = text.substr(0, cut);
    info.info = cut == std::string::npos ? "" : text.substr(cut + 1);
    info.trackers = {"http://127.0.0.1:1/announce"};
    lt::add_torrent_params params;
    bool taken = jxq::BTDescribeTorrent(info, params);
    fuzz::Check(!params.trackers.empty() && params.trackers.back() == info.trackers[0]);
    if(params.ti)
        fuzz::Check(taken && params.ti->is_valid() && params.ti->num_pieces() >= 0);
    if(!taken)
        fuzz::Check(!params.ti && !info.magnet.empty() && !info.info.empty());
    return 0;
}
