#pragma once
// One folder for the process's fuzz inputs, set as both resource directories, where each input is
// written as the file under test before the lookups read it.
#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/base/resource_dirs.h"

#include <cstdlib>
#include <string>

namespace fuzz
{
inline const std::string& ResourceFolder()
{
    static const std::string folder = []
    {
        std::string pattern = "/tmp/quorvel-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        std::string path = made ? made : "/tmp";
        osn::SetResourceDirectories(path.c_str(), path.c_str());
        return path;
    }();
    return folder;
}

// Writes the input as the named file of the resource folder and answers its path.
inline std::string PutResource(const char* name, const uint8_t* data, size_t size)
{
    std::string path = ResourceFolder() + "/" + name;
    os::File::SaveBinary(path.c_str(), rt::String_Ref(reinterpret_cast<const char*>(data), size));
    return path;
}
} // namespace fuzz
