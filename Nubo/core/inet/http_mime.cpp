// MIME types of the embedded HTTP server's answers, told by the first two letters of a file
// name's extension.
#include "Nubo/core/inet/tiny_httpd.h"

namespace inet
{
namespace
{
// The two letters are lower case, since the lookup folds the extension's letters before comparing
// them.
struct MimePair
{
    char first, second;
    const char* mime;
};

// No letter pair occurs twice, so the order of the entries does not matter. A pair stands for
// every extension that starts with it: "htm" and "html" both match 'h', 't'.
constexpr MimePair MIME_PAIRS[] = {
    {'h', 't', TinyHttpd::MIME_STRING_HTML}, {'c', 's', TinyHttpd::MIME_STRING_CSS},
    {'j', 's', TinyHttpd::MIME_STRING_JS},   {'x', 'a', TinyHttpd::MIME_STRING_JSON},
    {'x', 'm', TinyHttpd::MIME_STRING_XML},  {'t', 'x', TinyHttpd::MIME_STRING_TEXT},
    {'t', 'e', TinyHttpd::MIME_STRING_TEXT}, {'p', 'n', TinyHttpd::MIME_STRING_PNG},
    {'j', 'p', TinyHttpd::MIME_STRING_JPEG}, {'g', 'i', TinyHttpd::MIME_STRING_GIF},
    {'b', 'm', TinyHttpd::MIME_STRING_BMP},  {'i', 'c', TinyHttpd::MIME_STRING_ICON},
    {'s', 'v', TinyHttpd::MIME_STRING_SVG},  {'t', 'i', TinyHttpd::MIME_STRING_TIFF},
    {'p', 'd', TinyHttpd::MIME_STRING_PDF},  {'z', 'i', TinyHttpd::MIME_STRING_ZIP},
    {'s', 'w', TinyHttpd::MIME_STRING_SWF},  {'w', 'a', TinyHttpd::MIME_STRING_WAVE},
    {'v', 'r', TinyHttpd::MIME_STRING_VRML},
};

// Folds ASCII capitals only ('A', 65, becomes 'a', 97); other characters pass unchanged.
char FoldLetter(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }
} // namespace

const char* TinyHttpd::_Ext2MIME(const char* extension, int length)
{
    // A shorter extension has no second letter to read.
    if(length < 2)
        return MIME_STRING_BINARY;
    char a = FoldLetter(extension[0]), b = FoldLetter(extension[1]);
    for(const MimePair& pair : MIME_PAIRS)
        if(pair.first == a && pair.second == b)
            return pair.mime;
    return MIME_STRING_BINARY;
}

const char* TinyHttpd::_GetMIME(const rt::String_Ref& name)
{
    // The extension comes with its dot, which is skipped below: ".js" passes "js" and length 2.
    // Null means no extension, while an unknown one gets the binary type.
    rt::String_Ref extension = name.GetExtName();
    if(extension.IsEmpty())
        return nullptr;
    return _Ext2MIME(extension.Begin() + 1, int(extension.GetLength() - 1));
}
} // namespace inet
