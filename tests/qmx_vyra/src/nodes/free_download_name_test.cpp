// A free name for a download beside the files and the half-downloaded files already there.
#include "qmx_vyra/src/nodes/free_download_name.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Puts files into a temporary folder, asks for a download name there and checks the path proposed
// and whether it had to be numbered. The number goes before the extension and counts up from 1
// until neither the name nor its partial file exists.
TEST(FreeDownloadName, NumbersTheNameOnlyWhenItOrItsPartialFileExists)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> existing;
        // Both are relative to the case's folder. In "v1.2/notes" the dot belongs to the folder,
        // so the number goes at the end of the name.
        std::string asked, expected;
        bool numbered;
    } cases[] = {
        {"free", {}, "photo.jpg", "photo.jpg", false},
        {"taken", {"photo.jpg"}, "photo.jpg", "photo_(1).jpg", true},
        {"taken twice", {"photo.jpg", "photo_(1).jpg"}, "photo.jpg", "photo_(2).jpg", true},
        {"only partly downloaded", {"photo.jpg.downloading"}, "photo.jpg", "photo_(1).jpg", true},
        {"a numbered partial file",
         {"photo.jpg", "photo_(1).jpg.downloading"},
         "photo.jpg",
         "photo_(2).jpg",
         true},
        {"no extension", {"notes"}, "notes", "notes_(1)", true},
        {"a dotted folder", {"v1.2/notes"}, "v1.2/notes", "v1.2/notes_(1)", true},
        {"five taken",
         {"a.txt", "a_(1).txt", "a_(2).txt", "a_(3).txt", "a_(4).txt", "a_(5).txt"},
         "a.txt",
         "a_(6).txt",
         true},
    };
    for(const Case& c : cases)
    {
        // A new folder for each case, as files left by an earlier one would change the number.
        testing_support::TempFolder temp;
        for(const std::string& file : c.existing)
            temp.Put(file, "x");
        std::string out;
        EXPECT_EQ(osn::_details::ProbeAvailableFilenameAndSuffix(temp / c.asked, out, ".downloading"),
                  c.numbered)
            << c.name;
        // The full path is written to out even when the name was free.
        EXPECT_EQ(out, temp / c.expected) << c.name;
    }
}
} // namespace
