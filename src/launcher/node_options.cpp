#include "src/launcher/node_options.h"

namespace qmx
{
void AddNodeOptions(os::CommandLine& options, bool input_is_terminal)
{
    const bool named_node = options.HasOption("node");
    for(const char* module : {"dht", "gnt", "nat", "lsm", "smb", "pbc", "mlt"})
    {
        const bool lan_only = rt::String_Ref(module) == "nat" || rt::String_Ref(module) == "lsm";
        if(!(named_node && lan_only))
            options.SetOptionDefault(module, {});
    }
    if(input_is_terminal)
        options.SetOptionDefault("con", {});
    rt::String_Ref name = options.GetOption("node");
    if(name.NotEmpty())
        options.SetOptionDefault("name", name);
}
} // namespace qmx
