#include "src/launcher/data_directory.h"

#include "qmx_net/src/address_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    return first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(blanks) - first + 1);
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
        _why = "no data directory: give one with -datadir:PATH (there is no home folder to put it in)";
        return false;
    }
    std::error_code failed;
    std::filesystem::create_directories(_path, failed);
    if(failed)
        return _Fail("cannot create the data directory", failed.value());
    if(!std::filesystem::is_directory(_path, failed))
        return _Fail("cannot use the data directory", ENOTDIR);
    _path = std::filesystem::canonical(_path, failed).string();
    // Whether a file can be made there, as the node will make its files: access() answers yes to
    // root on any folder, but a read-only file system still refuses.
    std::string probe = _File(".write-test-XXXXXX");
    int fd = mkstemp(probe.data());
    if(fd < 0)
        return _Fail("cannot write in the data directory", errno);
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool DataDirectory::LoadOrMakeNodeId(jxq::DhtAddress& id, bool& made)
{
    const std::string file = _File(NODE_ID_FILE);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = Trimmed(text);
    made = !id.FromString(rt::String_Ref(text.data(), text.size()));
    if(!made)
        return true;
    id.Random();
    std::ofstream out(file, std::ios::trunc);
    out << jxq::tos(id).Begin() << "\n";
    out.close();
    return out ? true : _Fail("cannot write the node identifier into", errno);
}
} // namespace qmx
