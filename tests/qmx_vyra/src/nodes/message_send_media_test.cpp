// The node's media sends: each content laid out byte by byte as B's disassembler reads it back,
// its bodies referred to by their offload indices (an identical body listed once), the answers
// of missing fields, files that cannot be read and a file service that refuses, and the swarms a
// body is stored for.
#include "qmx_net/src/mrc/mrc_prep_progress.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_vyra/src/base/compound_helper.h"
#include "qmx_vyra/src/nodes/lib_api_messages.h"
#include "qmx_vyra/src/nodes/media_swarms.h"
#include "qmx_vyra/src/nodes/message_send.h"
#include "tests/qmx_net/fabric/recorders.h"
#include "tests/qmx_vyra/src/nodes/two_users_on_fabric.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace road_testing;

// Lets unique_ptr release messages through osn_free. The copies come from osn_clone_message, so
// plain delete would not match how they were made.
struct MessageFree
{
    void operator()(osn_message* message) const { osn_free(message); }
};
using Received = std::unique_ptr<osn_message, MessageFree>;

// B's pages keep a copy of each message from A.
struct Copies
{
    // Guards got, which Record fills from the node's callback while the test empties it through
    // TakeOne.
    std::mutex lock;
    std::vector<Received> got;

    static void Record(void* context, osn_contact, const osn_message* message)
    {
        auto* copies = static_cast<Copies*>(context);
        // A node's callback can also report its own user's messages; dropping them keeps the count
        // in TakeOne to what the other side sent.
        if(message->sender == osn::CONTACT_MYSELF)
            return;
        std::lock_guard<std::mutex> hold(copies->lock);
        // The copy outlives the callback, so a clone is stored and not the pointer that was passed
        // in.
        copies->got.emplace_back(osn_clone_message(message));
    }
    Received TakeOne()
    {
        std::lock_guard<std::mutex> hold(lock);
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. On any
        // other count the test has failed already and null goes back, which stops the caller at
        // its ASSERT_TRUE; the list is then left as it was.
        EXPECT_EQ(got.size(), 1u);
        if(got.size() != 1)
            return nullptr;
        Received one = std::move(got[0]);
        // Moving the message out leaves an empty pointer in the list. Without the clear, the next
        // send of the same test would be counted as the second message.
        got.clear();
        return one;
    }
};

std::string Bytes(const void* data, size_t length)
{
    return std::string(static_cast<const char*>(data), length);
}
// Copies the value's own memory, so the result is little-endian only on a little-endian host.
// There uint16_t(640), which is 0x0280, becomes the bytes 80 02.
template <typename T> std::string Le(T value) { return Bytes(&value, sizeof(value)); }
std::string Payload(const osn_content& content) { return Bytes(content.Payload(), content.length); }
// Five bytes precede a part of a compound: its kind in one byte, then the length of what follows
// in 32 bits.
std::string Header(uint8_t kind, uint32_t length) { return std::string(1, char(kind)) + Le(length); }
// Borrows the string's bytes and copies nothing. The string has to stay alive and unchanged until
// the send returns, which is why the tests keep their bodies in named variables; a temporary would
// leave the pointer dangling. Text and Picture borrow in the same way.
osn_cdata Data(const std::string& bytes)
{
    return {uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
}
uint32_t OffloadCount(const osn_message& message)
{
    const osn_message_offloads* offloads = message.offloads;
    // A message without bodies may have no offload table, so null counts as zero.
    return offloads ? offloads->total : 0;
}
osn_cstr Text(const std::string& text) { return {uint32_t(text.size()), text.data()}; }
osn_media_picture Picture(uint16_t width, uint16_t height, const std::string& bytes)
{
    return {width, height, uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())};
}

class MediaSendOnFabric : public TwoUsersOnFabric
{
protected:
    Copies copies;

    void SetUp() override
    {
        SignInBoth();
        b.node->SetMessageCallback(&Copies::Record, &copies);
    }
    // Passes on the send's answer unchanged: 1 when the one recipient was served, a negative
    // number when the content was refused.
    int32_t SendToB(const osn_variant& variant)
    {
        return a.node->MessageSendVariant(&b_in_a, 1, 1, ACTION_CHAT, -1, variant);
    }
    Received SendAndReceive(const osn_variant& variant)
    {
        EXPECT_EQ(SendToB(variant), 1);
        // The send's answer comes before B has the message. The simulated network has to run for a
        // while first, or TakeOne would find nothing.
        net.Run(2000);
        return copies.TakeOne();
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = temp / name;
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before its path is handed out. Binary mode keeps the bytes and the
        // length exact.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(MediaSendOnFabric, APhotoIsItsPictureMetadataAndTheIndicesOfItsPresentPictures)
{
    const std::string thumbnail = "GIF89a-tiny", raw(3000, 'r'), same(900, 's');
    osn_variant variant = {};
    variant.type = osne_variant_photo;
    variant.photo.mime = 10; // jpeg
    variant.photo.flags = 1; // animated
    variant.photo.thumbnail = Data(thumbnail);
    variant.photo.raw = Picture(640, 480, raw);
    // Two identical pictures are one body in the envelope.
    variant.photo.hd = Picture(320, 240, same);
    variant.photo.preview = Picture(320, 240, same);
    const Received got = SendAndReceive(variant);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->content.kind, osne_mime_compound);
    // The first byte is a set of bits: 1 animated, 2 raw, 4 hd, 8 preview, together 0x0F. The
    // thumbnail follows behind its 16-bit length, then five bytes for each picture: type, width,
    // height. With the 11-byte thumbnail that makes 1 + 2 + 11 + 3 * 5 = 29 bytes. The raw picture
    // carries the given type 10, the other two carry 7.
    const std::string metadata = std::string("\x0F", 1) + Le(uint16_t(thumbnail.size())) + thumbnail +
                                 "\x0A" + Le(uint16_t(640)) + Le(uint16_t(480)) + "\x07" + Le(uint16_t(320)) +
                                 Le(uint16_t(240)) + "\x07" + Le(uint16_t(320)) + Le(uint16_t(240));
    // A count of 3, then the body index of raw (0), hd (1) and preview (1 again, as its bytes
    // equal hd's). The length is given explicitly because the zero byte would otherwise end the
    // string.
    const std::string indices("\x03\x00\x01\x01", 4);
    EXPECT_EQ(Payload(got->content), Header(osne_mime_image_metadata, uint32_t(metadata.size())) + metadata +
                                         Header(osne_mime_hash_index_list, 4) + indices);
    // Three pictures but two bodies: the 3000 bytes of raw and the 900 bytes that hd and preview
    // share.
    EXPECT_EQ(OffloadCount(*got), 2u);
    const osn_media_photo_metadata* read = nullptr;
    const osn_hash* hashes[3];
    const osn_media_quote* quote = nullptr;
    ASSERT_TRUE(osn::compound_helper::parse_image_message(*got, read, hashes, quote));
    // These are pointer comparisons: two equal indices must lead to the same entry of the
    // message's hash table, not merely to equal hashes. The order is raw, hd, preview.
    EXPECT_TRUE(hashes[0] && hashes[1] && hashes[1] == hashes[2] && hashes[0] != hashes[1]);

    // Only hd and preview, behind a quote: bits 2 and 3, the list (2, hd, preview).
    const osn_media_quote quoted = {{9}, 1234, 77};
    // The variant keeps a pointer to quoted, and the copies made of the variant below carry it
    // too.
    variant.quote = &quoted;
    variant.photo.flags = 0;
    variant.photo.raw = {};
    const std::string small(100, 'p');
    // Different bytes from hd's, so this time the two pictures must come out as two bodies.
    variant.photo.preview = Picture(80, 60, small);
    const Received second = SendAndReceive(variant);
    ASSERT_TRUE(second);
    ASSERT_TRUE(osn::compound_helper::parse_image_message(*second, read, hashes, quote));
    ASSERT_TRUE(quote);
    EXPECT_EQ(int64_t(quote->timestamp), 1234);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(read)[0], 0x0C);
    EXPECT_TRUE(!hashes[0] && hashes[1] && hashes[2] && hashes[1] != hashes[2]);

    // A picture set needs its thumbnail, a picture and the raw picture's type.
    osn_variant missing = variant;
    // The raw picture is already absent from this variant, so the refusal shows that its type is
    // required even when no raw picture is sent.
    missing.photo.mime = 0;
    EXPECT_EQ(SendToB(missing), -2);
    missing = variant;
    missing.photo.thumbnail = {};
    EXPECT_EQ(SendToB(missing), -2);
    missing = variant;
    // With raw cleared earlier, this removes the last two pictures and leaves a thumbnail alone.
    missing.photo.hd = missing.photo.preview = {};
    EXPECT_EQ(SendToB(missing), -2);
    missing = variant;
    missing.photo.hd.height = 0; // a picture with a zero field is absent
    missing.photo.preview = {};
    EXPECT_EQ(SendToB(missing), -2);
    // 0x10000 is 65536, one more than the largest length that 16 bits can hold.
    const std::string huge(0x10000, 't');
    missing = variant;
    missing.photo.thumbnail = Data(huge);
    EXPECT_EQ(SendToB(missing), -2) << "its length travels in 16 bits";
}

TEST_F(MediaSendOnFabric, AClipAndAPlaceReferToTheirStoredBodies)
{
    const std::string clip(2000, 'c');
    osn_variant audio = {};
    audio.type = osne_variant_audio;
    audio.audio.metadata = {0, 5, 4200};
    audio.audio.audio = Data(clip);
    const Received voice = SendAndReceive(audio);
    ASSERT_TRUE(voice);
    ASSERT_EQ(voice->content.kind, osne_mime_compound);
    // The metadata part is two single bytes and the 32-bit duration, 6 in all. The index list is a
    // count of 1 and the index 0, as the clip is the message's single body.
    EXPECT_EQ(Payload(voice->content), Header(osne_mime_audio_metadata, 6) + std::string("\x00\x05", 2) +
                                           Le(uint32_t(4200)) + Header(osne_mime_hash_index_list, 2) +
                                           std::string("\x01\x00", 2));
    const osn_media_audio_metadata* metadata = nullptr;
    const osn_hash* hash = nullptr;
    const osn_media_quote* quote = nullptr;
    ASSERT_TRUE(osn::compound_helper::parse_audio_message(*voice, metadata, hash, quote));
    EXPECT_EQ(uint32_t(metadata->duration), 4200u);
    EXPECT_NE(hash, nullptr);
    // The second field and the duration must both be non-zero; either one at zero is refused
    // before anything is sent.
    for(auto broken : {osn_media_audio_metadata{0, 0, 4200}, osn_media_audio_metadata{0, 5, 0}})
    {
        osn_variant missing = audio;
        missing.audio.metadata = broken;
        EXPECT_EQ(SendToB(missing), -2);
    }

    const std::string map(700, 'm'), description = "Harbour gate";
    osn_variant place = {};
    place.type = osne_variant_location;
    place.location = {59.5, 18.25, -3.5, Text(description), 200, 100, Data(map)};
    const Received at = SendAndReceive(place);
    ASSERT_TRUE(at);
    ASSERT_EQ(at->content.kind, osne_mime_location);
    // A place is a content of its own kind, without the part headers of a compound: three doubles
    // (24 bytes), two 16-bit sizes (4), the map's body index 0 (1), the description's length (4)
    // and its 12 characters, 45 bytes together.
    EXPECT_EQ(Payload(at->content), Le(59.5) + Le(18.25) + Le(-3.5) + Le(uint16_t(200)) + Le(uint16_t(100)) +
                                        std::string(1, '\0') + Le(uint32_t(description.size())) +
                                        description);
    const osn_media_location* location = nullptr;
    ASSERT_TRUE(osn::compound_helper::parse_location_message(*at, location, hash, quote));
    EXPECT_NE(hash, nullptr);
    osn_variant missing = place;
    // The preview's sizes are not optional: a zero height refuses the whole place although the
    // map's bytes are there.
    missing.location.preview_height = 0;
    EXPECT_EQ(SendToB(missing), -2);
    missing = place;
    missing.location.description = {};
    EXPECT_EQ(SendToB(missing), -2);
}

TEST_F(MediaSendOnFabric, AFileIsReadWholeAndSentAsAFileContentWithItsPreview)
{
    const std::string body(6000, 'f'), preview(500, 'w'), description = R"({"name":"report.pdf"})";
    osn_variant variant = {};
    variant.type = osne_variant_file;
    const std::string path = WriteFile("report.pdf", body);
    variant.file = {Text(path), Text(description), 64, 48, Data(preview)};
    const Received got = SendAndReceive(variant);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->content.kind, osne_mime_file);
    // The leading 1 says that a preview record follows. After it come the 64-bit file size, the
    // file's body index 0 and the description behind its length. The last six bytes are the
    // preview: type 7, width 0x40 = 64, height 0x30 = 48 and body index 1, since the file took
    // index 0.
    EXPECT_EQ(Payload(got->content), std::string("\x01", 1) + Le(uint64_t(body.size())) +
                                         std::string(1, '\0') + Le(uint32_t(description.size())) +
                                         description + std::string("\x07\x40\x00\x30\x00\x01", 6));
    const osn_media_file* file = nullptr;
    const osn_hash *file_hash = nullptr, *thumbnail_hash = nullptr;
    const osn_media_quote* quote = nullptr;
    ASSERT_TRUE(osn::compound_helper::parse_hvs_file_message(*got, file, file_hash, thumbnail_hash, quote));
    EXPECT_TRUE(file_hash && thumbnail_hash && file_hash != thumbnail_hash);

    // Without a preview the record ends after the description.
    variant.file.preview = {};
    const Received plain = SendAndReceive(variant);
    ASSERT_TRUE(plain);
    // 14 is the fixed part: 1 flag byte, 8 for the size, 1 for the index and 4 for the
    // description's length.
    EXPECT_EQ(uint32_t(plain->content.length), 14 + description.size());
    EXPECT_EQ(plain->content.Payload()[0], 0);

    osn_variant missing = variant;
    const std::string nowhere = temp / "nowhere.bin";
    missing.file.path = Text(nowhere);
    EXPECT_EQ(SendToB(missing), -4) << "a file that cannot be read";
    // Names the temporary folder itself: a path that exists but has no bytes to read as a file.
    const std::string folder = temp / ".";
    missing.file.path = Text(folder);
    EXPECT_EQ(SendToB(missing), -4) << "a folder";
    missing = variant;
    missing.file.description = {};
    EXPECT_EQ(SendToB(missing), -2);
}

TEST_F(MediaSendOnFabric, AComplexMessageListsItsAttachmentsInOrderAndOnce)
{
    const std::string json = R"({"text":"album"})", tiny = "tiny", first(3000, '1'), second(2000, '2');
    const std::string path = WriteFile("second.bin", second), nowhere = temp / "nowhere.bin";
    const std::string folder = temp / ".";
    // The second attachment is its file, the third the first's bytes again.
    const osn_media_params_binary items[3] = {{0, 0, Data(first)}, {1, 0, Data(path)}, {0, 0, Data(first)}};
    osn_variant variant = {};
    variant.type = osne_variant_complex;
    variant.complex = {Text(json), Data(tiny), 3, items};
    const Received got = SendAndReceive(variant);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->content.kind, osne_mime_complex);
    // The attachments leave no trace in the payload, which holds just the text and the small
    // picture; they travel as offloaded bodies.
    EXPECT_EQ(Payload(got->content), Header(osne_mime_text_utf8, uint32_t(json.size())) + json +
                                         Header(osne_mime_binary, uint32_t(tiny.size())) + tiny);
    EXPECT_EQ(OffloadCount(*got), 2u) << "an identical body is listed once";

    const osn_media_params_binary absent[1] = {{1, 0, Data(nowhere)}};
    const osn_media_params_binary unreadable[1] = {{1, 0, Data(folder)}};
    // Bytes given directly, but none of them. This has the same answer as a missing file, while a
    // path that exists and cannot be read has its own.
    const osn_media_params_binary empty[1] = {{0, 0, {0, nullptr}}};
    struct Case
    {
        const char* what;
        // Holds pointers to the strings and arrays above, so the table must not outlive them.
        osn_media_params_complex params;
        int32_t answer;
    } cases[] = {
        {"no text", {{0, nullptr}, {}, 1, items}, -2},
        {"a file that is not there", {Text(json), {}, 1, absent}, -2},
        {"an attachment without bytes", {Text(json), {}, 1, empty}, -2},
        {"a file that cannot be read", {Text(json), {}, 1, unreadable}, -6},
    };
    for(const Case& c : cases)
    {
        osn_variant wrong = variant;
        wrong.complex = c.params;
        EXPECT_EQ(SendToB(wrong), c.answer) << c.what;
    }
    // Ten entries naming one contact, with the content that was just delivered to that contact
    // alone: the whole send is refused.
    std::vector<osn_contact> ten(10, b_in_a);
    EXPECT_EQ(a.node->MessageSendVariant(ten.data(), 10, 1, ACTION_CHAT, -1, variant), -2);
}

// The progress the pages see of one send: each report's value, in order.
struct ProgressSeen
{
    jxq::ProgressReporter reporter{nullptr};
    fabric::EventRecorder events;

    // The reporter is installed globally for the object's lifetime, so each send is wrapped in a
    // block of its own and sees no reports of another. Two of these must not overlap: the first
    // destroyed would remove the reporter for both.
    ProgressSeen() { jxq::ProgressReporter::Install(&reporter); }
    ~ProgressSeen() { jxq::ProgressReporter::Install(nullptr); }
    std::vector<int64_t> Values()
    {
        std::vector<int64_t> values;
        // One event can carry several reports in its JSON array. They are flattened in arrival
        // order, which the sortedness check below depends on.
        for(const auto& e : events.Events())
            if(e.module == jxq::MODULE_NETWORK && e.event == jxq::NETWORK_PREPARE_PROGRESS_NOTIFY)
                for(const nlohmann::json& item : nlohmann::json::parse(e.json))
                    values.push_back(item["progress"].get<int64_t>());
        return values;
    }
};

TEST_F(MediaSendOnFabric, MediaOf4097BytesReportTheirPreparationAndSmallerOnesDoNot)
{
    // The two sizes sit on either side of the limit: 4096 bytes stay silent and 4097 are reported.
    const std::string clip(4097, 'c'), small(4096, 's');
    osn_variant audio = {};
    audio.type = osne_variant_audio;
    audio.audio.metadata = {0, 5, 10};
    {
        ProgressSeen progress;
        audio.audio.audio = Data(clip);
        EXPECT_EQ(SendToB(audio), 1);
        const std::vector<int64_t> values = progress.Values();
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.front(), 1);
        EXPECT_EQ(values.back(), 1000);
        EXPECT_NE(std::find(values.begin(), values.end(), 900), values.end());
        // Equal neighbours pass, so a repeated value is allowed, but progress may never step back.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    }
    {
        ProgressSeen progress;
        audio.audio.audio = Data(small);
        EXPECT_EQ(SendToB(audio), 1);
        EXPECT_EQ(progress.Values(), std::vector<int64_t>{});
    }
    // A blob that says it has a text preview is silent whatever its size; a file only when the
    // preview is a non-empty text.
    const std::string big(6000, 'b'), has_key = R"({"text_preview":null})",
                                      empty_text = R"({"text_preview":""})";
    osn_variant blob = {};
    blob.type = osne_variant_blob;
    // At 6000 bytes the blob is past the size at which the clip reported, so its silence comes
    // from the key in the description, even though the value is null.
    blob.blob.blob = Data(big);
    blob.blob.description = Text(has_key);
    {
        ProgressSeen progress;
        EXPECT_EQ(SendToB(blob), 1);
        EXPECT_EQ(progress.Values(), std::vector<int64_t>{});
    }
    const std::string path = WriteFile("big.bin", big);
    osn_variant file = {};
    file.type = osne_variant_file;
    file.file.path = Text(path);
    file.file.description = Text(empty_text);
    {
        ProgressSeen progress;
        EXPECT_EQ(SendToB(file), 1);
        EXPECT_FALSE(progress.Values().empty());
    }
}

// What the large-file sends asked of the file service.
struct FakeLargeFiles final : osn::NodeLargeFiles
{
    // The answer of ComputeFileHash, and the hash that AddFileSource expects to be asked for.
    uint8_t hash[HASH_SIZE] = {};
    // What ComputeFileHash and AddFileSource return; a test sets one to false to play a refusal.
    bool hashes = true, offers = true;
    int hashed = 0;
    // path works both ways: ComputeFileHash checks the file it is given against it, so a test sets
    // it before sending, and AddFileSource overwrites it with the file offered. hint is what the
    // node passed in, kept_hint what the service gives back.
    std::string path, hint, full_path, kept_hint;
    osn_contact offered = 0;
    std::vector<osn_contact> allowed;

    bool ComputeFileHash(const char* file, uint8_t out[HASH_SIZE], osn_media_prepare_task& task) override
    {
        hashed++;
        EXPECT_GE(task.count, 1u);
        EXPECT_EQ(std::string(file), path);
        std::memcpy(out, hash, HASH_SIZE);
        return hashes;
    }
    bool AddFileSource(const char* file, const uint8_t asked[HASH_SIZE], const std::string& text,
                       uint8_t metadata[METADATA_SIZE], osn_contact contact) override
    {
        EXPECT_EQ(std::memcmp(asked, hash, HASH_SIZE), 0);
        path = file, hint = text, offered = contact;
        std::memcpy(metadata, hash, HASH_SIZE);
        // Fills what follows the hash with a recognisable byte, so the tests can tell metadata
        // written by the service from metadata left as it was.
        std::memset(metadata + HASH_SIZE, 0x5A, METADATA_SIZE - HASH_SIZE);
        return offers;
    }
    bool AddFileSourceAllowedPeer(const uint8_t*, osn_contact contact) override
    {
        allowed.push_back(contact);
        return true;
    }
    bool GetFileFullPath(const uint8_t*, std::string& out) override
    {
        out = full_path;
        // An empty full_path plays a file that this device does not hold.
        return !out.empty();
    }
    std::string GetFileHint(const uint8_t*) override { return kept_hint; }
};

TEST_F(MediaSendOnFabric, ALargeFileIsOfferedByTheFileServiceAndNamesTheDeviceThatServesIt)
{
    FakeLargeFiles files;
    std::memset(files.hash, 0xAB, sizeof(files.hash));
    files.path = WriteFile("film.mkv", std::string(100, 'v'));
    // The node is given a bare pointer to an object local to this test, while the node belongs to
    // the fixture and lives longer. It is therefore reset to null before the test ends.
    a.node->SetLargeFiles(&files);
    const std::string description = R"(film {"duration": 42, "title": "x"})", preview(300, 'p');
    osn_hash given, out;
    std::memset(given.bytes, 0xAB, sizeof(given.bytes));
    osn_variant variant = {};
    variant.type = osne_variant_largefile;
    variant.largefile.path = Text(files.path);
    variant.largefile.description = Text(description);
    variant.largefile.preview_width = 64, variant.largefile.preview_height = 48;
    variant.largefile.preview = Data(preview);
    variant.largefile.hash_out = &out;
    const Received got = SendAndReceive(variant);
    ASSERT_TRUE(got);
    EXPECT_EQ(files.hashed, 1);
    EXPECT_EQ(std::memcmp(out.bytes, files.hash, 32), 0);
    EXPECT_EQ(files.offered, b_in_a);
    ASSERT_EQ(got->content.kind, osne_mime_largefile);
    const std::string own = Bytes(a.core.GetNodeId().Bytes, 20);
    // A preview flag, the 48 bytes of metadata from the service (hash, then 0x5A), the 20 bytes of
    // the serving device, and the description behind its length. The preview has body index 0
    // here, since the large file itself is not a body of the message.
    EXPECT_EQ(Payload(got->content), std::string("\x01", 1) + Bytes(files.hash, 32) +
                                         std::string(16, '\x5A') + own + Le(uint32_t(description.size())) +
                                         description + std::string("\x07\x40\x00\x30\x00\x00", 6));
    // The duration comes from the JSON object inside the description, although plain text stands
    // before it; the node adds the preview's size to it.
    const nlohmann::json hint = nlohmann::json::parse(files.hint);
    EXPECT_EQ(hint["duration"], 42);
    EXPECT_EQ(hint["preview"]["width"], 64);
    EXPECT_EQ(hint["preview"]["height"], 48);
    EXPECT_EQ(hint["preview"]["offloaded"].get<std::string>().size(), 44u);
    const osn_media_largefile* file = nullptr;
    const osn_hash* hash = nullptr;
    const osn_media_quote* quote = nullptr;
    ASSERT_TRUE(osn::compound_helper::parse_mlt_file_message(*got, file, hash, quote));
    EXPECT_NE(hash, nullptr);

    // A given hash is not computed again; a device given is the one named; no duration, none kept.
    variant.largefile.hash_in = &given;
    std::memset(variant.largefile.device, 0x33, 20);
    const std::string plain = "plain";
    variant.largefile.description = Text(plain);
    variant.largefile.preview = {};
    const Received named = SendAndReceive(variant);
    ASSERT_TRUE(named);
    // Still 1 from the first send: hash_in replaced the computation.
    EXPECT_EQ(files.hashed, 1);
    // The device begins at 49: 1 flag byte and 48 bytes of metadata come before it.
    EXPECT_EQ(Bytes(named->content.Payload() + 49, 20), std::string(20, '\x33'));
    EXPECT_EQ(files.hint, "{}");

    // Further recipients are allowed peers; the service's refusals and a hash that cannot be had.
    const osn_contact two[2] = {b_in_a, 0x7000};
    files.allowed.clear();
    EXPECT_EQ(a.node->MessageSendVariant(two, 2, 1, ACTION_CHAT, -1, variant), -3) << "0x7000 is nobody";
    // The first recipient goes to AddFileSource and the others come here. The peer was allowed
    // although the send then failed, so the file is offered before the recipients are looked up.
    EXPECT_EQ(files.allowed, std::vector<osn_contact>{0x7000});
    std::vector<osn_contact> ten(10, b_in_a);
    EXPECT_EQ(a.node->MessageSendVariant(ten.data(), 10, 1, ACTION_CHAT, -1, variant), -2);
    files.offers = false;
    EXPECT_EQ(SendToB(variant), -4);
    // Without a given hash it must be computed again. offers is still false, yet the answer is -5
    // and not -4, because the hash comes before the offer.
    variant.largefile.hash_in = nullptr;
    files.hashes = false;
    EXPECT_EQ(SendToB(variant), -5);
    a.node->SetLargeFiles(nullptr);
    EXPECT_EQ(SendToB(variant), -5) << "no file service";
    // The file service is still absent, which alone gives -5; -2 shows that the fields are checked
    // first.
    variant.largefile.description = {};
    EXPECT_EQ(SendToB(variant), -2);
}

TEST_F(MediaSendOnFabric, AForwardedLargeFileIsOfferedByThisDeviceToEveryRecipient)
{
    FakeLargeFiles files;
    std::memset(files.hash, 0xCD, sizeof(files.hash));
    a.node->SetLargeFiles(&files);
    // A large file another device serves.
    std::string record = std::string(1, '\0') + Bytes(files.hash, 32) + std::string(16, '\0') +
                         std::string(20, '\x77') + Le(uint32_t(4)) + "clip";
    std::string content = Header(osne_mime_largefile, uint32_t(record.size())) + record;
    // The call rewrites the content in place, through this view of the string's own buffer. The
    // string must not be resized while body is in use.
    osn_content& body = *reinterpret_cast<osn_content*>(content.data());
    const osn_contact three[3] = {b_in_a, 21, 22};
    EXPECT_FALSE(osn::_details::OfferForwardedLargeFile(*a.node, body, three, 3)) << "not on this device";

    files.full_path = files.path = "/data/clip.mkv";
    files.kept_hint = R"({"duration":7})";
    ASSERT_TRUE(osn::_details::OfferForwardedLargeFile(*a.node, body, three, 3));
    EXPECT_EQ(files.hint, files.kept_hint);
    EXPECT_EQ(files.offered, b_in_a);
    // The recipients are split as in a first send: one is named in the offer, the remaining two
    // are added as allowed peers.
    EXPECT_EQ(files.allowed, (std::vector<osn_contact>{21, 22}));
    // 33 skips the flag and the 32-byte hash. These 16 bytes were zero in the record above.
    EXPECT_EQ(Bytes(body.Payload() + 33, 16), std::string(16, '\x5A')) << "the service rewrote the metadata";
    // The device that served the file before, 20 bytes of 0x77, has given way to this one.
    EXPECT_EQ(Bytes(body.Payload() + 49, 20), Bytes(a.core.GetNodeId().Bytes, 20));
    files.offers = false;
    EXPECT_FALSE(osn::_details::OfferForwardedLargeFile(*a.node, body, three, 3));
    a.node->SetLargeFiles(nullptr);
}

// B passes on a large file A sent: only once B holds the file, and then the copy A gets names
// B's device, which offers it to A.
TEST_F(MediaSendOnFabric, ALargeFileIsForwardedOnlyFromADeviceThatHoldsIt)
{
    FakeLargeFiles files_a, files_b;
    std::memset(files_a.hash, 0xEF, sizeof(files_a.hash));
    // Both services must know the file by one hash, or B's fake would reject the one that arrives
    // in A's message.
    std::memcpy(files_b.hash, files_a.hash, sizeof(files_b.hash));
    files_a.path = WriteFile("song.flac", std::string(64, 's'));
    a.node->SetLargeFiles(&files_a);
    osn_variant variant = {};
    variant.type = osne_variant_largefile;
    variant.largefile.path = Text(files_a.path);
    const std::string description = "song";
    variant.largefile.description = Text(description);
    const Received sent = SendAndReceive(variant);
    ASSERT_TRUE(sent);
    // Time and checksum together are how MessageForward finds the message within the conversation.
    const int64_t time = sent->timestamp;
    const uint32_t crc = sent->msg_crc;

    // Collects on A's side, apart from the fixture's copies, which belong to B.
    Copies back;
    a.node->SetMessageCallback(&Copies::Record, &back);
    b.node->SetLargeFiles(&files_b);
    // 0 is the number of recipients served, not an error code: B's service has no full path for
    // the file, so nothing goes out.
    EXPECT_EQ(b.node->MessageForward(a_in_b, time, crc, &a_in_b, 1, 0), 0) << "not on B's device yet";
    files_b.full_path = files_b.path = "/downloads/song.flac";
    EXPECT_EQ(b.node->MessageForward(a_in_b, time, crc, &a_in_b, 1, 0), 1);
    net.Run(2000);
    EXPECT_EQ(files_b.offered, a_in_b);
    const Received got = back.TakeOne();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->content.kind, osne_mime_largefile);
    EXPECT_EQ(Bytes(got->content.Payload() + 1, 32), Bytes(files_a.hash, 32));
    EXPECT_EQ(Bytes(got->content.Payload() + 49, 20), Bytes(b.core.GetNodeId().Bytes, 20));
    b.node->SetLargeFiles(nullptr);
    a.node->SetLargeFiles(nullptr);
}

// Communities 1 to 9 with their swarm's first byte as their handle; handles 5 and 6 are quiet,
// swarm 7 has too few peers.
struct Queries final : osn::MediaSwarmQueries
{
    bool SwarmOf(osn_contact recipient, jxq::DhtAddress& out) const override
    {
        // Any other handle, such as 100 in the cases below, is a recipient without a swarm; out is
        // then left untouched.
        if(recipient < 1 || recipient > 9)
            return false;
        // Clears the remaining bytes, so that the first byte alone tells the swarms apart.
        out = {};
        out.Bytes[0] = uint8_t(recipient);
        return true;
    }
    bool IsSilent(osn_contact community) const override { return community == 5 || community == 6; }
    bool IsMature(const jxq::DhtAddress& swarm) const override { return swarm.Bytes[0] != 7; }
};

TEST(MediaSwarms, ABodyStaysOutOfTheDefaultSwarmOnlyForLivelyWellJoinedCommunities)
{
    struct Case
    {
        std::vector<osn_contact> recipients;
        // The order counts. Communities' swarms keep the order of the recipients and the default
        // one comes last and once: both {1, 100} and {100, 1} give {1, 0}. A quiet community or
        // one with few peers keeps its own swarm and adds the default, so {7, 1} gives {7, 1, 0}.
        // No recipients at all still gives the default.
        std::vector<uint8_t> swarms; // first bytes; 0 the default swarm
    } cases[] = {
        {{1, 2}, {1, 2}},    {{1}, {1}},          {{1, 100}, {1, 0}}, {{100, 1}, {1, 0}},
        {{1, 5}, {1, 5, 0}}, {{7, 1}, {7, 1, 0}}, {{100}, {0}},       {{}, {0}},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> chosen;
        for(const jxq::DhtAddress& swarm :
            osn::ChooseMediaSwarms(c.recipients.data(), uint32_t(c.recipients.size()), Queries{}))
            chosen.push_back(swarm.Bytes[0]);
        EXPECT_EQ(chosen, c.swarms) << ::testing::PrintToString(c.recipients);
    }
}
} // namespace
