/*
 * Checks how os::FileZip reads, writes, edits and extracts zip archives, with the zip and unzip
 * command-line tools as an outside judge of the format. The fixture builds an archive with zip for
 * its tests, while the plain FileZip tests write their own through AddFile and AddZeroSizedEntry.
 * Damaged archives are made by reading a good one into a string, patching bytes at fixed offsets
 * of its directory or end record and storing the result. A FileZip that writes has to be closed,
 * by Close or by leaving its scope, before its path is read again, which is why many tests have
 * inner blocks.
 */
#include "Nubo/core/os/archive/file_zip.h"
#include "Nubo/core/os/memory_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

using testing_support::ReadAll;
using testing_support::TempFolder;

namespace
{
// Runs a command and returns its output with the error stream merged in, so a tool's complaint
// appears in the failure messages. The exit status is not looked at, and a command that can't be
// started gives an empty string; callers therefore judge by the text.
std::string Shell(const std::string& command)
{
    std::string out;
    if(FILE* p = popen((command + " 2>&1").c_str(), "r"))
    {
        char buf[4096];
        for(size_t n; (n = std::fread(buf, 1, sizeof(buf), p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string Name(const os::FileZip& zip, uint32_t i)
{
    rt::String_Ref n = zip.GetFileName(i);
    return std::string(n.Begin(), n.GetLength());
}

std::vector<std::string> Names(const os::FileZip& zip)
{
    std::vector<std::string> names;
    for(uint32_t i = 0; i < zip.GetFileCount(); i++)
        names.push_back(Name(zip, i));
    return names;
}

// Extracts an entry into a buffer sized from the directory. Failures come back as the marker texts
// <missing> and <failed>, which compare unequal to the expected contents. A caller that passes
// crc_ok gets the bytes even when extraction reports failure, and reads the verdict from the flag.
std::string Extract(os::FileZip& zip, const std::string& name, bool* crc_ok = nullptr)
{
    uint32_t i = zip.FindFile(name.c_str());
    if(i == os::FileZip::INVALID_INDEX)
        return "<missing>";
    std::string data(zip.GetFileSize(i), '\0');
    bool ok = zip.ExtractFile(i, data.data());
    if(crc_ok)
        *crc_ok = ok;
    return ok || crc_ok ? data : "<failed>";
}

std::string Repeated(const std::string& piece, int times)
{
    std::string s;
    while(times--)
        s += piece;
    return s;
}

// An archive made by the zip tool from files in stored order c.txt, a.txt, b/, b/x.txt.
class ZipToolArchive : public testing::Test
{
protected:
    void SetUp() override
    {
        tmp.Put("src/c.txt", "third");
        tmp.Put("src/a.txt", big);
        tmp.Put("src/b/x.txt", "nested");
        archive = tmp / "t.zip";
        // The names are given one by one because zip stores them in command-line order, which the
        // unsorted listing is compared with. -X leaves out extra file attributes.
        Shell("cd " + tmp / "src" + " && zip -q -X " + archive + " c.txt a.txt b/ b/x.txt");
    }
    TempFolder tmp;
    std::string archive;
    // 500 times 18 characters, 9000 bytes: enough repetition for zip to deflate it, while the
    // short files stay tiny.
    std::string big = Repeated("compressible text ", 500);
};

// Finds the central directory record of a name by its signature; the name begins 46 bytes into the
// record. Only name.size() bytes are compared, so a name that is the start of another one would
// match that one too if it came first. Returns npos when there is no such record.
uint64_t DirectoryRecordOffset(const std::string& bytes, const std::string& name)
{
    for(size_t at = bytes.find("PK\1\2"); at != std::string::npos; at = bytes.find("PK\1\2", at + 1))
        if(bytes.compare(at + 46, name.size(), name) == 0)
            return at;
    return std::string::npos;
}
} // namespace

TEST_F(ZipToolArchive, OpensSortedAndUnsortedAndExtractsIntoMemory)
{
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(archive.c_str()));
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"c.txt", "a.txt", "b/", "b/x.txt"}));
    ASSERT_TRUE(zip.Open(archive.c_str(), os::File::Normal_Read, true));
    // Sorting is by the bytes of the name, so the folder "b/" comes just before what it contains.
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"a.txt", "b/", "b/x.txt", "c.txt"}));

    EXPECT_EQ(Extract(zip, "a.txt"), big);
    EXPECT_LT(zip.GetFileArchivedSize(zip.FindFile("a.txt")), big.size()); // deflated
    EXPECT_EQ(Extract(zip, "c.txt"), "third");
    EXPECT_EQ(Extract(zip, "b/x.txt"), "nested");
    // A folder is found only under its stored name, which ends in a slash.
    EXPECT_EQ(zip.FindFile("b"), os::FileZip::INVALID_INDEX);
    EXPECT_EQ(zip.FindFile("nothing"), os::FileZip::INVALID_INDEX);
    EXPECT_EQ(Name(zip, zip.FindFileRecursive("x.txt")), "b/x.txt");
    EXPECT_TRUE(zip.GetFileAttribute(zip.FindFile("b/")) & os::FileZip::ATTRIBUTE_DIRECTORY);
    // Entry times are in milliseconds, hence the division. The two minutes of slack cover a slow
    // run and the two-second steps in which zip stores times.
    EXPECT_LE(std::llabs(zip.GetFileTime(zip.FindFile("c.txt")) / 1000 - std::time(nullptr)), 120);
}

TEST_F(ZipToolArchive, OpensOverAStreamTheCallerOwns)
{
    std::string bytes = ReadAll(archive);
    os::MemoryFileRef memory;
    // The stream refers to the string's own buffer, so bytes has to outlive both the stream and
    // the archive opened over it.
    memory.SetMemoryBuffer(bytes.data(), bytes.size());
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(&memory, os::File::Normal_Read, true));
    EXPECT_EQ(Extract(zip, "a.txt"), big);
    zip.Close();
    // Opening for reading and closing leave the caller's buffer as it was.
    EXPECT_EQ(bytes, ReadAll(archive));
}

TEST_F(ZipToolArchive, ReadStreamsDeliverTheEntryInPieces)
{
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(archive.c_str()));
    uint32_t saved = os::_StreamBlockSize;
    // This is a global setting, so it is saved first and put back after the loop for the tests
    // that follow.
    os::_StreamBlockSize = 100; // many refills of the inflater
    for(const char* name : {"a.txt", "c.txt"})
    {
        os::FileZip::stream_readonly* s = zip.ExtractFile(zip.FindFile(name));
        ASSERT_NE(s, nullptr);
        std::string got;
        // 37 does not divide the block size of 100, so reads end in the middle of a block and have
        // to carry on across refills.
        char piece[37];
        for(uint32_t n; (n = s->Read(piece, sizeof(piece))) > 0;)
            got.append(piece, n);
        EXPECT_EQ(got, ReadAll(tmp / ("src/" + std::string(name))));
    }
    os::_StreamBlockSize = saved;
}

TEST_F(ZipToolArchive, ExtractsIntoAFolderAndSkipsUnchangedFiles)
{
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(archive.c_str(), os::File::Normal_Read, true));
    std::string out = tmp / "out";
    os::File::CreateDirectory(out.c_str());
    // The first argument is a name prefix, null for the whole archive. The two flags ask for
    // recursion into folders and for skipping files that are already there unchanged.
    ASSERT_TRUE(zip.ExtractAllEntriesTo(nullptr, out.c_str(), true, true));
    EXPECT_EQ(ReadAll(out + "/a.txt"), big);
    EXPECT_EQ(ReadAll(out + "/b/x.txt"), "nested");

    // The time 1000 marks the files: a file written again would lose it. It also differs from the
    // archived times, so the second run has to find the files unchanged although their times
    // disagree.
    for(const char* f : {"/a.txt", "/b/x.txt", "/c.txt"})
        os::File::SetPathTime((out + f).c_str(), 1000, 1000);
    ASSERT_TRUE(zip.ExtractAllEntriesTo(nullptr, out.c_str(), true, true));
    for(const char* f : {"/a.txt", "/b/x.txt", "/c.txt"})
    {
        int64_t modified = 0;
        os::File::GetPathTime((out + f).c_str(), nullptr, nullptr, &modified);
        EXPECT_EQ(modified, 1000) << f << " was written again";
    }

    // A changed file is written again; without recursion only top-level names are taken.
    tmp.Put("out/c.txt", "changed");
    std::string flat = tmp / "flat";
    os::File::CreateDirectory(flat.c_str());
    ASSERT_TRUE(zip.ExtractAllEntriesTo(nullptr, out.c_str(), false, true));
    EXPECT_EQ(ReadAll(out + "/c.txt"), "third");
    // An empty prefix selects the top level like a null one. Without recursion not even the folder
    // b is created.
    ASSERT_TRUE(zip.ExtractAllEntriesTo("", flat.c_str(), false, false));
    EXPECT_TRUE(os::File::IsFile((flat + "/c.txt").c_str()));
    EXPECT_FALSE(os::File::IsExist((flat + "/b").c_str()));
}

TEST_F(ZipToolArchive, ACorruptedCrcFailsTheExtraction)
{
    std::string bytes = ReadAll(archive);
    uint64_t record = DirectoryRecordOffset(bytes, "c.txt");
    ASSERT_NE(record, std::string::npos);
    // Offset 16 of a directory record holds the CRC-32. The copy in the entry's local header stays
    // intact, so this shows that extraction checks against the directory.
    bytes[record + 16] ^= 0x55;
    tmp.Put("bad.zip", bytes);

    os::FileZip zip;
    ASSERT_TRUE(zip.Open((tmp / "bad.zip").c_str()));
    bool crc_ok = true;
    EXPECT_EQ(Extract(zip, "c.txt", &crc_ok), "third"); // the bytes are there all the same
    EXPECT_FALSE(crc_ok);
    EXPECT_FALSE(zip.ExtractEntryTo(zip.FindFile("c.txt"), (tmp / "c.out").c_str()));
    os::FileZip::stream_readonly* s = zip.ExtractFile(zip.FindFile("c.txt"));
    char buf[16];
    // The buffer is larger than the five-byte entry, so this one read reaches its end, where the
    // checksum fails, and returns 0 instead of the data.
    EXPECT_EQ(s->Read(buf, sizeof(buf)), 0u);
}

TEST_F(ZipToolArchive, EntriesAddedInPlaceAreListedByUnzip)
{
    {
        // The block closes the archive, so that the directory with the added entry is on disk
        // before unzip looks at it.
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(archive.c_str(), os::File::Normal_ReadWrite));
        ASSERT_TRUE(zip.AddFile("new.txt", "added", 5, 0));
    }
    std::string listing = Shell("unzip -l " + archive);
    for(const char* name : {"c.txt", "a.txt", "b/x.txt", "new.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_NE(Shell("unzip -t " + archive).find("No errors"), std::string::npos);
}

TEST(FileZip, WrittenArchiveIsWholeForUnzip)
{
    TempFolder tmp;
    std::string path = tmp / "w.zip";
    std::string text = Repeated("deflate me ", 300);
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
        ASSERT_TRUE(zip.AddFile("stored.txt", "plain", 5, 0));
        // Method 8 is deflate, and it applies to entries added from here on; stored.txt above was
        // added before and is kept uncompressed.
        zip.SetCompressionMethod(8);
        ASSERT_TRUE(zip.AddFile("packed.txt", text.data(), uint32_t(text.size()), 0));
        ASSERT_TRUE(zip.AddZeroSizedEntry("dir", 0, os::FileZip::ATTRIBUTE_DIRECTORY));
        // The backslash becomes a slash in the stored name, as the listing below shows; likewise
        // "dir" gains its trailing slash from the directory attribute.
        ASSERT_TRUE(zip.AddZeroSizedEntry("dir\\empty.txt", 0, os::FileZip::ATTRIBUTE_FILE));
        ASSERT_TRUE(zip.AddFile("gone.txt", "remove me", 9, 0));
        // This overload reserves room for 4000 bytes and hands out a stream. Only 1000 are
        // written, and Finalize(true) keeps the entry with the size really written.
        os::FileZip::stream_writeonly* s = zip.AddFile("streamed.txt", 4000, 0);
        ASSERT_NE(s, nullptr);
        for(int i = 0; i < 100; i++)
            ASSERT_EQ(s->Write("0123456789", 10), 10u);
        ASSERT_TRUE(s->Finalize(true));
        ASSERT_TRUE(zip.RemoveFile(zip.FindFile("gone.txt")));
    }
    std::string listing = Shell("unzip -l " + path);
    for(const char* name : {"stored.txt", "packed.txt", "dir/", "dir/empty.txt", "streamed.txt"})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
    EXPECT_EQ(listing.find("gone.txt"), std::string::npos);
    // unzip counts the folder entry as a file too: stored, packed, dir/, dir/empty and streamed.
    EXPECT_NE(listing.find("5 files"), std::string::npos) << listing;
    EXPECT_EQ(Shell("unzip -p " + path + " packed.txt"), text);
    EXPECT_EQ(Shell("unzip -p " + path + " streamed.txt"), Repeated("0123456789", 100));

    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_EQ(zip.GetFileCount(), 5u);
    EXPECT_EQ(Extract(zip, "streamed.txt"), Repeated("0123456789", 100));
    // Extracting an empty entry succeeds; a failure would give the marker text instead of an empty
    // string.
    EXPECT_EQ(Extract(zip, "dir/empty.txt"), "");
}

TEST(FileZip, RemovingAndSavingLeavesAnArchiveThatOpens)
{
    TempFolder tmp;
    std::string path = tmp / "r.zip";
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
        for(const char* name : {"one", "two", "three"})
            ASSERT_TRUE(zip.AddFile(name, name, uint32_t(std::strlen(name)), 0));
    }
    uint64_t full = os::File::GetFileSize(path.c_str());
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_ReadWrite));
        ASSERT_TRUE(zip.RemoveFile(zip.FindFile("two")));
        EXPECT_EQ(zip.FindFile("two"), os::FileZip::INVALID_INDEX);
        // Index 1 was "two". Removing it again fails because the removed entry keeps its place:
        // "three" does not move down to index 1 while the archive is open.
        EXPECT_FALSE(zip.RemoveFile(1));
    }
    // Even where the data area keeps its length, the directory has lost one record of 46 + 3
    // bytes.
    EXPECT_LT(os::File::GetFileSize(path.c_str()), full);
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_ReadWrite));
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"one", "three"}));
    EXPECT_NE(Shell("unzip -t " + path).find("No errors"), std::string::npos);

    // The hole of a removed entry takes a later one that fits; the archive doesn't grow.
    ASSERT_TRUE(zip.RemoveFile(zip.FindFile("three")));
    // The new entry needs 30 + 1 + 1 = 32 bytes for header, name and data. The hole of "two" has
    // 30 + 3 + 3 = 36 and that of "three" 30 + 5 + 5 = 40.
    ASSERT_TRUE(zip.AddFile("3", "x", 1, 0));
    zip.Close();
    EXPECT_LE(os::File::GetFileSize(path.c_str()), full);
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_EQ(Extract(zip, "one"), "one");
    EXPECT_EQ(Extract(zip, "3"), "x");
    EXPECT_NE(Shell("unzip -t " + path).find("No errors"), std::string::npos);
}

TEST(FileZip, WriteStreamsRefuseMoreThanTheyReserved)
{
    TempFolder tmp;
    std::string path = tmp / "s.zip";
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
    // Method 0 stores and 8 deflates; both kinds of stream have to keep to the eight bytes
    // reserved.
    for(uint16_t method : {0, 8})
    {
        zip.SetCompressionMethod(method);
        os::FileZip::stream_writeonly* s = zip.AddFile("big", 8, 0);
        ASSERT_NE(s, nullptr);
        // A write that doesn't fit reports 0xFFFFFFFF, not a shortened count.
        EXPECT_EQ(s->Write("0123456789", 10), 0xFFFFFFFFu) << method;
        EXPECT_EQ(zip.AddFile("other", 1, 0), nullptr) << "one pending addition at a time";
        // Finalize(false) gives the addition up, and that counts as success. It also ends the
        // pending state, so the next round can add an entry again.
        EXPECT_TRUE(s->Finalize(false));
        EXPECT_EQ(zip.GetFileCount(), 0u);
    }
    zip.SetCompressionMethod(0);
    ASSERT_TRUE(zip.AddFile("kept", "k", 1, 0));
    zip.Close();
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"kept"}));
    // Local header 30, name 4 and data 1, then directory record 46 and name 4, then end record 22:
    // 107 bytes in all. Anything left of the two cancelled entries would make the file longer.
    EXPECT_EQ(os::File::GetFileSize(path.c_str()), 30u + 4 + 1 + 46 + 4 + 22); // cancelled room given back
}

TEST(FileZip, ExtractionIntoAFolderRefusesNamesThatLeaveIt)
{
    TempFolder tmp;
    std::string path = tmp / "evil.zip";
    os::File::CreateDirectory((tmp / "dest").c_str());
    // The names cover a leading "..", absolute paths with either slash, ".." further inside, a
    // drive prefix, an embedded NUL and a bare "..". The NUL case needs the constructor with a
    // length, since a plain literal would end at the "a".
    const std::string names[] = {
        "../x", "/x", "\\x", "a/../../x", "a\\..\\..\\x", "C:x", std::string("a\0b", 3), ".."};
    for(const std::string& evil : names)
    {
        {
            os::FileZip zip;
            ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
            // The reference is built from the std::string and not from c_str(), so that the name
            // with a NUL in it is stored with all three characters.
            ASSERT_TRUE(zip.AddFile(rt::String_Ref(evil), "pwned", 5, 0));
        }
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str()));
        EXPECT_FALSE(zip.ExtractAllEntriesTo(nullptr, (tmp / "dest").c_str(), true, false)) << evil;
        EXPECT_FALSE(os::File::IsExist((tmp / "x").c_str())) << evil;
        // An absolute name must not reach the root of the file system either.
        EXPECT_FALSE(os::File::IsExist("/x")) << evil;
        // The name stays as stored, and extraction into memory still works.
        EXPECT_EQ(Name(zip, 0).size(), evil.size());
        std::string data(5, '\0');
        EXPECT_TRUE(zip.ExtractFile(0, data.data()));
        EXPECT_EQ(data, "pwned");
    }
    // Names with dots that stay inside are fine.
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
        // Only a path component that is exactly ".." climbs out of a folder; dots at the start or
        // end of a longer name are ordinary characters.
        ASSERT_TRUE(zip.AddFile("..a", "1", 1, 0));
        ASSERT_TRUE(zip.AddFile("b..", "2", 1, 0));
    }
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_TRUE(zip.ExtractAllEntriesTo(nullptr, (tmp / "dest").c_str()));
    EXPECT_EQ(ReadAll(tmp / "dest/..a"), "1");
}

TEST(FileZip, PrefixSelectsOneFolder)
{
    TempFolder tmp;
    std::string path = tmp / "p.zip";
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
        ASSERT_TRUE(zip.AddZeroSizedEntry("img", 0, os::FileZip::ATTRIBUTE_DIRECTORY));
        ASSERT_TRUE(zip.AddFile("img/a.png", "A", 1, 0));
        ASSERT_TRUE(zip.AddFile("imgx/b.png", "B", 1, 0));
    }
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_EQ(Name(zip, 0), "img/");
    std::string dest = tmp / "d";
    os::File::CreateDirectory(dest.c_str());
    // The prefix stands for a whole folder name, so "imgx/b.png" is not taken although it begins
    // with "img". The prefix is also removed from the output path: img/a.png arrives as a.png
    // directly in the destination.
    ASSERT_TRUE(zip.ExtractAllEntriesTo("img", dest.c_str(), true, false));
    EXPECT_EQ(ReadAll(dest + "/a.png"), "A");
    EXPECT_FALSE(os::File::IsExist((dest + "/b.png").c_str()));
    EXPECT_FALSE(os::File::IsExist((dest + "/img").c_str()));
}

TEST(FileZip, RefusesBrokenEndRecords)
{
    TempFolder tmp;
    std::string good = tmp / "g.zip";
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(good.c_str(), os::File::Normal_Write));
        ASSERT_TRUE(zip.AddFile("a", "a", 1, 0));
    }
    std::string bytes = ReadAll(good);
    // An end record without a comment is 22 bytes long and is the last thing in the file.
    size_t end = bytes.size() - 22;
    auto opens = [&](const std::string& content)
    {
        tmp.Put("case.zip", content);
        os::FileZip zip;
        return zip.Open((tmp / "case.zip").c_str());
    };
    EXPECT_TRUE(opens(bytes));
    EXPECT_FALSE(opens(bytes.substr(end, 22))); // 22 bytes: too short
    EXPECT_FALSE(opens(std::string(100, 'x'))); // no end record
    std::string disk1 = bytes;
    // Offset 4 is the number of this disk; an archive split over several disks is refused.
    disk1[end + 4] = 1;
    EXPECT_FALSE(opens(disk1));
    std::string counts = bytes;
    // Offset 8 counts the entries on this disk and offset 10 those of the whole archive. The
    // second stays 1, so the two now disagree.
    counts[end + 8] = 2;
    EXPECT_FALSE(opens(counts));
    std::string cut = bytes;
    // The low byte of the directory size goes from 47 to 240, while the whole archive has only 30
    // + 1 + 1 + 47 + 22 = 101 bytes.
    cut[end + 12] = char(0xF0); // directory size beyond the archive
    EXPECT_FALSE(opens(cut));

    std::string commented = bytes;
    // A comment length of 0xFFFF is the largest the field can hold. The end record then starts
    // 65535 + 22 bytes before the end of the file, the farthest back that a reader has to search.
    commented[end + 20] = char(0xFF), commented[end + 21] = char(0xFF);
    commented += std::string(65535, 'c');
    EXPECT_TRUE(opens(commented));
}

TEST(FileZip, EntryNamesAndTimes)
{
    TempFolder tmp;
    std::string path = tmp / "n.zip";
    tm t = {};
    t.tm_year = 2024 - 1900, t.tm_mon = 4, t.tm_mday = 17, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
    // -1 lets mktime work out whether daylight saving time applies on that day.
    t.tm_isdst = -1;
    // 23:59:59.6 local time in milliseconds, chosen so that rounding up reaches second 60 at the
    // very end of a day.
    int64_t late = int64_t(mktime(&t)) * 1000 + 600;
    {
        os::FileZip zip;
        ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
        ASSERT_TRUE(zip.AddZeroSizedEntry("dir", late, os::FileZip::ATTRIBUTE_DIRECTORY));
        ASSERT_TRUE(zip.AddZeroSizedEntry("a\\b.txt", late - 600, os::FileZip::ATTRIBUTE_FILE));
    }
    std::string bytes = ReadAll(path);
    uint64_t dir = DirectoryRecordOffset(bytes, "dir/");
    ASSERT_NE(dir, std::string::npos);
    // The low five bits of the time field, at offset 12, count steps of two seconds. 59.6 rounds
    // up to 60 and is stored as 30, without a carry into the minute.
    EXPECT_EQ(uint8_t(bytes[dir + 12]) & 31, 30); // 60 seconds, halved

    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_EQ(Names(zip), (std::vector<std::string>{"dir/", "a/b.txt"}));
    // The second entry was given exactly 59 seconds. Halved that is 29, which reads back as 58,
    // one second less.
    EXPECT_EQ(zip.GetFileTime(1), late - 600 - 1000); // whole even seconds
}

namespace
{
// The names in a folder, sorted: what an extraction left there, temporary files included.
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for(const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Overwrites four bytes in little-endian order, the order of zip's number fields. The position has
// to leave room for all four, as the string is not extended.
void PutUint32(std::string& bytes, uint64_t at, uint32_t value)
{
    for(int k = 0; k < 4; k++)
        bytes[at + k] = char(value >> (8 * k));
}

// The inverse of PutUint32. Each byte passes through uint8_t first, since a negative char would
// otherwise spread its sign over the higher bytes.
uint32_t GetUint32(const std::string& bytes, uint64_t at)
{
    uint32_t v = 0;
    for(int k = 0; k < 4; k++)
        v |= uint32_t(uint8_t(bytes[at + k])) << (8 * k);
    return v;
}

// Writes a new archive at the path with the entries add() puts in.
template <typename ADD> void WriteArchive(const std::string& path, ADD add)
{
    // The archive is closed on return, so a caller can read or reopen the path right after the
    // call.
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str(), os::File::Normal_Write));
    add(zip);
}

// The same with stored entries of these names and contents; a name ending in '/' is a folder.
void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The lambda selects the template above. A braced list of pairs can't deduce ADD, so calls
    // with such a list come to this overload.
    WriteArchive(path,
                 [&entries](os::FileZip& zip)
                 {
                     // Names must not be empty, because back() needs a last character.
                     for(const auto& [name, data] : entries)
                         ASSERT_TRUE(
                             name.back() == '/'
                                 ? zip.AddZeroSizedEntry(name.c_str(), 0, os::FileZip::ATTRIBUTE_DIRECTORY)
                                 : zip.AddFile(name.c_str(), data.data(), uint32_t(data.size()), 0));
                 });
}
} // namespace

TEST_F(ZipToolArchive, AFailedEntryLeavesTheFileItWouldReplace)
{
    std::string bytes = ReadAll(archive);
    uint64_t c = DirectoryRecordOffset(bytes, "c.txt"), a = DirectoryRecordOffset(bytes, "a.txt");
    ASSERT_NE(c, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    std::string bad_crc = bytes, false_size = bytes;
    bad_crc[c + 16] ^= 0x55;
    // Offset 24 is the uncompressed size. The directory now claims 9100 bytes for data that
    // inflates to 9000.
    PutUint32(false_size, a + 24, GetUint32(false_size, a + 24) + 100); // more than the data inflates to
    struct Case
    {
        // A reference into the strings above, which live until the test ends.
        const std::string& archive;
        std::string damaged;
    } cases[] = {{bad_crc, "c.txt"}, {false_size, "a.txt"}};
    for(const Case& c : cases)
    {
        tmp.Put("bad.zip", c.archive);
        std::string out = tmp / "out", target = out + "/" + c.damaged;
        // The target already exists with other contents; a failed extraction has to leave these in
        // place, both for a single entry and for the whole archive.
        tmp.Put("out/" + c.damaged, "precious");
        os::FileZip zip;
        ASSERT_TRUE(zip.Open((tmp / "bad.zip").c_str()));
        EXPECT_FALSE(zip.ExtractEntryTo(zip.FindFile(c.damaged), target.c_str())) << c.damaged;
        EXPECT_EQ(ReadAll(target), "precious") << c.damaged;
        EXPECT_FALSE(zip.ExtractAllEntriesTo(nullptr, out.c_str())) << c.damaged;
        EXPECT_EQ(ReadAll(target), "precious") << c.damaged;
        // Nothing but the two top-level files may be here: no temporary file, and no folder b
        // either. The damaged entry comes before b/ in stored order, so extraction has to stop at
        // the first failure.
        for(const std::string& name : Listing(out))
            EXPECT_TRUE(name == "a.txt" || name == "c.txt") << "left behind: " << name;
    }
}

TEST(FileZip, NestedEntriesWithoutFolderEntriesGetTheirFolders)
{
    TempFolder tmp;
    std::string path = tmp / "nested.zip";
    // No entry names docs, docs/deep, docs/deep/er or empty on its own, so extraction has to
    // create these parents from the longer names.
    WriteArchive(path, {{"docs/readme.txt", "read me"}, {"docs/deep/er/note", "n"}, {"empty/dir/", ""}});
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str()));
    std::string dest = tmp / "dest";
    os::File::CreateDirectory(dest.c_str());
    ASSERT_TRUE(zip.ExtractAllEntriesTo(nullptr, dest.c_str()));
    EXPECT_EQ(ReadAll(dest + "/docs/readme.txt"), "read me");
    EXPECT_EQ(ReadAll(dest + "/docs/deep/er/note"), "n");
    EXPECT_TRUE(os::File::IsDirectory((dest + "/empty/dir").c_str()));
}

namespace
{
// A stream over memory that remembers the largest read asked of it.
class ReadSizeRecorder : public os::MemoryFileRef
{
public:
    uint64_t largest = 0;
    uint64_t Read(void* buffer, uint64_t size) override
    {
        // Records the size asked for and not the count returned, so a request reaching past the
        // end counts in full.
        largest = std::max(largest, size);
        return MemoryFileRef::Read(buffer, size);
    }
};
} // namespace

TEST(FileZip, EntriesAreExtractedInBoundedPieces)
{
    TempFolder tmp;
    std::string path = tmp / "big.zip";
    // One byte more than 2 MiB, so that pieces of any power-of-two size up to 1 MiB leave a
    // remainder of a single byte.
    std::string content((2 << 20) + 1, '\0');
    // The multiplication varies the bytes so that misplaced pieces show: two bytes 1 MiB apart
    // differ in their top bit.
    for(size_t i = 0; i < content.size(); i++)
        content[i] = char((i * 2654435761u) >> 13);
    WriteArchive(path,
                 [&content](os::FileZip& zip)
                 {
                     ASSERT_TRUE(zip.AddFile("stored", content.data(), uint32_t(content.size()), 0));
                     zip.SetCompressionMethod(8);
                     ASSERT_TRUE(zip.AddFile("deflated", content.data(), uint32_t(content.size()), 0));
                 });
    std::string bytes = ReadAll(path);
    ReadSizeRecorder stream;
    stream.SetMemoryBuffer(bytes.data(), bytes.size());
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(&stream, os::File::Normal_Read));
    // Forgets the reads made while opening, which fetch the directory and not entry data.
    stream.largest = 0;
    std::string dest = tmp / "dest";
    os::File::CreateDirectory(dest.c_str());
    ASSERT_TRUE(zip.ExtractAllEntriesTo(nullptr, dest.c_str()));
    // The comparison is done inside EXPECT_TRUE because EXPECT_EQ would print both 2 MiB contents
    // on a failure.
    EXPECT_TRUE(ReadAll(dest + "/stored") == content);
    EXPECT_TRUE(ReadAll(dest + "/deflated") == content);
    EXPECT_LE(stream.largest, 1u << 20) << "an entry was read whole";
}

TEST(FileZip, ArchivesWhoseEntriesOverlapAreRefused)
{
    TempFolder tmp;
    std::string path = tmp / "two.zip";
    WriteArchive(path, {{"f00", "0123456789"}, {"f01", "abcdefghij"}});
    std::string bytes = ReadAll(path);
    uint64_t first = DirectoryRecordOffset(bytes, "f00"), second = DirectoryRecordOffset(bytes, "f01");
    ASSERT_NE(second, std::string::npos);
    uint64_t end = bytes.size() - 22;

    // Sixteen directory records, all pointing at the first entry's data.
    std::string record = bytes.substr(first, 46 + 3), many = bytes.substr(0, first);
    for(int k = 0; k < 16; k++)
    {
        // Varies the last character, giving f0a to f0p, so that the records differ in name and
        // only share their data.
        record[46 + 2] = char('a' + k);
        many += record;
    }
    std::string end_record = bytes.substr(end);
    // Both entry counts become 16, and the next line sets the directory size to match. The
    // directory's offset can stay, as the records still begin where the first one did.
    end_record[8] = end_record[10] = 16;
    PutUint32(end_record, 12, 16 * 49);
    many += end_record;

    // The second entry's header inside the first one's data.
    std::string inside = bytes;
    // Offset 42 holds the position of the local header. The data of f00 occupies bytes 33 to 42,
    // so 37 lies inside it; the real header of f01 is at 43.
    PutUint32(inside, second + 42, 30 + 3 + 4);

    auto opens = [&](const std::string& content)
    {
        tmp.Put("case.zip", content);
        os::FileZip zip;
        return zip.Open((tmp / "case.zip").c_str());
    };
    EXPECT_TRUE(opens(bytes));
    EXPECT_FALSE(opens(many));
    EXPECT_FALSE(opens(inside));
}

TEST(FileZip, ExtractionNeverWritesThroughASymbolicLinkInTheDestination)
{
    TempFolder tmp;
    std::string path = tmp / "links.zip";
    WriteArchive(path, {{"link/x", "pwned"}});
    std::string dest = tmp / "dest", outside = tmp / "outside";
    os::File::CreateDirectory(dest.c_str());
    os::File::CreateDirectory(outside.c_str());
    // Writing link/x by plain path would follow this link and create outside/x.
    std::filesystem::create_directory_symlink(outside, dest + "/link");
    os::FileZip zip;
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_FALSE(zip.ExtractAllEntriesTo(nullptr, dest.c_str()));
    EXPECT_TRUE(Listing(outside).empty());

    // A file entry named like a link replaces the link itself, not what it points at.
    tmp.Put("outside/target", "kept");
    std::filesystem::create_symlink(outside + "/target", dest + "/file");
    WriteArchive(path, {{"file", "new"}});
    // The same FileZip is opened again and now lists the new archive.
    ASSERT_TRUE(zip.Open(path.c_str()));
    EXPECT_TRUE(zip.ExtractAllEntriesTo(nullptr, dest.c_str()));
    EXPECT_EQ(ReadAll(outside + "/target"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(dest + "/file"));
    EXPECT_EQ(ReadAll(dest + "/file"), "new");
}
