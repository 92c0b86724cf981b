#pragma once
// The user's preference store: every value a text under its name, kept in one file under the
// user's configuration folder ($XDG_CONFIG_HOME or ~/.config, then the executable's name). Each
// save rewrites the file through a temporary one and a rename, so a crash leaves the old or the
// new store, never half of one.
#include <map>
#include <mutex>
#include <string>

namespace os::_details
{
class PreferenceFile
{
public:
    static PreferenceFile& Get();
    // An empty path goes back to the default location.
    void SetPath(const std::string& path);
    bool Save(const std::string& name, const std::string& value);
    bool Load(const std::string& name, std::string& value);

private:
    static std::string DefaultPath();
    std::map<std::string, std::string> Read() const;
    bool Write(const std::map<std::string, std::string>& values) const;

    std::mutex _lock;
    std::string _path;
};
} // namespace os::_details
