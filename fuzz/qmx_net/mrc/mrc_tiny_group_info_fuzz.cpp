// A tiny-group description from an envelope's attachments: its size never passes the bytes it
// was given, and its names, when it has them, lie inside their block.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_tiny_group_info.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if(size == 0 || size > 1 << 16)
        return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const auto* info = reinterpret_cast<const jxq::MrcAttachmentTinyGroupInfo*>(bytes.data());
    const uint8_t* end = bytes.data() + size;
    const uint32_t described = info->GetSize(end);
    if(described == 0)
        return 0;
    fuzz::Check(described <= size);
    const jxq::MrcAttachmentTinyGroupInfo::AllNames* names = info->GetNames();
    if(!names)
        return 0;
    const char* block = names->Text();
    const uint32_t count = info->GetMemberList() ? info->GetMemberList()->Count : 10;
    std::vector<rt::String_Ref> members(count);
    rt::String_Ref group;
    names->Disassemble(group, members.data(), count);
    auto inside = [&](const rt::String_Ref& s)
    { fuzz::Check(s.IsEmpty() || (s.Begin() >= block && s.End() <= block + names->Length)); };
    inside(group);
    for(const rt::String_Ref& m : members)
        inside(m);
    return 0;
}
