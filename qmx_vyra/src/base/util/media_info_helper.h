#pragma once
// MediaInfoLib::MediaInfoHelper: one media file, by path or from memory, read through the media
// information library: the facts the pages show (size, format, duration, dates, tags, picture
// size) as one compact JSON object, and the embedded cover picture.
//
//   MediaInfoLib::MediaInfoHelper media("", true);
//   if(media.LoadFile("/music/song.mp3") && media.GetInfoJson(json) && media.GetCover(cover)) ...
//
// JSON keys, each only when the file has it, in this order: "FileSize", "Format", "Duration" (ms,
// an integer), "File_Created_Date", "File_Modified_Date", "Performer", "Album", "Track", "Movie",
// "Chapter", then a video's "Width" and "Height" as integers (turned for a rotation of 90 or 270,
// the width taken from the display aspect ratio), then an image's "Width" and "Height" as texts.
// Every text is JSON-escaped: the library reports what an outside file says.
//
// Threads: an object is used by one thread at a time; objects on different threads are
// independent. The process's character-type locale is set once, at the first construction.
// On failure: every call answers false on an object that has not loaded, and a load answers false
// on one that has; texts that are not valid UTF-8 fail the call rather than give partial text.
#include "Nubo/core/rt/string.h"

#include <cstdint>
#include <memory>
#include <string>

namespace MediaInfoLib
{
class MediaInfo;

class MediaInfoHelper
{
public:
    // The cover argument is not read; with cover_as_base64 the library reports covers as Base64.
    MediaInfoHelper(const rt::String_Ref& cover, bool cover_as_base64);
    ~MediaInfoHelper();
    MediaInfoHelper(const MediaInfoHelper&) = delete;
    MediaInfoHelper& operator=(const MediaInfoHelper&) = delete;

    bool LoadFile(const rt::String_Ref& utf8_path);
    bool LoadMemory(const void* data, uint32_t length);
    bool LoadMemory(const rt::String_Ref& data)
    {
        return LoadMemory(data.Begin(), uint32_t(data.GetLength()));
    }
    bool IsLoaded() const { return _loaded; }

    // Appends the cover's bytes (nothing when there is none).
    bool GetCover(rt::String& out) const;
    bool GetCover(std::string& out) const;
    // Replaces out with the JSON object.
    bool GetInfoJson(rt::String& out) const;

    // The Base64 text of the bytes, in a per-thread string that the thread's next call replaces.
    static rt::String_Ref Base64Encode(const rt::String_Ref& bytes);

    // The locale result the first construction kept (null when none could be set).
    static const char* KeptLocale();

private:
    std::unique_ptr<MediaInfo> _info;
    bool _loaded = false;

    bool _CoverText(std::wstring& out) const;
};
} // namespace MediaInfoLib
