#include "qmx_net/src/video_streaming/evss_bt_torrent_description.h"

#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/string.h"
#include "simple/logger.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>

namespace jxq
{
namespace
{
// The info dictionary from its Base64 text; null, logged, when any step fails.
std::shared_ptr<lt::torrent_info> InfoOf(const std::string& text)
{
    rt::String bytes;
    if(!os::Base64Decode(rt::String_Ref(text.data(), text.size()), bytes))
    {
        simple::EVSS_LOG::Info("bt info base64 decode fail");
        return nullptr;
    }
    lt::error_code error;
    lt::span<const char> raw(bytes.Begin(), std::ptrdiff_t(bytes.GetLength()));
    lt::bdecode_node node = lt::bdecode(raw, error);
    if(error)
    {
        simple::EVSS_LOG::Info("bdecode info_buffer fail, ec:{}", error.message());
        return nullptr;
    }
    // A torrent file around the dictionary, which is how the library takes one.
    std::string file = "d4:info" + std::string(raw.data(), size_t(raw.size())) + "e";
    auto info = std::make_shared<lt::torrent_info>(file.data(), int(file.size()), error);
    if(error)
    {
        simple::EVSS_LOG::Info("creat torrent_info fail, ec:{}", error.message());
        return nullptr;
    }
    return info;
}
} // namespace

bool BTDescribeTorrent(const BTDownloadInfo& info, lt::add_torrent_params& params)
{
    bool magnet_failed = false;
    if(!info.magnet.empty())
    {
        lt::error_code error;
        params = lt::parse_magnet_uri(info.magnet, error);
        if(error)
        {
            simple::EVSS_LOG::Info("parse magnet uri fail, MagnetUri:{} ec:{}", info.magnet, error.message());
            params = lt::add_torrent_params();
            magnet_failed = true;
        }
    }
    for(const std::string& tracker : info.trackers)
        params.trackers.push_back(tracker);
    if(info.info.empty())
        return true; // with a failed magnet link the torrent is added empty and never becomes valid
    std::shared_ptr<lt::torrent_info> torrent = InfoOf(info.info);
    if(torrent)
        params.ti = torrent;
    return torrent || !magnet_failed;
}
} // namespace jxq
