#pragma once
// osn::PeerTunnelsCore: tunnels between the signed-in user's device and the devices of a contact
// (tunnel application 67), the files the user offers to contacts over them and the files the
// user fetches from contacts. One per node; Init at sign-in after the contact book, Term at
// sign-out and when a sign-in fails half-way.
//
// Tunnels: both ends derive one tunnel identifier and secret from the pair's shared secret (the
// first 32 bytes of the contact's record) and the scenario; an outgoing tunnel carries connection
// data sealed to the contact (tunnel_connection_data.h) that tells the receiver who calls. The
// secret exists only for a contact whose relationship has bit 0 (mutual) or bit 2 (met in a
// group). All tunnels of a (contact, scenario) pair share one cable (peer_cable.h).
// Where each device of each contact was last seen is kept in "device_aps" (key: contact handle,
// device; value: observation time, then the access points), so a tunnel opens without a lookup.
//
// Files: served records in "file_serving", downloads in "file_download" with the transfers'
// resume data in "file_download_control" (file_record.h); peer_tunnels_serving.cpp and
// peer_tunnels_downloads.cpp.
//
// Term withdraws the registration for application 67 before it closes the tunnels, so a tunnel
// arriving after sign-out is refused instead of reaching a cable without a manager.
//
// Threads: incoming connections and cable events on the tunnel manager's threads, the C calls on
// their callers', OnTick on the ticking thread; Init and Term on the sign-in thread. Lock order:
// the file lock, then a served file's own lock; the cable lock is never held while the tunnel
// manager opens or closes a tunnel.
// On failure: refused tunnels answer false to the tunnel manager, nothing logged; a device
// without stored access points logs "LookupAccessPoints failed!" and no tunnel opens.
#include "Nubo/core/ext/rocksdb/rocks_db.h"
#include "Nubo/core/os/critical_section.h"
#include "qmx_net/src/mlt/mlt_interfaces.h"
#include "qmx_net/src/node_access_points.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_record.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_cable.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace jxq
{
class MultiLinkTunnels;
}

struct osn_media_prepare_task;

namespace osn
{
class Contacts;
class MediaPrepareCore;
struct ContactUser;
class FileDownload;
class FileServed;
class SocialNode;

using FileHash = sec::DataBlock<32>;

// A hashing step reports thousandths done; false stops it.
class FileHashProgress
{
public:
    virtual bool Report(uint32_t thousandths) = 0;

protected:
    ~FileHashProgress() = default;
};

// The file a served or download record describes, as the C calls list it.
struct FileListing
{
    FileHash hash{};
    uint64_t size = 0;
    std::string name, hint;
    int64_t time = 0;
    uint8_t state = 0;
    uint16_t entries = 0;
};

struct FileMetadata
{
    FileHash hash{};
    uint64_t size = 0;
    int64_t modified = 0; // seconds
};

struct FileDownloadStatus
{
    uint64_t available = 0, total = 0, bandwidth = 0;
    uint32_t latency = 0, loss = 0;
    uint8_t state = 0;
};

enum FullPathMode : int
{
    FULLPATH_ANY = 0,
    FULLPATH_SERVED = 1,
    FULLPATH_DOWNLOADED = 2,
};

class PeerTunnelsCore final : public jxq::MLT_AppCallback
{
public:
    PeerTunnelsCore(SocialNode& node, Contacts& book);
    ~PeerTunnelsCore();
    PeerTunnelsCore(const PeerTunnelsCore&) = delete;
    PeerTunnelsCore& operator=(const PeerTunnelsCore&) = delete;

    // Life cycle (peer_tunnels_core.cpp). path: the download directory, created when missing;
    // device: this device's address, the node's DHT address.
    bool Init(const char* path, const jxq::DhtAddress& device);
    void Term();
    bool IsRunning() const { return _running.load(); }
    // n a multiple of 15: the idle served files and downloads are swept.
    void OnTick(uint32_t n);
    const std::string& GetBaseDirectory() const { return _base; }

    // Access points of contacts' devices.
    void OnAccessPointsObserved(osn_contact contact, const jxq::DhtAddress& device,
                                const jxq::NodeAccessPoints& aps, int64_t time);
    bool LookupAccessPoints(osn_contact contact, const jxq::DhtAddress& device, jxq::NodeAccessPoints& out);

    // jxq::MLT_AppCallback.
    bool IdentifyIncomingConnection(void* data, uint32_t length, sec::DataBlock<32, false>* uid,
                                    jxq::DhtAddress* device) override;
    bool ResolveIncomingConnection(void* data, uint32_t length, jxq::MLT_TunnelCreateInfo* info) override;

    // Closes every tunnel of the contact; its cables stay.
    void RemoveTunnels(osn_contact contact);
    // The tunnel to use for the pair and device: a connected one, else a new one; (-1, zero).
    std::pair<jxq::MLT_TUNNEL_HANDLE, jxq::DhtAddress> _GetCable(PeerScenario pair,
                                                                 const jxq::DhtAddress* device);
    osn_contact _GetTunnelPeer(jxq::MLT_TUNNEL_HANDLE tunnel);
    // Null when the data does not open; with device, the body must name this device.
    const ContactUser* _DecryptConnectionData(const void* data, uint32_t length, TunnelScenario* scenario,
                                              jxq::DhtAddress* device);
    bool _ComputeTunnelUniqueID(PeerScenario pair, sec::DataBlock<32>& out);
    const ContactUser* _ComputeTunnelSecret(PeerScenario pair, sec::DataBlock<32, true>& out);
    PeerCable* _AllocateCable(PeerScenario pair, const sec::DataBlock<32>& uid);
    size_t GetCableCount();
    std::vector<PeerCable::Endpoint> GetEndpoints(PeerScenario pair);

    // Cable events.
    // False when the cable is retired: the tunnel is to be closed.
    bool _OnAttach(PeerCable& cable, jxq::MLT_TUNNEL_HANDLE tunnel);
    void _OnDetach(PeerCable& cable, jxq::MLT_TUNNEL_HANDLE tunnel);

    // Serving (peer_tunnels_serving.cpp).
    bool AddFileSource(const char* path, const FileHash& hash, const std::string& hint, FileMetadata& out,
                       osn_contact contact);
    bool AddFileSourceAllowedPeer(const FileHash& hash, osn_contact contact, FileMetadata* out);
    bool RemoveFileSource(const FileHash& hash, osn_contact contact);
    void RemoveFileSource(osn_contact contact);
    bool GetServedRecord(const FileHash& hash, FileRecord& out);
    std::vector<FileListing> PopulateServedSources();
    bool _ResolveAllowedPeer(osn_contact& contact);
    // The record's full path; true when a regular file of the record's size is there.
    bool _GetFileFullPath(const FileRecord& record, std::string& out);
    jxq::MLT_OutgoingFileReader* _OnFileRequest(PeerCable& cable, jxq::MLT_TUNNEL_HANDLE tunnel,
                                                const FileHash& hash, uint64_t size);
    size_t GetServedFileCount();
    // SHA-256 of the file in 64 KiB chunks, answered from the process's cache when the path's
    // modification time is unchanged. Hashing is an exclusive media preparation (operation 2) of
    // the task's contacts when a core and a task are given, stopped when the task is cancelled;
    // or it reports to the progress given.
    static bool ComputeFileHash(const char* path, FileHash& out, MediaPrepareCore* core,
                                osn_media_prepare_task* task);
    static bool ComputeFileHash(const char* path, FileHash& out, FileHashProgress* progress);

    // Downloads (peer_tunnels_downloads.cpp).
    void AddDownload(const FileMetadata& metadata, const char* name, const std::string& hint,
                     osn_contact contact, const jxq::DhtAddress& device);
    bool ControlDownload(const FileHash& hash, bool pause);
    void RemoveDownload(const FileHash& hash);
    bool GetDownloadStatus(const FileHash& hash, FileDownloadStatus& out);
    std::vector<FileListing> PopulateDownload(uint8_t mask);
    bool GetFileFullPath(const FileHash& hash, std::string& out, int mode);
    bool GetDownloadRecord(const FileHash& hash, FileRecord& out);
    void _SetDownloadState(const FileHash& hash, uint8_t state);
    void _OnFileDownloaded(const FileHash& hash);
    void _OnFileDownloadInterrupted(const FileHash& hash, jxq::MLT_TunnelEventHandler::FDI_Reason reason);
    size_t GetDownloadObjectCount();

private:
    SocialNode& _node;
    Contacts& _book;
    jxq::MultiLinkTunnels* _tunnels = nullptr;
    std::map<uint64_t, PeerCable*> _cables;
    std::map<int32_t, PeerCable*> _cables_by_tunnel;
    os::CriticalSection _cable_lock;
    ext::RocksDB _device_aps;
    os::CriticalSection _file_lock;
    std::map<FileHash, FileServed*> _served;
    std::map<FileHash, std::unique_ptr<FileDownload>> _downloads;
    ext::RocksDB _file_serving, _file_download, _file_download_control;
    std::string _base;
    jxq::DhtAddress _device{};
    std::atomic<bool> _running{false}; // from Init to Term, for the ticking thread

    int64_t _Now() const;
    std::pair<jxq::MLT_TUNNEL_HANDLE, jxq::DhtAddress>
    _CreateCable(PeerScenario pair, const sec::DataBlock<32>& uid, const jxq::DhtAddress& device);
    bool _StoreRecord(ext::RocksDB& family, const FileHash& hash, const FileRecord& record);
    static bool _ReadRecord(const ext::RocksDB& family, const FileHash& hash, FileRecord& out);
    // The family's records, newest first, that finish takes: it answers false to leave one out and
    // fills what the listing's kind adds (the state, the entry count).
    static std::vector<FileListing>
    _ListRecords(const ext::RocksDB& family,
                 const std::function<bool(const FileRecord&, FileListing&)>& finish);
    bool _RewriteServedRecord(const char* path, const FileHash& hash, const std::string& hint,
                              std::vector<osn_contact> entries, FileMetadata& out);
    std::string _FullPath(const FileRecord& record) const;
    void _StopServing(FileServed* served);
    void _SweepServed(int64_t now);
    void _SweepDownloads(int64_t now);
    void _DeleteServedFiles();
    void _RetireDownload(std::unique_ptr<FileDownload> download);
    void _RetireDownloads();
};
} // namespace osn
