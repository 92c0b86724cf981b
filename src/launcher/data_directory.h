#pragma once
// qmx::DataDirectory: one of the folders the node keeps what outlives a run in, made when missing.
// The program's folder ("box") is by default "Quorvel" under $XDG_DATA_HOME, else under
// ~/.local/share; the node's data, its cache and its downloads lie in it (node_run.h).
//
// Threads: the launcher's main thread, before the node starts.
// On failure: Prepare answers false and leaves the reason in Why(); nothing is written outside the
// folder.
#include <string>

namespace qmx
{
class DataDirectory
{
public:
    // $XDG_DATA_HOME/Quorvel when that is an absolute path, else $HOME/.local/share/Quorvel (the
    // password database's home when HOME is unset); empty when there is no home at all.
    static std::string DefaultPath();

    // The label names the folder in the reasons ("data directory", "cache directory", ...).
    explicit DataDirectory(std::string path, std::string label = "data directory")
        : _path(std::move(path)), _label(std::move(label))
    {
    }

    // Creates the folder and its parents when missing and makes sure a file can be written there.
    bool Prepare();

    // Absolute once Prepare succeeded.
    const std::string& Path() const { return _path; }
    const std::string& Why() const { return _why; }

private:
    std::string _path;
    std::string _label;
    std::string _why;

    std::string _File(const char* name) const { return _path + "/" + name; }
    bool _Fail(const std::string& what, int error);
};
} // namespace qmx
