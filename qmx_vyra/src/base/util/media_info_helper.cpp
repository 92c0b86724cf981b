// The only file that sees the media library's headers, built with UNICODE as the library is, so
// that its strings are wide strings.
#include "qmx_vyra/src/base/util/media_info_helper.h"

#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/json_builder.h"
#include "qmx_vyra/src/base/util/media_picture_size.h"
#include "qmx_vyra/src/base/util/wide_text.h"

#include <MediaInfo/MediaInfo.h>

#include <clocale>
#include <mutex>

namespace MediaInfoLib
{
namespace
{
std::mutex g_locale_lock;
const char* g_locale = nullptr;

// glibc names no locale "UTF-8"; its "C.UTF-8" is the same character type.
void SetUtf8Locale()
{
    std::lock_guard<std::mutex> hold(g_locale_lock);
    // Only a success is kept: while g_locale is null, the next construction tries both names
    // again.
    if(g_locale)
        return;
    g_locale = std::setlocale(LC_CTYPE, "UTF-8");
    if(!g_locale)
        g_locale = std::setlocale(LC_CTYPE, "C.UTF-8");
}

// A parameter of stream 0 of the kind, as UTF-8; false when the library's text is not valid.
bool Read(MediaInfo& info, stream_t kind, const wchar_t* name, std::string& out)
{
    // A parameter the file lacks arrives as empty text, which converts well, so absence is not a
    // failure here.
    return WideStringToUTF8(info.Get(kind, 0, name, Info_Text, Info_Name), out);
}

// The video's picture size; false when it has none that fits an int.
bool VideoSize(MediaInfo& info, int& width, int& height)
{
    std::string rotation, w, h, ratio;
    return Read(info, Stream_Video, L"Rotation", rotation) && Read(info, Stream_Video, L"Width", w) &&
           Read(info, Stream_Video, L"Height", h) && Read(info, Stream_Video, L"DisplayAspectRatio", ratio) &&
           _details::VideoPictureSize(rotation, w, h, ratio, width, height);
}
} // namespace

MediaInfoHelper::MediaInfoHelper(const rt::String_Ref&, bool cover_as_base64)
    : _info(std::make_unique<MediaInfo>())
{
    SetUtf8Locale();
    // Set before either load can run, because GetCover decodes the cover text as Base64.
    if(cover_as_base64)
        _info->Option(L"Cover_Data", L"base64");
}

// Defined here because destroying the unique_ptr needs the complete MediaInfo type, which the
// header only declares.
MediaInfoHelper::~MediaInfoHelper() = default;

const char* MediaInfoHelper::KeptLocale()
{
    // The lock is needed for reading as well, since a construction on another thread may be
    // setting the pointer.
    std::lock_guard<std::mutex> hold(g_locale_lock);
    return g_locale;
}

bool MediaInfoHelper::LoadFile(const rt::String_Ref& utf8_path)
{
    std::wstring path;
    // One object takes one successful load; a failed one leaves _loaded false, so another path or
    // buffer may be tried.
    if(_loaded || !UTF8ToWideString(utf8_path, path))
        return false;
    // Open answers how many files it opened, so zero means failure.
    _loaded = _info->Open(path) != 0;
    return _loaded;
}

bool MediaInfoHelper::LoadMemory(const void* data, uint32_t length)
{
    if(_loaded)
        return false;
    _loaded = _info->Open(static_cast<const ZenLib::int8u*>(data), length, nullptr, 0, 0) != 0;
    return _loaded;
}

bool MediaInfoHelper::_CoverText(std::wstring& out) const
{
    if(!_loaded)
        return false;
    // Still the library's wide Base64 text; both GetCover overloads decode it and differ only in
    // the string they fill.
    out = _info->Get(Stream_General, 0, L"Cover_Data", Info_Text, Info_Name);
    return true;
}

bool MediaInfoHelper::GetCover(rt::String& out) const
{
    std::wstring text;
    return _CoverText(text) && Base64Decode(text, out);
}

bool MediaInfoHelper::GetCover(std::string& out) const
{
    std::wstring text;
    return _CoverText(text) && Base64Decode(text, out);
}

bool MediaInfoHelper::GetInfoJson(rt::String& out) const
{
    if(!_loaded)
        return false;
    rt::Json json;
    json.Object();
    std::string value;
    // The order here is the order of the JSON members. The integer flag makes a value a bare
    // number instead of an escaped text.
    const struct
    {
        const char* key;
        const wchar_t* name;
        bool integer;
    } general[] = {
        {"FileSize", L"FileSize", false},
        {"Format", L"Format", false},
        {"Duration", L"Duration", true},
        {"File_Created_Date", L"File_Created_Date", false},
        {"File_Modified_Date", L"File_Modified_Date", false},
        {"Performer", L"Performer", false},
        {"Album", L"Album", false},
        {"Track", L"Track", false},
        {"Movie", L"Movie", false},
        {"Chapter", L"Chapter", false},
    };
    for(const auto& member : general)
    {
        // One text that does not convert ends the whole call; out is assigned only at the end, so
        // it keeps its former content.
        if(!Read(*_info, Stream_General, member.name, value))
            return false;
        if(value.empty())
            continue;
        // A duration of "215040" is written as 215040, and digits after a decimal point would be
        // cut off.
        if(member.integer)
            json.AppendKey(member.key, _details::LeadingInteger(value));
        else
            json.AppendKey(member.key, rt::JsonEscapeString(rt::String_Ref(value)));
    }
    int width = 0, height = 0;
    // Unlike a failed read of the texts around it, a failed video size only leaves out the two
    // members, as does a side of 0. A file without video has empty texts, which give 0 by 0 and
    // end here.
    if(VideoSize(*_info, width, height) && width && height)
        json.AppendKey("Width", (long long)width).AppendKey("Height", (long long)height);
    for(const auto& [key, name] : {std::pair{"Width", L"Width"}, std::pair{"Height", L"Height"}})
    {
        if(!Read(*_info, Stream_Image, name, value))
            return false;
        if(!value.empty())
            json.AppendKey(key, rt::JsonEscapeString(rt::String_Ref(value)));
    }
    out = rt::String_Ref(json);
    return true;
}

rt::String_Ref MediaInfoHelper::Base64Encode(const rt::String_Ref& bytes)
{
    // It outlives the call so that the returned view stays valid, and being per thread it needs no
    // lock.
    thread_local rt::String text;
    if(!os::Base64Encode(bytes, text))
        return rt::String_Ref();
    return text;
}
} // namespace MediaInfoLib
