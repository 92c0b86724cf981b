// PeerTunnelsCore: offering files to contacts, their records and the readers that serve them.
#include "Nubo/core/os/delayed_garbage_collection.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/replica/peer_tunnels/file_served.h"
#include "qmx_vyra/src/replica/peer_tunnels/peer_tunnels_core.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osn
{
namespace
{
// Counted from the last use of a reader that has no tunnels bound; each new request inside this
// time is spared reopening the file.
constexpr int64_t SERVED_IDLE_MS = 5000;
// A reader stopped or found idle may still be returning from a tunnel thread's last call.
constexpr int STOPPED_SERVING_GRACE_MS = 1000;

// Keys are the 32 raw hash bytes, which is why the walks over a family skip keys of another length
// before copying them into a FileHash.
ext::SliceValue HashKey(const FileHash& hash) { return ext::SliceValue(hash.Bytes, 32); }

// Size and modification time (seconds, 0 when unreadable) of an open file.
bool StatOpen(int fd, uint64_t& size, int64_t& modified)
{
    struct stat st;
    if(::fstat(fd, &st) != 0)
        return false;
    size = uint64_t(st.st_size);
    modified = st.st_mtim.tv_sec;
    return true;
}

// A missing file gives 0, which does not match a record with a real modification time, so callers
// need no separate test for absence.
int64_t ModifiedTimeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : 0;
}
} // namespace

// A family that is not open, an absent key and bytes that do not parse all answer false alike. In
// the last case out may be partly filled.
bool PeerTunnelsCore::_ReadRecord(const ext::RocksDB& family, const FileHash& hash, FileRecord& out)
{
    std::string bytes;
    return !family.IsEmpty() && family.Get(HashKey(hash), bytes) && out.Parse(bytes.data(), bytes.size());
}

// Nothing is written when the record cannot be composed, so the stored version then stays as it
// was.
bool PeerTunnelsCore::_StoreRecord(ext::RocksDB& family, const FileHash& hash, const FileRecord& record)
{
    std::string bytes;
    return record.Compose(bytes) && family.Set(HashKey(hash), bytes);
}

bool PeerTunnelsCore::GetServedRecord(const FileHash& hash, FileRecord& out)
{
    return _ReadRecord(_file_serving, hash, out) && out.IsServed();
}

// A relative path is joined to the current base directory at each use, so such a record holds no
// trace of where the base lay when it was stored.
std::string PeerTunnelsCore::_FullPath(const FileRecord& record) const
{
    return record.flags & FILE_RECORD_ABSOLUTE_PATH ? record.path : _base + record.path;
}

bool PeerTunnelsCore::_GetFileFullPath(const FileRecord& record, std::string& out)
{
    out = _FullPath(record);
    struct stat st;
    return ::stat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == record.size;
}

// The handle is changed in place: a group's handle is negated, so group 42 is stored as -42 and
// cannot be confused with a user's entry. ANY_REQUESTER passes without a lookup, and unknown
// contacts or kinds below CONTACT_USER are refused.
bool PeerTunnelsCore::_ResolveAllowedPeer(osn_contact& contact)
{
    if(contact == ANY_REQUESTER)
        return true;
    const ContactBase* record = _book.GetContact(contact);
    if(!record || record->GetKind() < CONTACT_USER)
        return false;
    if(record->GetKind() == CONTACT_GROUP)
        contact = -contact;
    return true;
}

// A hash that is already served from an unchanged file gains the contact as a further entry, or
// just a new time if the contact is listed. Otherwise the record is written anew for the given
// path. The hash is taken from the caller and not computed here.
bool PeerTunnelsCore::AddFileSource(const char* path, const FileHash& hash, const std::string& hint,
                                    FileMetadata& out, osn_contact contact)
{
    if(!path || !_ResolveAllowedPeer(contact))
        return false;
    // Opening the file proves that this process can read it, which a plain stat would not. The
    // size and time come from the same descriptor, so they belong to the file that was opened.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if(fd < 0)
        return false;
    uint64_t size = 0;
    int64_t modified = 0;
    const bool stated = StatOpen(fd, size, modified);
    ::close(fd);
    if(!stated)
        return false;

    FileRecord record;
    // The list starts with the new contact alone; earlier entries are added only when the recorded
    // file is unchanged, since they were granted for that content.
    std::vector<osn_contact> entries{contact};
    if(GetServedRecord(hash, record))
    {
        out = {hash, size, record.modified};
        const std::string full = _FullPath(record);
        struct stat st;
        // This tests the file at the record's own path, which may differ from the path passed in.
        const bool unchanged = ::stat(full.c_str(), &st) == 0 && uint64_t(st.st_size) == record.size &&
                               ModifiedTimeOf(full) == record.modified;
        if(unchanged && !record.contacts.empty())
        {
            if(std::find(record.contacts.begin(), record.contacts.end(), contact) != record.contacts.end())
            {
                record.time = _node.GetNetworkTime();
                return _StoreRecord(_file_serving, hash, record);
            }
            // Earlier entries follow the new one: contact 7 joining {3, 5} gives {7, 3, 5}. The
            // record is then rewritten with the path of this call.
            entries.insert(entries.end(), record.contacts.begin(), record.contacts.end());
        }
        else if(unchanged)
        {
            std::string ignored;
            if(_GetFileFullPath(record, ignored) && AddFileSourceAllowedPeer(hash, contact, nullptr))
                return true;
        }
    }
    return _RewriteServedRecord(path, hash, hint, std::move(entries), out);
}

bool PeerTunnelsCore::_RewriteServedRecord(const char* path, const FileHash& hash, const std::string& hint,
                                           std::vector<osn_contact> entries, FileMetadata& out)
{
    // Links and ".." are resolved first, so the comparison with the base directory below sees
    // where the file really lies.
    char resolved[PATH_MAX];
    if(!::realpath(path, resolved))
        return false;
    const int fd = ::open(resolved, O_RDONLY | O_CLOEXEC);
    FileRecord record;
    // Size and time are read again from the resolved file, so the record and out agree even if the
    // file changed since the caller looked.
    const bool stated = fd >= 0 && StatOpen(fd, record.size, record.modified);
    if(fd >= 0)
        ::close(fd);
    if(!stated)
        return false;
    std::string absolute = resolved;
    std::replace(absolute.begin(), absolute.end(), '\\', '/');
    // With base "/d/" the file "/d/a/b.txt" is stored as "a/b.txt" without the absolute flag,
    // while "/x/b.txt" keeps its full path and gets the flag that _FullPath tests.
    if(absolute.compare(0, _base.size(), _base) == 0)
    {
        record.path = absolute.substr(_base.size());
        record.flags = FILE_RECORD_CONTACT_ENTRIES;
    }
    else
    {
        record.path = absolute;
        record.flags = FILE_RECORD_CONTACT_ENTRIES | FILE_RECORD_ABSOLUTE_PATH;
    }
    // The file is complete by nature, and this state makes GetDownloadStatus check a served hash
    // against the disk instead of looking for resume data.
    record.state = DOWNLOAD_COMPLETED;
    record.time = _node.GetNetworkTime();
    record.hint = hint;
    record.contacts = std::move(entries);
    out = {hash, record.size, record.modified};
    return _StoreRecord(_file_serving, hash, record);
}

bool PeerTunnelsCore::AddFileSourceAllowedPeer(const FileHash& hash, osn_contact contact, FileMetadata* out)
{
    FileRecord record;
    if(!_ResolveAllowedPeer(contact) || !GetServedRecord(hash, record))
        return false;
    // Filled before the entry list is examined, so the caller may receive the metadata together
    // with a false.
    if(out)
        *out = {hash, record.size, record.modified};
    if(record.contacts.empty())
        return false;
    // A contact that is already listed is not added twice, but the record's time is still renewed
    // below.
    if(std::find(record.contacts.begin(), record.contacts.end(), contact) == record.contacts.end())
        record.contacts.push_back(contact);
    record.time = _node.GetNetworkTime();
    return _StoreRecord(_file_serving, hash, record);
}

// The caller must already have taken the object out of _served, or replace its entry right after,
// because the object is queued for deletion here.
void PeerTunnelsCore::_StopServing(FileServed* served)
{
    std::vector<jxq::MLT_TUNNEL_HANDLE> bound;
    {
        // The tunnels are copied under the reader's own lock, and the lock is released before the
        // tunnel manager is called, so it is not held while the manager works on the reader.
        os::CriticalSection::Holder hold(served->GetLock());
        bound = served->_Tunnels();
    }
    if(_tunnels)
        for(jxq::MLT_TUNNEL_HANDLE tunnel : bound)
            _tunnels->StopFileServing(tunnel, served);
    os::DelayedGarbageCollection::DeleteObj(served, STOPPED_SERVING_GRACE_MS);
}

bool PeerTunnelsCore::RemoveFileSource(const FileHash& hash, osn_contact contact)
{
    os::CriticalSection::Holder hold(_file_lock);
    FileRecord record;
    if(!GetServedRecord(hash, record))
        return false;
    // Here ANY_REQUESTER means the whole record, whichever contacts it lists, and not a single
    // entry.
    if(contact == ANY_REQUESTER)
        return _file_serving.Delete(HashKey(hash));
    const int entry = record.FindPeer(contact);
    if(entry < 0)
        return false;
    auto served = _served.find(hash);
    if(served != _served.end())
    {
        // One reader serves all tunnels of the file, so it is stopped for the remaining contacts
        // too. When they ask again, _OnFileRequest checks the shortened list and opens a new
        // reader.
        FileServed* object = served->second;
        _served.erase(served);
        _StopServing(object);
    }
    record.contacts.erase(record.contacts.begin() + entry);
    return _StoreRecord(_file_serving, hash, record);
}

void PeerTunnelsCore::RemoveFileSource(osn_contact contact)
{
    os::CriticalSection::Holder hold(_file_lock);
    if(_file_serving.IsEmpty())
        return;
    // A RocksDB iterator reads the state from when it was created, so storing records during the
    // walk neither disturbs it nor brings a rewritten record up twice.
    std::unique_ptr<rocksdb::Iterator> it(_file_serving.NewIterator());
    for(it->SeekToFirst(); it->Valid(); it->Next())
    {
        FileRecord record;
        // RemovePeer stands last because it changes the record, and its false skips the store for
        // files this contact has no entry in.
        if(it->key().size() != 32 || !record.Parse(it->value().data(), it->value().size()) ||
           !record.IsServed() || !record.RemovePeer(contact))
            continue;
        FileHash hash;
        std::memcpy(hash.Bytes, it->key().data(), 32);
        (void)_StoreRecord(_file_serving, hash, record);
    }
}

std::vector<FileListing>
PeerTunnelsCore::_ListRecords(const ext::RocksDB& family,
                              const std::function<bool(const FileRecord&, FileListing&)>& finish)
{
    std::vector<FileListing> list;
    if(family.IsEmpty())
        return list;
    std::unique_ptr<rocksdb::Iterator> it(family.NewIterator());
    for(it->SeekToFirst(); it->Valid(); it->Next())
    {
        FileRecord record;
        // An entry with an odd key or an unreadable value is left out, and the rest of the list
        // still comes through.
        if(it->key().size() != 32 || !record.Parse(it->value().data(), it->value().size()))
            continue;
        FileListing entry;
        std::memcpy(entry.hash.Bytes, it->key().data(), 32);
        entry.size = record.size;
        entry.name = record.GetFileName();
        entry.hint = record.hint;
        entry.time = record.time;
        // The callback runs after the common fields are set, so it may add to them or override
        // them before the entry is kept.
        if(finish(record, entry))
            list.push_back(std::move(entry));
    }
    // The sort is stable, so records with equal times keep the order of their keys and the list
    // does not shuffle between calls: times 5, 9, 5 give 9, 5, 5.
    std::stable_sort(list.begin(), list.end(),
                     [](const FileListing& a, const FileListing& b) { return a.time > b.time; });
    return list;
}

std::vector<FileListing> PeerTunnelsCore::PopulateServedSources()
{
    return _ListRecords(_file_serving,
                        [this](const FileRecord& record, FileListing& entry)
                        {
                            if(!record.IsServed())
                                return false;
                            std::string full;
                            // The path itself is not needed; only whether a regular file of the
                            // recorded size is there decides the state.
                            entry.state =
                                _GetFileFullPath(record, full) ? DOWNLOAD_COMPLETED : DOWNLOAD_MISSING;
                            entry.entries = uint16_t(record.contacts.size());
                            return true;
                        });
}

jxq::MLT_OutgoingFileReader* PeerTunnelsCore::_OnFileRequest(PeerCable&, jxq::MLT_TUNNEL_HANDLE tunnel,
                                                             const FileHash& hash, uint64_t size)
{
    // The requester is taken from the tunnel and not from the request, so the permission check
    // rests on who the tunnel belongs to.
    const osn_contact requester = _GetTunnelPeer(tunnel);
    FileRecord record;
    // An unknown peer, a hash not served, a contact not allowed and a wrong size all give the same
    // null, so the answer does not tell them apart.
    if(requester == CONTACT_UNASSIGNED || !GetServedRecord(hash, record) ||
       !record.IsPeerAllowed(_book, requester) || record.size != size)
        return nullptr;
    {
        // The lock covers only the lookup. The file is checked and opened without it, so slow disk
        // work does not hold up other users of the file maps.
        os::CriticalSection::Holder hold(_file_lock);
        auto found = _served.find(hash);
        if(found != _served.end() && found->second->GetSize() == size)
            return found->second->BindTunnel(tunnel);
    }
    std::string full;
    if(!_GetFileFullPath(record, full))
        return nullptr;
    auto created = std::make_unique<FileServed>(hash, size, [this] { return _Now(); });
    if(!created->Open(full))
        return nullptr;
    os::CriticalSection::Holder hold(_file_lock);
    FileServed*& slot = _served[hash];
    // Another tunnel's thread may have registered a reader while the lock was free. That one is
    // then used, and the reader just created is destroyed with its unique_ptr.
    if(slot && slot->GetSize() == size)
        return slot->BindTunnel(tunnel);
    // A reader left over for another size no longer fits the record and is stopped before its slot
    // is taken over.
    if(slot)
        _StopServing(slot);
    // The map holds plain pointers, so from here the reader belongs to _served until one of the
    // removal paths hands it to delayed deletion.
    slot = created.release();
    return slot->BindTunnel(tunnel);
}

size_t PeerTunnelsCore::GetServedFileCount()
{
    os::CriticalSection::Holder hold(_file_lock);
    return _served.size();
}

void PeerTunnelsCore::_SweepServed(int64_t now)
{
    // The caller must hold the file lock. A reader last used at 10000 stays at 15000 and goes at
    // 15001; having no tunnels, it needs no StopFileServing first.
    for(auto it = _served.begin(); it != _served.end();)
        if(!it->second->HasTunnels() && now - it->second->GetLastUse() > SERVED_IDLE_MS)
        {
            os::DelayedGarbageCollection::DeleteObj(it->second, STOPPED_SERVING_GRACE_MS);
            it = _served.erase(it);
        }
        else
            ++it;
}

void PeerTunnelsCore::_DeleteServedFiles()
{
    // No tunnel is told to stop serving here, unlike in _StopServing, so the tunnels must be done
    // with the readers before the delay runs out.
    for(auto& [hash, served] : _served)
        os::DelayedGarbageCollection::DeleteObj(served, STOPPED_SERVING_GRACE_MS);
    _served.clear();
}
} // namespace osn
