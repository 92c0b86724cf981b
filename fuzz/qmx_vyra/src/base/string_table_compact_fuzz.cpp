// A string table's compact file as it might lie on disk, read in both modes: the table either
// refuses to load or answers every entry, and both modes give the same texts.
#include "fuzz/fuzz_check.h"
#include "fuzz/qmx_vyra/src/base/resource_fuzz_folder.h"
#include "qmx_vyra/src/base/string_table.h"

#include <vector>

namespace
{
std::vector<std::string> Texts(bool in_memory)
{
    osn::StringTable table;
    table.Init("/fuzz_table", in_memory);
    std::vector<std::string> texts;
    rt::String text;
    for(uint32_t i = 0; table.Load(i, text); i++)
        texts.emplace_back(text.Begin(), text.GetLength());
    return texts;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string runtime = fuzz::ResourceFolder() + "/fuzz_table.runtime";
    os::File::Remove(runtime.c_str());
    fuzz::PutResource("fuzz_table.compact", data, size);
    std::vector<std::string> in_memory = Texts(true);
    fuzz::Check(!os::File::IsExist(runtime.c_str()));
    std::vector<std::string> from_file = Texts(false);
    // Texts of odd UTF-16 lengths are refused by the file mode only.
    if(from_file.size() == in_memory.size())
        fuzz::Check(from_file == in_memory);
    else
        fuzz::Check(from_file.size() < in_memory.size());
    for(const std::string& text : in_memory)
        fuzz::Check(text.size() <= 127 * 3 / 2 + 1);
    return 0;
}
