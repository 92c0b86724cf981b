// The pages' store file, "evss_kv.data", from any bytes: loaded, written back and loaded again,
// the second file holds the lines of the first (in any order: the store's order is its own), so
// no line the loader takes in can come back as other entries or break the lines around it.
#include "Nubo/core/os/file.h"
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/video_streaming/evss_manager.h"
#include "tests/qmx_net/fabric/manual_clock.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <set>
#include <string>

namespace
{
std::string FilePath(const std::string& folder) { return folder + "/" + jxq::EvssManager::STORE_FILE; }

// Loads the folder's file into a fresh manager, marks the store changed and writes it back;
// answers the lines written.
std::multiset<std::string> Rewrite(const std::string& folder)
{
    fabric::ManualClock clock;
    jxq::EvssManager manager(clock);
    fuzz::Check(manager.InitKVStore(folder));
    manager.SetKVCache("fuzz-marker", "{}");
    manager._DumpKvStore();
    rt::String written;
    fuzz::Check(os::File::LoadBinary(FilePath(folder).c_str(), written));
    std::multiset<std::string> lines;
    std::string text(written.Begin(), written.GetLength());
    fuzz::Check(text.rfind("\xEF\xBB\xBF", 0) == 0); // the marker made it dirty, so it was written
    text.erase(0, 3);
    for(size_t at = 0, end; at < text.size(); at = end + 1)
        lines.insert(text.substr(at, (end = std::min(text.find('\n', at), text.size())) - at));
    return lines;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const testing_support::TempFolder folder;
    folder.Put(jxq::EvssManager::STORE_FILE, std::string(reinterpret_cast<const char*>(data), size));
    std::multiset<std::string> first = Rewrite(folder.path);
    fuzz::Check(Rewrite(folder.path) == first);
    return 0;
}
