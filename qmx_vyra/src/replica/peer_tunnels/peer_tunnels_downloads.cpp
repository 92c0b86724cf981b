// PeerTunnelsCore: downloads of files that contacts offer, their records and their transfers.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/nodes/free_download_name.h"
#include "qmx_vyra/src/replica/peer_tunnels/download_file_name.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_download.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace osn
{
namespace
{
// A download object without transfer and tunnel is kept this long after its last use, so a quick
// resume finds it still registered.
constexpr int64_t DOWNLOAD_IDLE_MS = 2000;
constexpr uint32_t LATENCY_PERIOD_S = 15;
constexpr int WRITER_GRACE_MS = 1000;

// The key is the raw 32 bytes of the hash, the same in the record family and in the control
// family, so one hash reaches both the record and its resume data.
ext::SliceValue HashKey(const FileHash& hash) { return ext::SliceValue(hash.Bytes, 32); }

bool IsRegularFileOfSize(const std::string& path, uint64_t size)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
}
} // namespace

// A record that parses but is marked as served is refused. The answer can therefore be false with
// out already filled, and callers must not read out after a false.
bool PeerTunnelsCore::GetDownloadRecord(const FileHash& hash, FileRecord& out)
{
    return _ReadRecord(_file_download, hash, out) && !out.IsServed();
}

// Only the record is written here; no tunnel is opened and no byte is fetched until
// ControlDownload is called with pause false. The file lock spans the read and the store, so two
// offers of the same hash cannot lose each other's source.
void PeerTunnelsCore::AddDownload(const FileMetadata& metadata, const char* name, const std::string& hint,
                                  osn_contact contact, const jxq::DhtAddress& device)
{
    os::CriticalSection::Holder hold(_file_lock);
    if(_file_download.IsEmpty())
        return;
    const FileSource source{contact, device};
    FileRecord record;
    if(GetDownloadRecord(metadata.hash, record))
    {
        // A new source goes to the front because ControlDownload asks only the first one. With
        // sources {A} and an offer from B the list becomes {B, A}; a source already listed keeps
        // its place.
        if(std::find(record.sources.begin(), record.sources.end(), source) == record.sources.end())
            record.sources.insert(record.sources.begin(), source);
    }
    else
    {
        // The failed read may have left parsed fields behind, so the record starts again from its
        // defaults.
        record = FileRecord();
        record.size = metadata.size;
        record.modified = metadata.modified;
        record.state = DOWNLOAD_PAUSED;
        // The name is probed together with the temporary suffix, since the transfer's partial file
        // lies beside the final one and must not meet an existing file either.
        std::string chosen;
        (void)_details::ProbeAvailableFilenameAndSuffix(_base + SafeDownloadName(name, metadata.hash), chosen,
                                                        FileDownload::TEMPORARY_SUFFIX);
        // The path is stored relative to the base directory: with base "/d/" and chosen "/d/a.pdf"
        // it becomes "a.pdf", and _FullPath puts the base back. The base is joined without a
        // separator, so it has to end in one.
        record.path = chosen.substr(_base.size());
        record.hint = hint;
        record.sources = {source};
    }
    // An offer repeated for a known hash also renews the time, which moves the entry up in the
    // listing that _ListRecords sorts newest first.
    record.time = _node.GetNetworkTime();
    (void)_StoreRecord(_file_download, metadata.hash, record);
}

// Pausing stops the transfer but leaves the object registered for _SweepDownloads to retire.
// Resuming reuses that object or creates one, gets a tunnel to the first source and starts the
// transfer on it. False means that there is no download record, no object could be created or no
// source is known.
bool PeerTunnelsCore::ControlDownload(const FileHash& hash, bool pause)
{
    os::CriticalSection::Holder hold(_file_lock);
    FileRecord record;
    if(!GetDownloadRecord(hash, record))
        return false;
    auto registered = _downloads.find(hash);
    if(pause)
    {
        if(registered != _downloads.end() && registered->second->GetTransfer() != jxq::MLT_NO_FILE_DOWNLOAD &&
           _tunnels)
            (void)_tunnels->StopFileDownload(registered->second->GetTunnel(),
                                             registered->second->GetTransfer());
        // The record is read again, because stopping the transfer may have changed its state in
        // the meantime. Only a running state turns into paused, so a completed or rejected
        // download keeps its state.
        if(GetDownloadRecord(hash, record) && record.state & DOWNLOAD_RUNNING)
        {
            record.state = DOWNLOAD_PAUSED;
            (void)_StoreRecord(_file_download, hash, record);
        }
        return true;
    }
    // A valid tunnel means the download is already attached, so a second resume starts no second
    // transfer.
    if(registered != _downloads.end() && registered->second->GetTunnel().IsValid())
        return true;
    if(registered == _downloads.end())
    {
        // The object receives the control family, so it can work with the resume data stored under
        // the same hash.
        std::unique_ptr<FileDownload> created =
            FileDownload::Create(_file_download_control, hash, record.size, record.modified,
                                 _FullPath(record), [this] { return _Now(); });
        if(!created)
            return false;
        registered = _downloads.emplace(hash, std::move(created)).first;
    }
    if(record.sources.empty())
        return false;
    FileDownload& download = *registered->second;
    const FileSource& source = record.sources.front();
    const auto [tunnel, device] = _GetCable({source.contact, TUNNEL_SCENARIO_FILE_TRANSFER}, &source.device);
    // Failing to get a tunnel is not an error here: the state below still becomes requested and
    // the answer is true.
    if(tunnel.IsValid())
    {
        // The tunnel is set before the transfer starts, because the download object is handed over
        // as the writer and may be called on a tunnel thread before StartFileDownload returns.
        download.SetTunnel(tunnel);
        download.AdoptTransfer(_tunnels->StartFileDownload(tunnel, hash, record.size, &download, 0));
    }
    // Read afresh for the same reason as when pausing: a state stored since the first read must
    // not be overwritten by the older copy.
    if(GetDownloadRecord(hash, record) && !(record.state & DOWNLOAD_RUNNING))
    {
        record.state = DOWNLOAD_REQUESTED;
        (void)_StoreRecord(_file_download, hash, record);
    }
    return true;
}

void PeerTunnelsCore::RemoveDownload(const FileHash& hash)
{
    os::CriticalSection::Holder hold(_file_lock);
    FileRecord record;
    if(!GetDownloadRecord(hash, record))
        return;
    auto registered = _downloads.find(hash);
    if(registered != _downloads.end())
    {
        // Ownership leaves the map first, so the hash no longer finds the object, while the local
        // pointer keeps it alive through the stop and the discard. Deletion comes last and is
        // delayed by _RetireDownload.
        std::unique_ptr<FileDownload> download = std::move(registered->second);
        _downloads.erase(registered);
        if(download->GetTransfer() != jxq::MLT_NO_FILE_DOWNLOAD && _tunnels)
            (void)_tunnels->StopFileDownload(download->GetTunnel(), download->GetTransfer());
        download->Discard();
        _RetireDownload(std::move(download));
    }
    else
    {
        // Without a registered object nobody else clears the partial file, so it is removed by
        // name. lstat does not follow links, so a symbolic link or a directory of that name is
        // left alone, and so is a finished file at the full path.
        const std::string temporary = _FullPath(record) + FileDownload::TEMPORARY_SUFFIX;
        struct stat st;
        if(::lstat(temporary.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            (void)::unlink(temporary.c_str());
    }
    (void)_file_download_control.Delete(HashKey(hash));
    (void)_file_download.Delete(HashKey(hash));
}

// The live object answers first, then the transfer's own figures, and last the stored record with
// its resume data. False is returned only when the hash has neither a download record nor a served
// one.
bool PeerTunnelsCore::GetDownloadStatus(const FileHash& hash, FileDownloadStatus& out)
{
    out = FileDownloadStatus();
    os::CriticalSection::Holder hold(_file_lock);
    auto registered = _downloads.find(hash);
    jxq::MLT_FileDownloadStatus transfer;
    if(registered != _downloads.end())
    {
        const FileDownload& download = *registered->second;
        out.total = download.GetSize();
        out.available = download.GetDownloadedBytes();
        const jxq::MLT_TUNNEL_HANDLE tunnel = download.GetTunnel();
        if(download.GetTransfer() == jxq::MLT_NO_FILE_DOWNLOAD)
        {
            // An object without a transfer is either finished or waiting. A finished one reports
            // the full size as available, whatever its byte counter says.
            out.state = download.IsFinished() ? DOWNLOAD_COMPLETED : DOWNLOAD_PENDING;
            if(download.IsFinished())
                out.available = out.total;
            return true;
        }
        if(_tunnels && _tunnels->GetFileDownloadStatus(tunnel, download.GetTransfer(), transfer))
        {
            (void)_tunnels->GetTunnelLatencyAndLossRate(tunnel, out.latency, out.loss, LATENCY_PERIOD_S);
            out.state = _tunnels->IsTunnelConnected(tunnel) ? DOWNLOAD_DOWNLOADING : DOWNLOAD_REQUESTED;
            out.bandwidth = transfer.speed;
            // The object and the tunnel manager count separately, so the larger figure is shown:
            // 300 and 450 bytes give 450.
            out.available = std::max(out.available, transfer.downloaded);
            return true;
        }
    }
    FileRecord record;
    if(!GetDownloadRecord(hash, record) && !GetServedRecord(hash, record))
        return false;
    // The branch above may have filled some fields before the transfer's status could not be had,
    // so they are reset before the record is used.
    out = FileDownloadStatus();
    out.total = record.size;
    out.state = DOWNLOAD_PAUSED;
    if(record.state == DOWNLOAD_COMPLETED)
    {
        // A completed record is checked against the disk. If a 500 byte file was deleted or now
        // has another size, the status is missing with 0 of 500 bytes.
        const bool there = IsRegularFileOfSize(_FullPath(record), record.size);
        out.available = there ? out.total : 0;
        out.state = there ? DOWNLOAD_COMPLETED : DOWNLOAD_MISSING;
        return true;
    }
    std::string resume;
    if(!_file_download_control.IsEmpty() && _file_download_control.Get(HashKey(hash), resume) &&
       !resume.empty())
    {
        const uint64_t bytes = jxq::MultiLinkTunnels::GetControlBlockNumDownloadedBytes(
            reinterpret_cast<const uint8_t*>(resume.data()), uint32_t(resume.size()), record.size);
        // A resume block claiming more than the file holds is not believed: 1200 bytes for a file
        // of 1000 count as 0.
        out.available = bytes > record.size ? 0 : bytes;
    }
    if(record.state == DOWNLOAD_REJECTED)
        out.state = DOWNLOAD_REJECTED;
    return true;
}

std::vector<FileListing> PeerTunnelsCore::PopulateDownload(uint8_t mask)
{
    return _ListRecords(_file_download,
                        [this, mask](const FileRecord& record, FileListing& entry)
                        {
                            // States are bits, so the mask can select several at once.
                            if(record.IsServed() || !(record.state & mask))
                                return false;
                            // Only a finished download is at its full path; one under way is listed
                            // in its state.
                            std::string full;
                            const bool missing =
                                record.state == DOWNLOAD_COMPLETED && !_GetFileFullPath(record, full);
                            entry.state = missing ? uint8_t(DOWNLOAD_MISSING) : record.state;
                            return true;
                        });
}

// With FULLPATH_ANY the served file is tried before the downloaded one; the other two modes each
// leave one of them out.
bool PeerTunnelsCore::GetFileFullPath(const FileHash& hash, std::string& out, int mode)
{
    FileRecord record;
    if(mode != FULLPATH_DOWNLOADED && GetServedRecord(hash, record) && _GetFileFullPath(record, out))
    {
        struct stat st;
        // Size alone would miss an edit that keeps the length, so the served file must also carry
        // the recorded modification time. If it differs, the search goes on to the download
        // record.
        const int64_t modified = ::stat(out.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : 0;
        if(modified == record.modified)
            return true;
    }
    if(mode != FULLPATH_SERVED && GetDownloadRecord(hash, record) && _GetFileFullPath(record, out))
        return true;
    // _GetFileFullPath writes the path even when it answers false, so a rejected path is wiped
    // here.
    out.clear();
    return false;
}

void PeerTunnelsCore::_SetDownloadState(const FileHash& hash, uint8_t state)
{
    // Without a download record nothing is stored, so an event that arrives after RemoveDownload
    // does not bring the record back.
    FileRecord record;
    if(!GetDownloadRecord(hash, record))
        return;
    record.state = state;
    (void)_StoreRecord(_file_download, hash, record);
}

void PeerTunnelsCore::_OnFileDownloaded(const FileHash& hash) { _SetDownloadState(hash, DOWNLOAD_COMPLETED); }

void PeerTunnelsCore::_OnFileDownloadInterrupted(const FileHash& hash,
                                                 jxq::MLT_TunnelEventHandler::FDI_Reason reason)
{
    switch(reason)
    {
    // A closed tunnel leaves the stored state as it is, so a running download still counts as
    // running.
    case jxq::MLT_TunnelEventHandler::FDI_TUNNEL_CLOSED: return;
    // The resume data is deleted before the state changes, otherwise the next start would meet the
    // same unusable data again.
    case jxq::MLT_TunnelEventHandler::FDI_INVALID_RESUME_RECORD:
        (void)_file_download_control.Delete(HashKey(hash));
        return _SetDownloadState(hash, DOWNLOAD_PAUSED);
    case jxq::MLT_TunnelEventHandler::FDI_REFUSED_BY_PEER: return _SetDownloadState(hash, DOWNLOAD_REJECTED);
    default: return _SetDownloadState(hash, DOWNLOAD_PAUSED);
    }
}

void PeerTunnelsCore::_RetireDownload(std::unique_ptr<FileDownload> download)
{
    // A tunnel's thread that has just released the writer may still be returning from it.
    os::DelayedGarbageCollection::DeleteObj(download.release(), WRITER_GRACE_MS);
}

void PeerTunnelsCore::_RetireDownloads()
{
    // Moving the pointers out leaves null entries in the map, so the clear has to follow before
    // anyone looks a download up.
    for(auto& [hash, download] : _downloads)
        _RetireDownload(std::move(download));
    _downloads.clear();
}

size_t PeerTunnelsCore::GetDownloadObjectCount()
{
    os::CriticalSection::Holder hold(_file_lock);
    return _downloads.size();
}

void PeerTunnelsCore::_SweepDownloads(int64_t now)
{
    // No lock is taken here, so the caller must hold the file lock. The comparison is strict: last
    // used at 10000, an object stays at 12000 and goes at 12001.
    for(auto it = _downloads.begin(); it != _downloads.end();)
        if(it->second->GetTransfer() == jxq::MLT_NO_FILE_DOWNLOAD && !it->second->GetTunnel().IsValid() &&
           now - it->second->GetLastUse() > DOWNLOAD_IDLE_MS)
        {
            _RetireDownload(std::move(it->second));
            it = _downloads.erase(it);
        }
        else
            ++it;
}
} // namespace osn
