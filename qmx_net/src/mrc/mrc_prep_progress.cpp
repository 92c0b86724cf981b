/*
 * Tracks how far a message and its media are prepared and publishes it as a JSON core event. Scope
 * objects restart the calling thread's current progress and, if it was marked active, bring it to
 * 1000 when they are destroyed. Message reports go to the installed reporter or a process-wide
 * default, which keeps an entry per id from a report of 1 of 1 until a timer report finds it done.
 */
#include "qmx_net/src/mrc/mrc_prep_progress.h"

#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_net/src/seam/network_clock.h"

#include <algorithm>

namespace jxq
{
namespace
{
constexpr int64_t DONE = 1000, MEDIA_PHASE_END = 899;
constexpr int LOG_TYPE = os::LOG_NORMAL | os::LOG_CONSOLE | os::LOG_FILE;

std::atomic<uint32_t> g_progress_ids{0};
std::atomic<ProgressReporter*> g_installed{nullptr};

std::shared_ptr<MediaPrepProgress> _NewMedia()
{
    auto media = std::make_shared<MediaPrepProgress>();
    media->Restart();
    return media;
}
} // namespace

uint64_t BasicProgress::GenId() { return g_progress_ids.fetch_add(1); }

void BasicProgress::Restart()
{
    now = to = 0;
    // The new id keeps this run apart from entries the reporter still holds for the previous one.
    // Since active is cleared, the scope destructors stay silent until the work sets it again.
    id = GenId();
    active = false;
}

std::shared_ptr<MessagePrepProgress> MessagePrepProgress::Current()
{
    thread_local std::shared_ptr<MessagePrepProgress> current = []
    {
        auto message = std::make_shared<MessagePrepProgress>();
        message->Restart();
        return message;
    }();
    return current;
}

std::shared_ptr<MediaPrepProgress> MessagePrepProgress::GetCurrentMedia(MessagePrepProgress& message)
{
    // With no item selected, the caller gets a fresh object the message does not hold, so its
    // progress never enters Value.
    return message.current_media ? message.current_media : _NewMedia();
}

std::shared_ptr<MediaPrepProgress> MessagePrepProgress::CurrentMedia() { return GetCurrentMedia(*Current()); }

void MessagePrepProgress::SetMediaCount(uint32_t n)
{
    media.clear();
    current_media.reset();
    for(uint32_t i = 0; i < n; i++)
        media.push_back(_NewMedia());
}

bool MessagePrepProgress::SaveMediaItem(uint32_t i)
{
    // A bad index leaves the earlier selection in place.
    if(i >= media.size())
        return false;
    current_media = media[i];
    return true;
}

int64_t MessagePrepProgress::Value() const
{
    int64_t value = now;
    // Up to 899 the mean of the media is added to the message's own value, capped at to. With now
    // 100, to 1000 and media at 1000, 500 and 0, the result is 600. Past 899 the media no longer
    // count.
    if(now <= MEDIA_PHASE_END && !media.empty())
    {
        int64_t sum = 0;
        for(const auto& item : media)
            sum += item->now;
        value = std::min(value + sum / int64_t(media.size()), to);
    }
    return value;
}

void MessagePrepProgress::Report()
{
    if(!silent)
        ProgressReporter::Notify(id, Value(), to, chat);
}

MessagePrepProgressWithMeida::MessagePrepProgressWithMeida(uint32_t media_count, int64_t chat, bool silent)
    : _message(MessagePrepProgress::Current())
{
    _message->Restart();
    _message->chat = chat;
    _message->silent = silent;
    _message->SetMediaCount(media_count);
}

MessagePrepProgressWithMeida::~MessagePrepProgressWithMeida()
{
    if(!_message->active)
        return;
    _message->now = _message->to = DONE;
    _message->Report();
    _message->active = false;
}

CurentMediaPrepProgress::CurentMediaPrepProgress() : _media(MessagePrepProgress::CurrentMedia())
{
    _media->Restart();
}

CurentMediaPrepProgress::~CurentMediaPrepProgress()
{
    if(!_media->active)
        return;
    // Set before the message reports, so that the mean already counts this item as finished.
    _media->now = _media->to = DONE;
    std::shared_ptr<MessagePrepProgress> message = MessagePrepProgress::Current();
    if(message->active)
        message->Report();
    _media->active = false;
}

ProgressReporter::ProgressReporter(NetworkClock* clock) : _clock(clock)
{
    // Without a clock no thread runs, and timer reports happen only if a caller asks for them
    // through ReportStatus.
    if(_clock)
        _thread = std::thread(
            [this]
            {
                while(_clock->Sleep(STEP_MS, _stop))
                    ReportStatus(REPORT_BY_TIMER);
            });
}

ProgressReporter::~ProgressReporter()
{
    // Set before the wake, so that the thread finds it when its sleep is cut short; the join then
    // keeps the members alive until the loop has ended.
    _stop = true;
    if(_thread.joinable())
    {
        _clock->Wake();
        _thread.join();
    }
}

// Keeps a bare pointer: the reporter must stay alive while installed. Null brings back the default
// one.
void ProgressReporter::Install(ProgressReporter* reporter) { g_installed = reporter; }

void ProgressReporter::Notify(uint64_t id, int64_t now, int64_t to, int64_t chat)
{
    if(ProgressReporter* installed = g_installed.load())
        return installed->_Notify(id, now, to, chat);
    // The clock is constructed first and therefore destroyed last; the reporter's destructor still
    // wakes it.
    static SystemClock clock;
    static ProgressReporter reporter(&clock);
    reporter._Notify(id, now, to, chat);
}

void ProgressReporter::_Notify(uint64_t id, int64_t now, int64_t to, int64_t chat)
{
    JXQ_LOG(LOG_TYPE,
            rt::String_Ref("Id:") + id + ", Progress >> Now:" + now + ", To:" + to + " @ char:" + chat);
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        // Only 1 of 1 opens an entry, replacing one with the same id; other reports for an unknown
        // id store nothing. Shown progress never falls: if smoothing has reached 300, a report of
        // 250 leaves it there.
        if(now == 1 && to == 1)
            _items[id] = std::make_shared<Item>(Item{id, 1, 1, 1, chat});
        else if(auto found = _items.find(id); found != _items.end())
        {
            Item& item = *found->second;
            item.now = now, item.to = to;
            item.progress = std::max(item.progress, now);
        }
    }
    // The sinks run outside the lock, so that one may report again.
    ReportStatus(REPORT_BY_NOTIFY);
}

std::string ProgressReporter::ToJson(const std::vector<Item>& items)
{
    std::string json = "[";
    for(const Item& item : items)
    {
        if(json.size() > 1)
            json += ',';
        json += "{\"chat\":" + std::to_string(item.chat) + ",\"id\":" + std::to_string(item.id) +
                ",\"progress\":" + std::to_string(item.progress) + "}";
    }
    return json + "]";
}

void ProgressReporter::ReportStatus(ReportBy by)
{
    std::vector<Item> reported;
    {
        std::lock_guard<std::recursive_mutex> hold(_lock);
        if(_items.empty())
            return;
        for(auto it = _items.begin(); it != _items.end();)
        {
            Item& item = *it->second;
            // Between reports the timer moves the shown progress on, but always short of to. The
            // reported now is untouched, so smoothing cannot make an entry look done.
            if(by == REPORT_BY_TIMER && item.progress + SMOOTH_STEP < item.to)
                item.progress += SMOOTH_STEP;
            reported.push_back(item);
            // The copy was taken above, so the final state is still published once more. Reports
            // by notify leave finished entries for the timer to remove.
            if(by == REPORT_BY_TIMER && item.now == DONE)
                it = _items.erase(it);
            else
                ++it;
        }
    }
    const std::string json = ToJson(reported);
    JXQ_LOG(LOG_TYPE, rt::String_Ref(json.data(), json.size()));
    CoreEvents::Get().Notify(MODULE_NETWORK, NETWORK_PREPARE_PROGRESS_NOTIFY, json.data(),
                             uint32_t(json.size()));
}
} // namespace jxq
