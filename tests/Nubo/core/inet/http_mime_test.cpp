/*
 * Checks the file name to MIME type lookup with a table of names, covering upper case, near
 * misses, unknown extensions and names that have no extension at all.
 */
#include "Nubo/core/inet/tiny_httpd.h"

#include <gtest/gtest.h>

#include <string>

using inet::TinyHttpd;

TEST(HttpMime, ExtensionTable)
{
    // The dot has to come after the last slash or backslash: "dir.old/readme" has its dot in the
    // folder part and so counts as having no extension.
    struct Case
    {
        const char* name;
        const char* mime; // null: no extension
    } cases[] = {
        {"a/b/index.HTML", "text/html"},
        {"page.htm", "text/html"},
        {"style.css", "text/css"},
        {"app.js", "application/x-javascript"},
        {"data.json", "application/x-javascript"}, // only "js" counts
        {"data.xaml", "application/json"},
        {"feed.xml", "text/xml"},
        {"notes.txt", "text/plain"},
        {"notes.text", "text/plain"},
        {"photo.jpeg", "image/jpeg"},
        {"photo.JPG", "image/jpeg"},
        {"pic.png", "image/png"},
        {"anim.gif", "image/gif"},
        {"old.bmp", "image/bmp"},
        {"favicon.ico", "image/x-icon"},
        {"logo.svg", "image/svg+xml"},
        {"scan.tiff", "image/tiff"},
        {"doc.pdf", "application/pdf"},
        {"pack.zip", "application/zip"},
        {"movie.swf", "application/x-shockwave-flash"},
        {"sound.wav", "audio/x-wav"},
        {"world.vrml", "x-world/x-vrml"},
        {"movie.mp4", "application/octet-stream"}, // no pair selects video/mp4
        {"x.c", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"x.1t", "application/octet-stream"},
        {"readme", nullptr},
        {"dir.old/readme", nullptr},
        {"dir.old\\readme", nullptr},
    };
    for(const Case& c : cases)
    {
        const char* mime = TinyHttpd::_GetMIME(c.name);
        // Null and the fallback type are different answers. "readme" gives null, while "trailing."
        // has a dot with nothing after it and gives application/octet-stream, so null rows need a
        // check of their own.
        if(!c.mime)
            EXPECT_EQ(mime, nullptr) << c.name;
        else
            EXPECT_STREQ(mime, c.mime) << c.name;
    }
}
