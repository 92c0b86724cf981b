// The store's console "dkvs": test keys saved, kept alive, tracked and loaded, and reports of the
// key map, the proof-of-work and blob-request queues, the sync tree and the workload, written to
// the log.
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/os/identity.h"
#include "Nubo/core/os/log.h"
#include "Nubo/core/os/sec/data_block.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_store_core.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_test_key.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace osn
{
// The key pair of the last track command, for its callback.
jxq::ED_PrivateKey g_trackPrivateKey;

namespace
{
// Guards g_trackPrivateKey, which the track command writes and the update callback reads.
std::mutex g_track_lock;

// The file and line logged are those of this helper, not of its caller. Only the help lines ask
// for the log file as well.
void Line(const std::string& text, bool to_file = false)
{
    os::LogWrite(text.c_str(), __FILE__, __LINE__, __func__,
                 os::LOG_NORMAL | os::LOG_CONSOLE | (to_file ? os::LOG_FILE : 0));
}

// The text is sized before encoding because the encoder writes straight into its buffer.
std::string Base32(const uint8_t* bytes, size_t size)
{
    std::string text(os::Base32EncodeLength(size), '\0');
    os::Base32CrockfordEncodeLowercase(text.data(), bytes, size);
    return text;
}

// Two digits a byte, so a 32-byte key or blob id gives 64 characters.
std::string Hex(const uint8_t* bytes, size_t size)
{
    std::string text(size * 2, '\0');
    os::Base16Encode(text.data(), bytes, size);
    return text;
}

std::string Base32(const DkvsKey& key) { return Base32(key.Bytes, sizeof(key.Bytes)); }
std::string Base32(const HashValue& id) { return Base32(id.Bytes, sizeof(id.Bytes)); }

// Text 0 is the command word itself, so a command's own arguments start at 1. One that was not
// given comes back empty, which is what the commands test for.
rt::String_Ref Argument(const os::CommandLine& command, uint32_t n)
{
    return n < command.GetTextCount() ? rt::String_Ref(command.GetText(n)) : rt::String_Ref();
}

// Without the option the tag is 1, and text that is not a number gives 0. The option is copied
// into a string because strtol reads up to a terminating zero, while the reference carries a
// length.
int Tag(const os::CommandLine& command)
{
    rt::String_Ref tag = command.GetOption("tag", "1");
    return int(std::strtol(std::string(tag.Begin(), tag.GetLength()).c_str(), nullptr, 10));
}

// Text that does not start with a number gives 0, so a bsave with a word for its count saves
// nothing.
uint64_t Unsigned(const rt::String_Ref& text)
{
    return std::strtoull(std::string(text.Begin(), text.GetLength()).c_str(), nullptr, 10);
}

// The part behind the first dot: "dkvs.save" gives "save" and "dkvs.a.b" gives "a.b". Without a
// dot the word is empty, which matches no command.
rt::String_Ref CommandWord(const os::CommandLine& command)
{
    const rt::String_Ref first = Argument(command, 0);
    for(uint64_t i = 0; i < first.GetLength(); i++)
        if(first[i] == '.')
            return first.SubStr(i + 1);
    return rt::String_Ref();
}

// Printed text only. A new command must also go into WORDS, or _OnExecuteCommand turns it away
// before it reaches its branch; "find" is answered without being listed here.
constexpr const char* HELP[] = {
    ".aload key",
    ".bsave num_keys [seed]",
    ".dumptree",
    ".gdsqueue",
    ".maintain key",
    ".missingvalue",
    ".powqueue",
    ".save key",
    ".stat",
    ".suspend (0/1)",
    ".sync [hex_path]",
    ".track key",
    ".tree",
    ".workload",
    ".push_all_to_cloud",
};

// The words the console answers, help aside.
constexpr const char* WORDS[] = {
    "save",         "maintain", "track", "bsave",    "aload",    "stat",    "powqueue",          "gdsqueue",
    "missingvalue", "tree",     "sync",  "dumptree", "workload", "suspend", "push_all_to_cloud", "find",
};

// The callback of aload, which starts a load for its own sake and has no use for the value.
void DiscardLoaded(void*, osn_cdata*) {}
} // namespace

// _console_bound makes repeated calls harmless: the extension is set or removed only when the
// state changes. Without a core or its local API nothing happens and the flag stays as it was, so
// a later call can still bind.
void DkvsStoreCore::_BindConsole(bool on)
{
    jxq::LocalApi* api = _core ? _core->GetLocalApi() : nullptr;
    if(!api || on == _console_bound)
        return;
    if(on)
        api->GetCommandHandler().SetExtension("dkvs", this, &DkvsStoreCore::_OnExecuteCommand);
    else
        api->GetCommandHandler().RemoveExtension("dkvs");
    _console_bound = on;
}

// Answers true for a word in WORDS, even when its argument is missing or the store is closing, and
// false for help and unknown words. A suspend without an argument suspends; only an argument that
// starts with 0 resumes.
bool DkvsStoreCore::_OnExecuteCommand(const os::CommandLine& command, rt::String&)
{
    // The pass counts this call before Open reads the closed flag. The other way round, Close
    // could find no running call and return while this one went on into the store.
    DkvsCallGate::Pass pass(_gate);
    const rt::String_Ref word = CommandWord(command);
    const rt::String_Ref first = Argument(command, 1);
    const int tag = Tag(command);
    if(word == "help")
    {
        for(const char* line : HELP)
            Line(line, true);
        return false;
    }
    if(std::none_of(std::begin(WORDS), std::end(WORDS), [&](const char* known) { return word == known; }))
        return false;
    // A store closing under the command does nothing more.
    if(!pass.Open())
        return true;
    if(word == "save")
    {
        if(first.IsEmpty())
            return true;
        // The value is the second argument, or the key text when there is none, followed by the
        // time: saving "color" with "blue" at time 1700 stores "blue 1700". The same time becomes
        // the version's timestamp, so text and timestamp agree.
        const rt::String_Ref given = Argument(command, 2);
        const int64_t now = _NetworkTime();
        const std::string value = std::string(given.IsEmpty() ? first.Begin() : given.Begin(),
                                              given.IsEmpty() ? first.GetLength() : given.GetLength()) +
                                  " " + std::to_string(now);
        SavePrivate(tag, DkvsTestKeyPair(first), now, value.data(), uint32_t(value.size()), nullptr, 5000);
    }
    else if(word == "maintain")
    {
        if(!first.IsEmpty())
            MaintainKeyAlive(tag, DkvsOwnerOf(DkvsTestKeyPair(first)), 90, 360);
    }
    else if(word == "track")
    {
        if(first.IsEmpty())
            return true;
        const jxq::MrcKeyPair pair = DkvsTestKeyPair(first);
        {
            // The pair is in place before Track is called, because the callback derives its secret
            // from it. The lock is let go first, so a callback that ran inside Track could still
            // take it.
            std::lock_guard hold(g_track_lock);
            g_trackPrivateKey = pair;
        }
        Track(tag, DkvsOwnerOf(pair),
              DkvsValueUpdateCallback{&DkvsStoreCore::_sCommandLineTrackCallback, this});
    }
    else if(word == "bsave")
    {
        if(first.IsEmpty())
            return true;
        // A given seed, cut to 32 bits, repeats the same keys and numbers in the same order, so a
        // later run writes new versions of the same keys. Without one the seed is random.
        const rt::String_Ref seed = Argument(command, 2);
        jxq::_details::MwcGenerator random;
        random.Seed(seed.IsEmpty() ? os::GetRandomSeed() : uint32_t(Unsigned(seed)));
        const uint64_t count = Unsigned(first);
        for(uint64_t i = 0; i < count; i++)
        {
            // Each round draws twice, first for the key and then for the value; changing that
            // order changes what a seed produces. The value starts with the count as typed, so a
            // bsave of 3 stores "3 " and a number.
            const std::string key = std::to_string(random.Next());
            const std::string value =
                std::string(first.Begin(), first.GetLength()) + " " + std::to_string(random.Next());
            SavePrivate(tag, DkvsTestKeyPair(key), _NetworkTime(), value.data(), uint32_t(value.size()),
                        nullptr, 1000);
        }
    }
    else if(word == "aload")
    {
        if(first.IsEmpty())
            return true;
        const jxq::MrcKeyPair pair = DkvsTestKeyPair(first);
        // The secret of a value depends on its timestamp, so the newest available version has to
        // be found before anything can be derived. Zero means there is none, and the command ends
        // quietly.
        const int64_t timestamp = _GetTimestampOfLatestAvailableValue(DkvsKey::FromPrivateKey(pair, tag));
        if(timestamp == 0)
            return true;
        TagSecret secret;
        DkvsValueSecrets::DeriveSecret(tag, pair, timestamp, secret);
        ValueSecret value_secret;
        // The value secret is taken from the start of the tag secret, as many bytes as it has room
        // for.
        std::memcpy(value_secret.Bytes, secret.Bytes, sizeof(value_secret.Bytes));
        std::string scratch;
        const osn_async_data_fetch fetch{&DiscardLoaded, nullptr, 5000};
        LoadPublic(tag, DkvsOwnerOf(pair), value_secret, scratch, nullptr, &fetch);
    }
    else if(word == "stat")
    {
        // "Cached" counts the records that still keep a previous blob id, not the entries of the
        // deciphered cache.
        size_t entries = 0, cached = 0;
        _keys.Read(
            [&](const DkvsKeyMap::State& state)
            {
                entries = state.records.size();
                for(const auto& [key, record] : state.records)
                    cached += record.has_previous != 0;
            });
        Line("Num Entry: " + std::to_string(entries));
        Line("Num Cached Value: " + std::to_string(cached));
        Line("Num Pending PoW: " + std::to_string(_work ? _work->GetQueueSize() : 0));
        Line("SyncTreePackets: " + std::to_string(_sync.tree_received.load()) + " incoming, " +
             std::to_string(_sync.tree_sent.load()) + " outgoing, " +
             std::to_string(_sync.tree_dropped.load()) + " dropped.");
    }
    else if(word == "powqueue")
    {
        // Without a proof-of-work object the queue is reported as empty. A key can be queued more
        // than once, hence the set: entries A, A and B give a queue size of 3 and a unique count
        // of 2.
        const auto queue = _work ? _work->GetQueueReport() : std::vector<std::pair<DkvsKey, uint32_t>>();
        std::set<DkvsKey> unique;
        Line("Pending pow queue:");
        for(const auto& [key, count] : queue)
        {
            Line(Base32(key) + " " + std::to_string(count));
            unique.insert(key);
        }
        Line("Queue size: " + std::to_string(queue.size()));
        Line("Unique key count: " + std::to_string(unique.size()));
        Line("Pow hash rate: " + std::to_string(GetPoWHashRate()));
    }
    else if(word == "gdsqueue")
    {
        std::vector<std::pair<DkvsKey, ValueGdsRequestPriority>> requests;
        std::vector<std::pair<uint64_t, DkvsKey>> retries;
        _requests.Report(requests, retries);
        // Indexed by the priority's number. A request with a priority of 10 or more is still
        // printed but not counted, since it would fall outside the array, and the totals below
        // show only 2 to 9.
        uint64_t by_priority[10] = {};
        for(const auto& [key, priority] : requests)
        {
            Line(Base32(key) + " " + std::to_string(uint32_t(priority)));
            if(uint32_t(priority) < 10)
                by_priority[uint32_t(priority)]++;
        }
        for(uint32_t p = 2; p <= 9; p++)
            Line(std::string(GetRequestPriorityLabel(ValueGdsRequestPriority(p))) + " " +
                 std::to_string(by_priority[p]));
        Line("Retry Queue " + std::to_string(retries.size()));
    }
    else if(word == "missingvalue")
    {
        std::vector<std::pair<DkvsKey, ValueGdsRequestPriority>> requests;
        std::vector<std::pair<uint64_t, DkvsKey>> retries;
        _requests.Report(requests, retries);
        // The retry list is the starting point, so a key without a retry entry is not reported
        // even if its blob is absent.
        const uint64_t now = uint64_t(_WallMs());
        size_t missing = 0;
        for(const auto& [due, key] : retries)
        {
            // A retry entry can outlast its reason: the key may have no record any more, or its
            // current blob may have arrived. Both are passed over.
            KVPairMetadataLocal record;
            if(!_keys.Get(key, record) ||
               _keys.Read([&](const DkvsKeyMap::State& s)
                          { return s.available.count(record.current.blob_id) > 0; }))
                continue;
            // These values stand if GetRetry leaves them alone: the due time from the report and
            // an interval of one minute.
            uint64_t next = due, interval = 60000;
            _requests.GetRetry(key, next, interval);
            // Shows the key, the blob id, the seconds until the next try and the interval in
            // seconds. With now at 10000 and next at 25500 the wait is 15; a time already past
            // shows 0, as the unsigned difference would wrap.
            Line(Base32(key) + " " + Base32(record.current.blob_id) + " " +
                 std::to_string(next > now ? (next - now) / 1000 : 0) + " " +
                 std::to_string(interval / 1000));
            missing++;
        }
        Line("Num Missing Value: " + std::to_string(missing));
    }
    else if(word == "tree")
    {
        DKVSTree::Stats stats;
        _tree.GetStats(stats);
        // Eight hex digits and the terminating zero. The swap prints the lowest byte first: a root
        // CRC of 0x11223344 shows as 44332211.
        char crc[9];
        std::snprintf(crc, sizeof(crc), "%08x", __builtin_bswap32(stats.root_crc));
        Line(std::string("Root CRC: ") + crc);
        Line("numNodes " + std::to_string(stats.nodes) + ", numLeafNodes " + std::to_string(stats.leaves));
        std::string leaves = "leafNodesNumLeafKeys";
        for(uint32_t n : stats.leaf_sizes)
            leaves.append(" ").append(std::to_string(n));
        Line(leaves + " (total keys " + std::to_string(stats.keys) + ")");
        std::string depths = "numNodesWithDepth";
        for(uint32_t n : stats.depths)
            depths.append(" ").append(std::to_string(n));
        Line(depths);
        Line("Memory size: " + std::to_string(stats.memory / 1024) + "KB");
    }
    else if(word == "sync")
    {
        // Two hex digits make one path byte, so "a1b2" is a path of length 2. The length is
        // checked before decoding, which keeps the result within the buffer. Missing, odd,
        // overlong or non-hex text sends the node of the empty path instead, while a valid path
        // deeper than MAX_DEPTH sends nothing.
        uint8_t path[33];
        const uint64_t digits = first.GetLength();
        if(digits == 0 || digits % 2 || digits / 2 > sizeof(path) ||
           !os::Base16Decode(path, digits / 2, first.Begin(), digits))
            _MulticastSyncTreeNode(nullptr, 0);
        else if(digits / 2 <= DKVSTree::MAX_DEPTH)
            _MulticastSyncTreeNode(path, uint8_t(digits / 2));
    }
    else if(word == "dumptree")
    {
    }
    else if(word == "workload")
    {
        const DkvsWorkload w = GetWorkload(2, 31);
        Line("Total KVs: " + std::to_string(w.total_count) + ", " + std::to_string(w.total_bytes / 1024) +
             " KB");
        Line("Key with out V: " + std::to_string(w.missing_count) + ", " +
             std::to_string(w.missing_bytes / 1024) + " KB");
        Line("Key with outdated V: " + std::to_string(w.outdated_count) + ", " +
             std::to_string(w.outdated_bytes / 1024) + " KB");
    }
    else if(word == "suspend")
        _SetSuspended(first.IsEmpty() || first[0] != '0');
    else if(word == "push_all_to_cloud")
        _PushAllToCloud();
    else if(word == "find")
        _Find(first, false);
    return true;
}

// Tells what a 32-byte value is to this store. It is tried as an available blob, then as a store
// key, and last as a blob id named by some record; the first match ends the search, and no match
// prints nothing.
void DkvsStoreCore::_Find(const rt::String_Ref& text, bool)
{
    sec::DataBlock<32> value;
    if(!value.FromString(text))
    {
        Line("invalid key: " + std::string(text.Begin(), text.GetLength()));
        return;
    }
    HashValue as_blob;
    DkvsKey as_key;
    std::memcpy(as_blob.Bytes, value.Bytes, 32);
    std::memcpy(as_key.Bytes, value.Bytes, 32);
    const std::string shown(text.Begin(), text.GetLength());
    _keys.Write(
        [&](DkvsKeyMap::State& state)
        {
            if(state.available.count(as_blob))
            {
                Line("find :" + shown + " in _AvailableKVValueInDB!");
                // The index leads from a blob to the key whose record names it; a blob can be
                // available without such an entry.
                const auto entry = state.blob_index.find(as_blob);
                Line(entry == state.blob_index.end() ? std::string("it's DKVS entry is NOT exist!")
                                                     : "it's DKVS entry is :" + Hex(entry->second.Bytes, 32));
                return;
            }
            const auto record = state.records.find(as_key);
            if(record != state.records.end())
            {
                Line("find :" + Hex(as_key.Bytes, 32) + " in _KeyToKVPairMetadataMap!");
                Line("it's DKVS entry is :" + shown +
                     " , timestamp is:" + std::to_string(record->second.current.timestamp));
                return;
            }
            // Reached for blobs that are not available, such as one a record names but whose bytes
            // have not arrived. It walks all records until one matches. The previous id counts
            // only while has_previous is set.
            for(const auto& [key, local] : state.records)
            {
                if(local.current.blob_id == as_blob)
                    return Line("it's DKVS entry is : " + Hex(key.Bytes, 32) + " , it is ValueHash");
                if(local.has_previous && local.previous_blob_id == as_blob)
                    return Line("it's DKVS entry is : " + Hex(key.Bytes, 32) +
                                " , it is lastAvailableValueHash");
            }
        });
}

// The cookie is the store that the track command passed, so that store must live as long as the
// tracking does. The store key is rebuilt from the owner and the slot.
void DkvsStoreCore::_sCommandLineTrackCallback(int slot, const jxq::MrcDataKey& owner, void* cookie)
{
    static_cast<DkvsStoreCore*>(cookie)->_CommandLineTrackCallback(DkvsKey::FromOwner(owner, slot));
}

void DkvsStoreCore::_CommandLineTrackCallback(const DkvsKey& key)
{
    Line("New data for key " + Base32(key));
    PrivateShadow shadow;
    {
        // Only the derivation needs the pair. The load runs after the lock is released, so it does
        // not hold up a new track command.
        std::lock_guard hold(g_track_lock);
        DkvsValueSecrets::DerivePrivateShadow(g_trackPrivateKey, shadow);
    }
    std::string scratch;
    _LoadKeyValue(key, &shadow, nullptr, scratch, nullptr, true, false);
}
} // namespace osn
