/*
 * Composes packets about this device under the account's secret, opens those of the other devices,
 * and answers the list, count and report queries from what arrived. OnTick and Awaken lead to
 * _Broadcast, which also passes the plain bodies through _OnInfo and _OnAccess, the handlers
 * OnPacket uses. Each handler has _Advance compare the packet's time with the last one in _seen
 * before it writes the store or calls the host. _seen tells who is online now; Populate and
 * GetDeviceInfo read the stored records. Packets are composed and opened only between Start and
 * Stop, and _lock is released before events and broadcasts go out.
 */
#include "qmx_vyra/src/replica/my_devices/my_devices.h"

#include "Nubo/core/ext/ipp/secure_wipe.h"
#include "Nubo/core/rt/enum_stringify.h"
#include "qmx_vyra/src/base/culture.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace osn
{
namespace
{
// Both are counted in OnTick calls, not in milliseconds.
constexpr uint32_t BROADCAST_TICKS = 50, EXPIRY_TICKS = 10;
constexpr int64_t LOGGED_OUT_GRACE_MS = 60000;
// The own model is clamped to this and a received record above it is dropped, so both uses must
// change together.
constexpr uint8_t MAX_MODEL = 69;
constexpr uint8_t VERSION_MAJOR = 0, VERSION_MINOR = 61;
constexpr uint16_t VERSION_BUILD = 738;
// Includes the terminating zero, so a name holds at most 63 bytes. The record's layout follows
// from it: 42 + 64 = 106 for the user name, 106 + 64 = 170 for the end.
constexpr uint32_t NAME_SIZE = 64;

// Offsets in the 170-byte info record.
constexpr uint32_t AT_TIME = 0, AT_ID = 6, AT_SIGN_IN = 26, AT_MAJOR = 32, AT_MINOR = 33, AT_BUILD = 34,
                   AT_ZONE = 36, AT_LOCATION = 38, AT_LOCALE = 40, AT_MODEL = 41, AT_HOST = 42, AT_USER = 106;

// Info, access and action bodies all carry the device id at the same offset, so one reader serves
// the three.
jxq::DhtAddress IdOf(const std::string& body)
{
    jxq::DhtAddress id;
    std::memcpy(id.Bytes, body.data() + AT_ID, 20);
    return id;
}

// Relies on the record being filled with zeros: at most 63 bytes are copied, so the 64th stays
// zero, which _OnInfo demands of every record.
void PutName(std::string& record, uint32_t at, const char* name)
{
    std::strncpy(record.data() + at, name, NAME_SIZE - 1);
}

// Minutes east of UTC, negative to the west: UTC+5:30 is 19800 seconds and gives 330, UTC-5 gives
// -300. Zero also stands for a failed conversion.
int16_t ZoneOffsetMinutes()
{
    const time_t now = ::time(nullptr);
    struct tm local;
    if(!::localtime_r(&now, &local))
        return 0;
    return int16_t(local.tm_gmtoff / 60);
}

std::string HostName()
{
    // Zeroed and one byte longer than the size passed on, so the name is terminated even if
    // gethostname cuts it.
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof(name) - 1) == 0 ? std::string(name) : std::string();
}

std::string UserName()
{
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    // A zero result with a null found means that the user has no entry, hence both checks. pw_name
    // points into the local buffer and is copied into the string before that goes away.
    return ::getpwuid_r(::getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found ? found->pw_name
                                                                                          : std::string();
}

// Answers 0 for a closed store, a missing key or a value that is not 8 bytes, so callers can
// compare the result as "never happened".
int64_t StoredTime(ext::RocksDB* store, uint8_t type, const jxq::DhtAddress& device)
{
    std::string value;
    int64_t time = 0;
    if(store && store->Get(DeviceStoreKey(type, device), value) && value.size() == 8)
        std::memcpy(&time, value.data(), 8);
    return time;
}
} // namespace

// The key is 28 bytes: 4 of "mdev", 4 of the widened type, 20 of the device id. Populate depends
// on the first 8 bytes being the same for all records of one type.
std::string DeviceStoreKey(uint8_t type, const jxq::DhtAddress& device)
{
    std::string key = "mdev";
    const uint32_t wide = type;
    key.append(reinterpret_cast<const char*>(&wide), 4);
    key.append(reinterpret_cast<const char*>(device.Bytes), 20);
    return key;
}

// Forgets the times seen in an earlier run, so the first packet of each type and device is
// accepted again.
void MyDevices::Start(const uint8_t secret[32], const OwnDevice& own)
{
    os::CriticalSection::Holder hold(_lock);
    std::memcpy(_secret, secret, 32);
    _own = own;
    _seen.clear();
    _awakened = false;
    _running = true;
}

// Wipes the secret and the own record under the lock, so a packet being opened or composed on
// another thread finishes first. The destructor calls this too, and repeating it does no harm.
void MyDevices::Stop()
{
    os::CriticalSection::Holder hold(_lock);
    ext::ipp::SecureWipe(_secret, sizeof(_secret));
    _own = OwnDevice();
    _seen.clear();
    _running = false;
}

bool MyDevices::IsRunning() const
{
    os::CriticalSection::Holder hold(_lock);
    return _running;
}

// Reads _own without locking; the caller, _ComposeSyncPackets, holds _lock.
std::string MyDevices::_ComposeInfo()
{
    // Zero filling matters beyond the fields set below: it terminates both names and pads them.
    std::string record(DEVICE_INFO_SIZE, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    PutDeviceTime(bytes + AT_TIME, _host.GetNetworkTime());
    std::memcpy(bytes + AT_ID, _own.id.Bytes, 20);
    PutDeviceTime(bytes + AT_SIGN_IN, _own.sign_in_time);
    bytes[AT_MAJOR] = VERSION_MAJOR;
    bytes[AT_MINOR] = VERSION_MINOR;
    std::memcpy(bytes + AT_BUILD, &VERSION_BUILD, 2);
    const int16_t zone = ZoneOffsetMinutes();
    std::memcpy(bytes + AT_ZONE, &zone, 2);
    std::memcpy(bytes + AT_LOCATION, &_own.location, 2);
    bytes[AT_LOCALE] = _own.locale;
    // An unclamped model above 69 would make the receivers, and this device's own _OnInfo, drop
    // the record.
    bytes[AT_MODEL] = std::min(_own.model, MAX_MODEL);
    PutName(record, AT_HOST, HostName().c_str());
    PutName(record, AT_USER, UserName().c_str());
    return record;
}

// Also runs under the caller's lock. The packet is composed whether or not the host could report
// access points, and at most SIZE_MAX_BYTES of them are appended after the head.
std::string MyDevices::_ComposeAccess()
{
    jxq::NodeAccessPoints aps{};
    (void)_host.GetNodeAccessPoints(aps);
    std::string record(DEVICE_ACCESS_HEAD, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    PutDeviceTime(bytes + AT_TIME, _host.GetNetworkTime());
    std::memcpy(bytes + AT_ID, _own.id.Bytes, 20);
    record.append(reinterpret_cast<const char*>(aps.Bytes),
                  std::min(aps.GetSize(), jxq::NodeAccessPoints::SIZE_MAX_BYTES));
    return record;
}

std::vector<std::string> MyDevices::ComposeSyncPackets()
{
    std::string info, access;
    return _ComposeSyncPackets(info, access);
}

// Besides the finished packets it hands out the two plain bodies, which _Broadcast needs for its
// own handlers. An empty result means stopped, and the outputs are then left untouched.
std::vector<std::string> MyDevices::_ComposeSyncPackets(std::string& info, std::string& access)
{
    os::CriticalSection::Holder hold(_lock);
    if(!_running)
        return {};
    info = _ComposeInfo();
    access = _ComposeAccess();
    return {ComposeDevicePacket(DEVICE_INFO, info.data(), uint32_t(info.size()), _secret),
            ComposeDevicePacket(DEVICE_ACCESS, access.data(), uint32_t(access.size()), _secret)};
}

void MyDevices::_Broadcast()
{
    std::string info, access;
    const std::vector<std::string> packets = _ComposeSyncPackets(info, access);
    if(packets.empty())
        return;
    // Recorded here as any other device's, so this device is listed and counted online.
    (void)_OnInfo(info);
    (void)_OnAccess(access);
    // Sent after _ComposeSyncPackets has released the lock, so the host is not called back with it
    // held.
    for(const std::string& packet : packets)
        _host.Broadcast(packet);
}

void MyDevices::OnTick(uint32_t tick)
{
    if(!IsRunning())
        return;
    // Comes before the expiry, so on a tick such as 50, which is due for both, the own entry is
    // renewed before silent ones are dropped.
    if(tick % BROADCAST_TICKS == 0)
        _Broadcast();
    if(tick % EXPIRY_TICKS)
        return;
    bool expired = false;
    {
        os::CriticalSection::Holder hold(_lock);
        // Clears the flag while reading it, so exactly one due round is skipped. Ticks that are no
        // multiple of 10 have returned above and do not use it up.
        if(std::exchange(_awakened, false))
            return;
        const int64_t now = _host.GetNetworkTime();
        // Only info entries expire, at an age of 15000 ms or more; 14999 ms stays. Access and
        // action times remain so that older packets of those types are still refused. The stored
        // record is not touched, so the device stays listed as offline, and its next info packet
        // counts as new and raises an event.
        for(auto it = _seen.begin(); it != _seen.end();)
            if(it->first.first == DEVICE_INFO && now - it->second >= ONLINE_MS)
                it = _seen.erase(it), expired = true;
            else
                ++it;
    }
    if(expired)
        _host.PushEvent(osne_event_my_device_state_changed);
}

bool MyDevices::OnPacket(const void* data, uint32_t length)
{
    DevicePacketType type;
    std::string body;
    {
        // The lock covers the use of the secret only; the handlers take it again themselves for
        // short steps. They read the body at fixed offsets and rely on OpenDevicePacket to yield
        // one of the type's size.
        os::CriticalSection::Holder hold(_lock);
        if(!_running || !OpenDevicePacket(data, length, _secret, type, body))
            return false;
    }
    switch(type)
    {
    case DEVICE_INFO: return _OnInfo(body);
    case DEVICE_ACCESS: return _OnAccess(body);
    default: return _OnAction(type, body);
    }
}

// Compares and replaces under one lock, so of two threads with the same packet only one gets
// through. With 5000 recorded, a packet of 5000 or 4000 gives -1, while 6000 is recorded and gives
// 5000. A first packet gives 0, which callers must not take for a refusal.
int64_t MyDevices::_Advance(uint32_t type, const jxq::DhtAddress& device, int64_t time)
{
    os::CriticalSection::Holder hold(_lock);
    auto [entry, added] = _seen.emplace(PacketKey{type, device}, time);
    if(added)
        return 0;
    if(entry->second >= time)
        return -1;
    const int64_t previous = entry->second;
    entry->second = time;
    return previous;
}

bool MyDevices::_OnInfo(const std::string& body)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    const int64_t now = _host.GetNetworkTime(), time = GetDeviceTime(bytes + AT_TIME);
    // Validates everything before any state changes. The packet time and the sign-in time may each
    // be up to 30000 ms ahead. The last byte of both names must be zero, as _FillInfo later copies
    // the fields whole.
    if(bytes[AT_MODEL] > MAX_MODEL || time - now > FUTURE_MS ||
       GetDeviceTime(bytes + AT_SIGN_IN) - now > FUTURE_MS || bytes[AT_HOST + NAME_SIZE - 1] ||
       bytes[AT_USER + NAME_SIZE - 1])
        return false;
    const jxq::DhtAddress id = IdOf(body);
    bool is_new, is_own;
    {
        // A restart rewrites the own device beside packets still arriving.
        os::CriticalSection::Holder hold(_lock);
        // Has to be read before _Advance, which inserts the entry and would make every device look
        // known.
        is_new = !_seen.count({DEVICE_INFO, id});
        is_own = id == _own.id;
    }
    if(_Advance(DEVICE_INFO, id, time) < 0)
        return false;
    // Stored ahead of the event, so a listener that asks for the list at once finds the new
    // record.
    if(ext::RocksDB* store = _host.GetRuntimeStore())
        (void)store->Set(DeviceStoreKey(DEVICE_INFO, id), body);
    if(is_new && !is_own)
        _host.PushEvent(osne_event_my_device_state_changed);
    return true;
}

bool MyDevices::_OnAccess(const std::string& body)
{
    const int64_t time = GetDeviceTime(reinterpret_cast<const uint8_t*>(body.data()));
    const jxq::DhtAddress id = IdOf(body);
    if(_Advance(DEVICE_ACCESS, id, time) < 0)
        return false;
    // Starts zeroed because the body may carry fewer bytes than the array holds; a longer body is
    // cut to the array.
    jxq::NodeAccessPoints aps{};
    std::memcpy(aps.Bytes, body.data() + DEVICE_ACCESS_HEAD,
                std::min<size_t>(body.size() - DEVICE_ACCESS_HEAD, sizeof(aps.Bytes)));
    _host.OnAccessPointsObserved(id, aps, time);
    return true;
}

bool MyDevices::_OnAction(DevicePacketType type, const std::string& body)
{
    const int64_t time = GetDeviceTime(reinterpret_cast<const uint8_t*>(body.data()));
    const jxq::DhtAddress id = IdOf(body);
    const int64_t previous = _Advance(type, id, time);
    if(previous < 0)
        return false;
    // Kept for any device, not just this one: StoredTime reads these 8 bytes back to tell
    // signed-out and archived devices.
    if(ext::RocksDB* store = _host.GetRuntimeStore())
        (void)store->Set(DeviceStoreKey(type, id), ext::SliceValue(&time, 8));
    bool signed_out = false;
    {
        os::CriticalSection::Holder hold(_lock);
        // The hour runs from the last logout packet accepted, not the last one obeyed, since
        // _Advance records both. With packets at 0, 40 and 80 minutes only the first can take
        // effect, as the later gaps are 40 minutes each. A first packet has a previous time of 0
        // and passes this test.
        if(type == DEVICE_LOGOUT && id == _own.id && time - previous > LOGOUT_REPEAT_MS &&
           time > _own.sign_in_time)
        {
            // Moving the sign-in time to now makes logouts timed up to this moment ineffective,
            // and the next info record tells the others the new time.
            _own.sign_in_time = _host.GetNetworkTime();
            signed_out = true;
        }
    }
    if(signed_out)
    {
        // Done outside the lock, and before the event, so its listeners find automatic sign-in
        // already cleared.
        _host.ClearAutoLogin();
        _host.PushEvent(osne_event_my_device_remote_logout);
    }
    return true;
}

// Refuses the own device and does nothing while stopped. The action is applied locally through
// _OnAction before it is broadcast, so the store shows it even if no other device is reachable.
void MyDevices::_Act(DevicePacketType type, const jxq::DhtAddress& device)
{
    std::string action(DEVICE_ACTION_SIZE, '\0'), packet;
    {
        os::CriticalSection::Holder hold(_lock);
        if(!_running || device == _own.id)
            return;
        PutDeviceTime(reinterpret_cast<uint8_t*>(action.data()), _host.GetNetworkTime());
        std::memcpy(action.data() + AT_ID, device.Bytes, 20);
        packet = ComposeDevicePacket(type, action.data(), DEVICE_ACTION_SIZE, _secret);
    }
    (void)_OnAction(type, action);
    _host.Broadcast(packet);
}

bool MyDevices::_FillInfo(const std::string& record, osn_device_info& out, int64_t& logout,
                          int64_t& archive) const
{
    // The value comes from the store, not from a checked packet, and the reads below use fixed
    // offsets up to byte 170.
    if(record.size() != DEVICE_INFO_SIZE)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    const jxq::DhtAddress id = IdOf(record);
    ext::RocksDB* store = const_cast<DeviceSyncHost&>(_host).GetRuntimeStore();
    logout = StoredTime(store, DEVICE_LOGOUT, id);
    archive = StoredTime(store, DEVICE_ARCHIVE, id);
    out = osn_device_info();
    std::memcpy(out.device_id, id.Bytes, 20);
    out.last_seen = GetDeviceTime(bytes + AT_TIME);
    out.sign_in_time = GetDeviceTime(bytes + AT_SIGN_IN);
    out.version_major = bytes[AT_MAJOR];
    out.version_minor = bytes[AT_MINOR];
    std::memcpy(&out.version_build, bytes + AT_BUILD, 2);
    std::memcpy(&out.location, bytes + AT_LOCATION, 2);
    out.locale = bytes[AT_LOCALE];
    out.model = bytes[AT_MODEL];
    std::memcpy(out.host_name, bytes + AT_HOST, NAME_SIZE);
    std::memcpy(out.user_name, bytes + AT_USER, NAME_SIZE);
    jxq::DhtAddress own;
    {
        os::CriticalSection::Holder hold(_lock);
        own = _own.id;
    }
    // 100 marks the own device whatever its age; Populate and GetStateReport look for this value.
    out.state = id == own ? 100 : _SeenState(out, logout);
    return true;
}

// The age decides first, so a silent device is 0 even after a logout. Then a record must be more
// than 60000 ms later than the logout to count as signed in: after a logout at 1000000, a record
// of 1060000 still gives 2 and one of 1060001 gives 1.
uint8_t MyDevices::_SeenState(const osn_device_info& device, int64_t logout) const
{
    if(_host.GetNetworkTime() - device.last_seen >= ONLINE_MS)
        return 0;
    return logout + LOGGED_OUT_GRACE_MS < device.last_seen ? 1 : 2;
}

void MyDevices::Populate(std::vector<osn_device_info>& out) const
{
    out.clear();
    ext::RocksDB* store = const_cast<DeviceSyncHost&>(_host).GetRuntimeStore();
    if(!store)
        return;
    const std::string first = DeviceStoreKey(DEVICE_INFO, jxq::DhtAddress{});
    std::unique_ptr<rocksdb::Iterator> it(store->NewIterator());
    // Records of one type are neighbours in key order, so the scan ends at the first key whose
    // 8-byte prefix or length differs.
    for(it->Seek(first); it->Valid() && it->key().size() == first.size() &&
                         std::memcmp(it->key().data(), first.data(), 8) == 0;
        it->Next())
    {
        osn_device_info info;
        int64_t logout = 0, archive = 0;
        // An archived device is hidden until it reports again: an archive time of 5000 hides a
        // record of 5000, but not one of 5001. Malformed records are skipped.
        if(!_FillInfo(it->value().ToString(), info, logout, archive) || archive >= info.last_seen)
            continue;
        out.push_back(info);
    }
    auto own = std::find_if(out.begin(), out.end(), [](const osn_device_info& d) { return d.state == 100; });
    if(own == out.end() || out.size() < 2)
        return;
    // The own device goes first and stays out of the sort. The rest follow with online, signed-in
    // devices ahead, then by newest record, so states 0 and 2 mix.
    std::iter_swap(out.begin(), own);
    std::stable_sort(out.begin() + 1, out.end(),
                     [](const osn_device_info& a, const osn_device_info& b)
                     {
                         if((a.state == 1) != (b.state == 1))
                             return a.state == 1;
                         return a.last_seen > b.last_seen;
                     });
}

bool MyDevices::GetDeviceInfo(const jxq::DhtAddress& device, osn_device_info& out) const
{
    ext::RocksDB* store = const_cast<DeviceSyncHost&>(_host).GetRuntimeStore();
    std::string record;
    int64_t logout = 0, archive = 0;
    if(!store || !store->Get(DeviceStoreKey(DEVICE_INFO, device), record) ||
       !_FillInfo(record, out, logout, archive))
        return false;
    // Unlike Populate, which leaves an archived device out, this still answers with its record.
    // State 3 replaces any other, 100 included.
    if(archive >= out.last_seen)
        out.state = 3;
    return true;
}

// Checks the age itself because expiry runs only on every 10th tick and may skip a round. The own
// device counts, and so does a signed-out one that still sends.
uint32_t MyDevices::GetOnlineCount() const
{
    os::CriticalSection::Holder hold(_lock);
    const int64_t now = _host.GetNetworkTime();
    return uint32_t(std::count_if(_seen.begin(), _seen.end(),
                                  [&](const auto& entry) {
                                      return entry.first.first == DEVICE_INFO &&
                                             now - entry.second < ONLINE_MS;
                                  }));
}
void MyDevices::Awaken()
{
    {
        os::CriticalSection::Holder hold(_lock);
        if(!_running)
            return;
        // Set before broadcasting, so a tick on another thread in between already skips its round.
        // The lock is released first, as _Broadcast takes it again.
        _awakened = true;
    }
    _Broadcast();
}

namespace
{
// "MM/DD hh:mm:ss" in local time.
std::string LocalTimeText(int64_t ms)
{
    const time_t seconds = time_t(ms / 1000);
    struct tm local = {};
    (void)::localtime_r(&seconds, &local);
    char text[96];
    // The four-digit year and its slash are the 5 characters skipped below: "2024/03/09 14:05:07"
    // becomes "03/09 14:05:07".
    std::snprintf(text, sizeof(text), "%04d%c%02d%c%02d %02d%c%02d%c%02d", local.tm_year + 1900, '/',
                  local.tm_mon + 1, '/', local.tm_mday, local.tm_hour, ':', local.tm_min, ':', local.tm_sec);
    return text + 5;
}

std::string Hex(const uint8_t* bytes, uint32_t length)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    // High half first: 0xA7 gives "a7".
    for(uint32_t i = 0; i < length; i++)
        text += DIGITS[bytes[i] >> 4], text += DIGITS[bytes[i] & 15];
    return text;
}

// The model's name without "osne_device_"; a code without a name as its number.
std::string ModelName(uint8_t model)
{
    // The length of "osne_device_". Requiring a longer text keeps the cut inside it, while only
    // "osne_" is compared.
    static constexpr size_t PREFIX = 12;
    const rt::EnumStringify name(static_cast<osn_device_model>(model));
    const std::string text(name.Begin(), name.GetLength());
    return text.size() > PREFIX && text.compare(0, 5, "osne_") == 0 ? text.substr(PREFIX) : text;
}
} // namespace

void MyDevices::GetStateReport(rt::String& out) const
{
    std::vector<osn_device_info> list;
    Populate(list);
    ext::RocksDB* store = const_cast<DeviceSyncHost&>(_host).GetRuntimeStore();
    osn_locale locale;
    {
        os::CriticalSection::Holder hold(_lock);
        locale = _own.locale;
    }
    // Indexed by state. Populate never yields 3, and 100 is turned into 0, 1 or 2 by _SeenState
    // below, so the index stays within the table.
    static constexpr const char* STATES[] = {" OFF", " ON", " LOGOUT"};
    for(const osn_device_info& device : list)
    {
        jxq::DhtAddress id;
        std::memcpy(id.Bytes, device.device_id, 20);
        const uint8_t state =
            device.state == 100 ? _SeenState(device, StoredTime(store, DEVICE_LOGOUT, id)) : device.state;
        const rt::String_Ref place = GeographyGetGeoLocationName(osn_geolocation(device.location), locale);
        std::string entry = "<";
        entry += Hex(id.Bytes, 20);
        entry += ">";
        entry += STATES[state];
        entry += " [";
        // Bounded by the field size, so the read ends there even without a terminator.
        entry.append(device.user_name, strnlen(device.user_name, NAME_SIZE));
        entry += "/";
        entry.append(device.host_name, strnlen(device.host_name, NAME_SIZE));
        entry += "/";
        entry += ModelName(device.model);
        entry += "] v";
        entry += std::to_string(device.version_major);
        entry += ".";
        entry += std::to_string(device.version_minor);
        entry += ".";
        entry += std::to_string(device.version_build);
        entry += "\n           ";
        entry.append(place.Begin(), place.GetLength());
        entry += " SEEN=";
        entry += LocalTimeText(device.last_seen);
        entry += " LOGIN=";
        entry += LocalTimeText(device.sign_in_time);
        entry += "\r\n";
        out += rt::String_Ref(entry);
    }
}
} // namespace osn
