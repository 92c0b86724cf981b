/*
 * Runs two timed workers over one loop, _Run: one posts queued relay messages, the other gets a
 * finished minute of messages and passes it to the host. Enqueue and _Reload fill the queue that
 * _UploadPass drains, and each message accepted by Enqueue also has a file once SetDir has named
 * the folder. That file goes when its post succeeds, or when _Reload finds it too old.
 */
#include "qmx_net/src/mrc/mrc_cloud_client.h"

#include "Nubo/core/os/file.h"
#include "Nubo/core/os/file_list.h"
#include "qmx_net/src/mrc/mrc_cloud_batch.h"
#include "qmx_net/src/net_log.h"
#include "simple/http/http.h"

#include <vector>

namespace jxq
{
namespace
{
constexpr uint32_t FILE_SIZE_MAX = 65536; // far above any message
constexpr uint32_t DIR_MIN = 8;           // shorter texts name no folder
} // namespace

void MrcMessageCloudClient::Init()
{
    if(_upload.IsRunning() || _fetch.IsRunning())
        return;
    // Cleared before the workers are created, since a stop flag left from an earlier Stop would
    // end their loops at once.
    _stop = false;
    _upload.Create([this] { _Run(&MrcMessageCloudClient::_UploadPass); });
    _fetch.Create([this] { _Run(&MrcMessageCloudClient::_FetchPass); });
}

void MrcMessageCloudClient::Stop()
{
    // The flag is raised before the wake, so a worker roused from its sleep finds it set and
    // leaves its loop.
    _stop = true;
    _clock.Wake();
}

void MrcMessageCloudClient::Term()
{
    Stop();
    _upload.WaitForEnding();
    _fetch.WaitForEnding();
}

void MrcMessageCloudClient::_Run(void (MrcMessageCloudClient::*pass)())
{
    // The sleep comes first, so the first pass runs one PASS_MS after the start.
    while(_clock.Sleep(PASS_MS, _stop) && !_stop)
        (this->*pass)();
}

std::string MrcMessageCloudClient::GetUrl() { return _host.GetCloudRootUrl() + "msg_chunk"; }

std::string MrcMessageCloudClient::_Dir()
{
    std::lock_guard<std::mutex> hold(_dir_lock);
    return _dir;
}

void MrcMessageCloudClient::_StoreMessage(const MrcSwarmMessage& message)
{
    const std::string dir = _Dir();
    // FOLDER alone is longer than DIR_MIN, so this test fails only until SetDir has run; such
    // messages live in the queue alone.
    if(dir.size() >= DIR_MIN)
        os::File::SaveBinary((dir + "/" + message.GetFileName()).c_str(), rt::String_Ref(message.GetData()));
}

void MrcMessageCloudClient::_RemoveMessage(const MrcSwarmMessage& message)
{
    const std::string dir = _Dir();
    if(dir.size() >= DIR_MIN)
        os::File::Remove((dir + "/" + message.GetFileName()).c_str());
}

void MrcMessageCloudClient::Enqueue(const DhtAddress& swarm, const uint8_t* message, uint32_t length)
{
    if(!upload_switch || !message)
        return;
    std::unique_ptr<MrcSwarmMessage> m = MrcSwarmMessage::Create(
        swarm, std::string_view(reinterpret_cast<const char*>(message), length), _settings);
    if(m->IsEmpty())
        return;
    // The file is written before the message is queued: once queued, the upload worker may post it
    // and remove its file, and a later write would leave a file for a message already sent.
    _StoreMessage(*m);
    _queue.stash(std::move(m));
}

void MrcMessageCloudClient::_UploadPass()
{
    if(!upload_switch)
        return;
    ConcurrentUnorderedBatchBuffer<MrcSwarmMessage>::Batch batch = _queue.fetch(BATCH_MAX);
    if(batch.empty())
        return;
    std::vector<simple::MultipartBodyItem> parts;
    for(const std::unique_ptr<MrcSwarmMessage>& m : batch)
        parts.emplace_back(m->GetMeta(), "filename", m->GetData());
    std::string answer;
    if(!simple::Http::Sync::Post(GetUrl(), parts, answer, REQUEST_TIMEOUT_MS, nullptr))
    {
        // The files stay in place too. The batch goes back to the end of the queue, behind
        // anything enqueued during the post, so the next fetch takes it first.
        _queue.stash(std::move(batch));
        return;
    }
    for(const std::unique_ptr<MrcSwarmMessage>& m : batch)
        _RemoveMessage(*m);
}

void MrcMessageCloudClient::_FetchPass()
{
    if(!download_switch)
        return;
    // Integer division drops the running minute's part: at 150000 ms it gives 120000, and less one
    // minute 60000, the start of the last full minute.
    const int64_t minute = _clock.WallMs() / MINUTE_MS * MINUTE_MS - MINUTE_MS;
    if(minute == _last_minute)
        return;
    // With a last push at 60000, minute 120000 is the earliest one fetched outside bridge mode.
    if(minute < _host.GetLastMessageRecvTime() + MINUTE_MS && !_host.IsBridgeMode())
        return;
    std::string answer;
    if(!simple::Http::Sync::Get(GetUrl() + "/batch/" + std::to_string(minute), answer, REQUEST_TIMEOUT_MS,
                                nullptr))
        return;
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_NORMAL, rt::String_Ref(answer.data(), answer.size()));
    // The minute is marked only when the whole answer was accepted; otherwise the next pass gets
    // it again, and messages already handed on are handed on once more.
    if(MrcCloudBatch::HandOn(answer, [this](const DhtAddress& swarm, std::string_view message)
                             { _host.OnMessageRecv(swarm, message); }))
        _last_minute = minute;
}

void MrcMessageCloudClient::SetDir(const std::string& cache_directory)
{
    const std::string dir = cache_directory + FOLDER;
    {
        std::lock_guard<std::mutex> hold(_dir_lock);
        _dir = dir;
    }
    os::File::CreateDirectories(dir.c_str(), false);
    _Reload(dir);
}

void MrcMessageCloudClient::_Reload(const std::string& dir)
{
    os::FileList files;
    files.Populate(dir.c_str(), nullptr, os::FileList::FLAG_SKIPDIR | os::FileList::FLAG_SKIPHIDDEN);
    const int64_t oldest = _clock.WallMs() / 1000 - FILE_LIFETIME_S;
    for(uint32_t i = 0; i < files.GetCount(); i++)
    {
        rt::String path;
        files.GetFullpath(i, path);
        rt::String_Ref name = files.GetFilename(i);
        if(name.GetLength() && *name.Begin() == '/')
            name = rt::String_Ref(name.Begin() + 1, name.End());
        rt::String bytes;
        // Loading comes before the age check, so a file about to be deleted is still queued for
        // upload in this run.
        if(os::File::GetFileSize(path.Begin()) <= FILE_SIZE_MAX && os::File::LoadBinary(path.Begin(), bytes))
            _queue.stash(MrcSwarmMessage::FromFile(std::string_view(name.Begin(), name.GetLength()),
                                                   std::string_view(bytes.Begin(), bytes.GetLength()),
                                                   _settings));
        int64_t changed = 0, accessed = 0, modified = 0;
        if(os::File::GetFileTime(path.Begin(), &changed, &accessed, &modified) &&
           (changed < oldest || accessed < oldest || modified < oldest))
            os::File::Remove(path.Begin());
    }
}
} // namespace jxq
