/*
 * Sets the console and port defaults on the options before the node reads them.
 */
#include "src/launcher/node_options.h"

#include <string>

namespace qmx
{
void AddNodeOptions(os::CommandLine& options, bool input_is_terminal)
{
    if(input_is_terminal)
        options.SetOptionDefault("con", {});
    options.SetOptionDefault("port", rt::String_Ref(std::to_string(DEFAULT_PORT)));
}
} // namespace qmx
