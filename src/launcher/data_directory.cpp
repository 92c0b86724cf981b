#include "src/launcher/data_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace qmx
{
namespace
{
constexpr const char* FOLDER_NAME = "Quorvel";

std::string HomeFolder()
{
    if(const char* home = std::getenv("HOME"); home && *home)
        return home;
    const passwd* user = getpwuid(getuid());
    return user && user->pw_dir ? user->pw_dir : "";
}

} // namespace

std::string DataDirectory::DefaultPath()
{
    // The XDG rules say a relative XDG_DATA_HOME is to be ignored, as if it were unset.
    if(const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return std::string(data) + "/" + FOLDER_NAME;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share/" + FOLDER_NAME;
}

bool DataDirectory::_Fail(const std::string& what, int error)
{
    _why = what + " " + _path + ": " + std::strerror(error);
    return false;
}

bool DataDirectory::Prepare()
{
    if(_path.empty())
    {
        _why = "no " + _label + ": give one with -box:PATH (there is no home folder to put it in)";
        return false;
    }
    std::error_code failed;
    std::filesystem::create_directories(_path, failed);
    if(failed)
        return _Fail("cannot create the " + _label, failed.value());
    if(!std::filesystem::is_directory(_path, failed))
        return _Fail("cannot use the " + _label, ENOTDIR);
    _path = std::filesystem::canonical(_path, failed).string();
    // Whether a file can be made there, as the node will make its files: access() answers yes to
    // root on any folder, but a read-only file system still refuses.
    std::string probe = _File(".write-test-XXXXXX");
    int fd = mkstemp(probe.data());
    if(fd < 0)
        return _Fail("cannot write in the " + _label, errno);
    close(fd);
    unlink(probe.c_str());
    return true;
}

} // namespace qmx
