/*
 * Keeps named texts in one file of escaped "name=value" lines. Save and Load hold the lock and
 * read the whole file each time, with no copy kept in memory; Save then changes one entry and
 * writes everything back. Read and Write take no lock themselves, so their caller must hold it.
 */
#include "Nubo/core/os/preference_file.h"

#include "Nubo/core/os/objc_wrap.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace os::_details
{
namespace
{
// One "name=value" line per entry; a backslash escapes itself, '=' in names and line ends.
std::string Escape(const std::string& text, bool is_name)
{
    // The name "a=b" with the value "c=d" is stored as "a\=b=c=d": only the name needs its equals
    // sign escaped, because reading splits at the first bare one.
    std::string out;
    for(char c : text)
    {
        if(c == '\\' || (is_name && c == '='))
            out += '\\', out += c;
        else if(c == '\n')
            out += "\\n";
        else if(c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Unescapes from pos up to an unescaped stop character (or the end); pos ends on the stop.
std::string Unescape(const std::string& line, size_t& pos, char stop)
{
    std::string out;
    for(; pos < line.size() && line[pos] != stop; pos++)
    {
        char c = line[pos];
        // Taking the next character here keeps an escaped stop character from ending the text.
        // Apart from n and r it stands for itself, and a lone backslash at the line's end is kept.
        if(c == '\\' && pos + 1 < line.size())
        {
            c = line[++pos];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        out += c;
    }
    return out;
}
} // namespace

PreferenceFile& PreferenceFile::Get()
{
    static PreferenceFile store;
    return store;
}

void PreferenceFile::SetPath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(_lock);
    _path = path;
}

std::string PreferenceFile::DefaultPath()
{
    std::string base;
    // A variable that is set but empty counts as unset; with neither variable usable the path is
    // empty, and Write refuses it.
    if(const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        base = config;
    else if(const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        return {};
    char exe[1024];
    // An executable at /usr/bin/demo gives "demo" as the folder name; "nubo" stands in when the
    // path can't be had.
    std::string app =
        _objc_get_bundle_path(exe, sizeof(exe)) ? std::filesystem::path(exe).filename().string() : "nubo";
    return base + "/" + app + "/preferences";
}

std::map<std::string, std::string> PreferenceFile::Read() const
{
    std::map<std::string, std::string> values;
    // A file that can't be opened yields an empty map, so the first save starts from nothing.
    std::ifstream in(_path.empty() ? DefaultPath() : _path);
    std::string line;
    while(std::getline(in, line))
    {
        size_t pos = 0;
        std::string name = Unescape(line, pos, '=');
        if(pos >= line.size())
            continue; // not a line of ours
        pos++;
        // The value runs to the end of the line, equals signs included; when a name occurs twice,
        // the later line wins.
        values[name] = Unescape(line, pos, '\0');
    }
    return values;
}

bool PreferenceFile::Write(const std::map<std::string, std::string>& values) const
{
    std::string path = _path.empty() ? DefaultPath() : _path;
    if(path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Placed beside the target so that the rename stays within one file system and replaces the
    // store in one step.
    std::string temp = path + ".new";
    {
        // The inner scope closes the stream before the rename; if flushing fails, the old store
        // stays in place.
        std::ofstream out(temp, std::ios::trunc);
        for(auto& [name, value] : values)
            out << Escape(name, true) << '=' << Escape(value, false) << '\n';
        if(!out.flush())
            return false;
    }
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

bool PreferenceFile::Save(const std::string& name, const std::string& value)
{
    // Covers reading, changing and writing, since two threads saving at once could otherwise lose
    // one of the entries.
    std::lock_guard<std::mutex> hold(_lock);
    auto values = Read();
    values[name] = value;
    return Write(values);
}

bool PreferenceFile::Load(const std::string& name, std::string& value)
{
    std::lock_guard<std::mutex> hold(_lock);
    auto values = Read();
    auto found = values.find(name);
    if(found == values.end())
        return false;
    value = found->second;
    return true;
}
} // namespace os::_details
