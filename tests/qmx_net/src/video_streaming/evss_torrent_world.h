#pragma once
// A torrent of a generated video, seeded on 127.0.0.1 by a libtorrent session with its default
// disk from a temporary folder, and a small HTTP tracker of the test at /announce that names the
// seeder to every announce. Optionally a file of lead bytes comes before the video in the
// torrent, so the video starts inside a piece. Every session here listens on 127.0.0.1 only, with
// the DHT, local discovery, UPnP and NAT-PMP off.
#include "qmx_net/src/video_streaming/evss_bt_download_info.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_folder.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include "Nubo/core/os/codec/encoding.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace evss_test
{
inline void LoopbackOnly(lt::settings_pack& pack)
{
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // TCP only: on loopback uTP's delay-based pacing holds a peer to a few MB/s.
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    // A pause or a recheck drops the seeder; by default it is called again only after 60 s.
    pack.set_int(lt::settings_pack::min_reconnect_time, 1);
}

// The downloaders' seam: loopback only, the torrent kept under save_path.
inline jxq::BTSessionSeam LoopbackSeam(const std::string& save_path)
{
    return [save_path](lt::settings_pack& pack, lt::add_torrent_params& params)
    {
        LoopbackOnly(pack);
        params.save_path = save_path;
    };
}

// Answers every announce with the one seeder on 127.0.0.1.
class TorrentTracker
{
public:
    TorrentTracker()
    {
        _http.Handle("/announce",
                     [this](inet::HttpResponse& response, const inet::HttpEndpoint&)
                     {
                         uint16_t port = htons(seeder_port.load());
                         std::string peer("\x7f\x00\x00\x01", 4);
                         peer.append(reinterpret_cast<const char*>(&port), 2);
                         std::string body =
                             "d8:completei1e10:incompletei0e8:intervali60e5:peers6:" + peer + "e";
                         response.Send(body.data(), int(body.size()), "text/plain", 0, false);
                         return true;
                     });
    }
    std::string Url() const { return _http.Url("/announce"); }
    std::atomic<uint16_t> seeder_port{0};

private:
    testing_support::LocalHttpServer _http;
};

class SeededTorrent
{
public:
    SeededTorrent(std::string video_bytes, int piece_size, int64_t lead = 0) : video(std::move(video_bytes))
    {
        lt::file_storage files;
        if(lead)
            files.add_file("episode/lead.bin", lead);
        files.add_file("episode/video.mp4", int64_t(video.size()));
        if(lead)
            _folder.Put("episode/lead.bin", std::string(size_t(lead), 'L'));
        _folder.Put("episode/video.mp4", video);
        lt::create_torrent made(files, piece_size, lt::create_torrent::v1_only);
        made.add_tracker(tracker.Url());
        lt::set_piece_hashes(made, _folder.path);
        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), made.generate());
        torrent = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
        lt::span<const char> section = torrent->info_section();
        info.resize(os::Base64EncodeLength(uint64_t(section.size())));
        os::Base64Encode(info.data(), section.data(), uint64_t(section.size()));
        magnet = lt::make_magnet_uri(*torrent);
        int64_t start = torrent->files().file_offset(lt::file_index_t(lead ? 1 : 0));
        first_piece_index = uint32_t(start / piece_size);
        file_piece_offset = uint32_t(start % piece_size);
        _Seed();
    }
    ~SeededTorrent() { _seeder.reset(); }

    // The downloader's view of the torrent for this chunk layout.
    jxq::BTDownloadInfo Info(uint64_t first_chunk_size, uint64_t chunk_size, bool with_info = true,
                             bool with_magnet = false) const
    {
        jxq::BTDownloadInfo out;
        out.trackers = {tracker.Url()};
        out.info = with_info ? info : "";
        out.magnet = with_magnet ? magnet : "";
        out.first_piece_index = first_piece_index;
        out.file_piece_offset = file_piece_offset;
        out.piece_size = uint64_t(torrent->piece_length());
        out.first_chunk_size = first_chunk_size;
        out.chunk_size = chunk_size;
        out.total_size = video.size();
        out.chunk_count = 1 + (video.size() - first_chunk_size + chunk_size - 1) / chunk_size;
        out.duration = 1000;
        return out;
    }
    bool Seeding() const { return tracker.seeder_port.load() != 0; }

    TorrentTracker tracker;
    const std::string video;
    std::shared_ptr<lt::torrent_info> torrent;
    std::string info; // Base64 of the info dictionary
    std::string magnet;
    uint32_t first_piece_index = 0, file_piece_offset = 0;

private:
    testing_support::TempFolder _folder;
    std::unique_ptr<lt::session> _seeder;

    void _Seed()
    {
        lt::settings_pack pack;
        LoopbackOnly(pack);
        pack.set_int(lt::settings_pack::alert_mask,
                     int(lt::alert_category::status | lt::alert_category::error));
        _seeder = std::make_unique<lt::session>(lt::session_params(std::move(pack)));
        lt::add_torrent_params params;
        params.ti = torrent;
        params.save_path = _folder.path;
        params.flags |= lt::torrent_flags::seed_mode;
        _seeder->async_add_torrent(std::move(params));
        // Its port is known once it listens; a guard of 60 s against a hang only.
        for(auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            !Seeding() && std::chrono::steady_clock::now() < until;)
        {
            _seeder->wait_for_alert(std::chrono::seconds(1));
            std::vector<lt::alert*> alerts;
            _seeder->pop_alerts(&alerts);
            for(lt::alert* alert : alerts)
                if(auto* listening = lt::alert_cast<lt::listen_succeeded_alert>(alert);
                   listening && listening->socket_type == lt::socket_type_t::tcp)
                    tracker.seeder_port = uint16_t(listening->port);
        }
    }
};
} // namespace evss_test
