/*
 * Turns the nested, tagged header of a 7z archive into the flat tables of SevenZipDatabase.
 * HeaderParser checks the signature header, loads the block it points to and, while that block is
 * itself packed, has the caller's decoder unpack it and parses the result. Sections are read in a
 * fixed order through ByteReader, whose failure flag lets a run of reads be tested once at the
 * end. Stream sections fill the pack, folder and substream tables first; the file list then says
 * which files have data, and PlaceFiles hands those the substreams in order.
 */
#include "Nubo/core/os/archive/sevenzip_database.h"

#include "Nubo/core/ext/ipp/primitives/crc32.h"
#include "Nubo/core/os/archive/checksum_check.h"

#include <cstring>

namespace os::_details
{
namespace
{
constexpr uint8_t SIGNATURE[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint64_t SIGNATURE_HEADER_SIZE = 32;
constexpr uint64_t MAX_HEADER_SIZE = 64ull << 20;
// Four packed layers may wrap the plain header; a fifth is refused.
constexpr int MAX_HEADER_NESTING = 4;
// The most items Count accepts, 4194304, so tables sized from it stay limited.
constexpr uint64_t MAX_COUNT = 1u << 22;
constexpr uint64_t MAX_CODERS = 32;

enum Property : uint8_t
{
    END = 0x00,
    HEADER = 0x01,
    ARCHIVE_PROPERTIES = 0x02,
    ADDITIONAL_STREAMS_INFO = 0x03,
    MAIN_STREAMS_INFO = 0x04,
    FILES_INFO = 0x05,
    PACK_INFO = 0x06,
    UNPACK_INFO = 0x07,
    SUBSTREAMS_INFO = 0x08,
    SIZE = 0x09,
    CRC = 0x0A,
    FOLDER = 0x0B,
    CODERS_UNPACK_SIZE = 0x0C,
    NUM_UNPACK_STREAM = 0x0D,
    EMPTY_STREAM = 0x0E,
    EMPTY_FILE = 0x0F,
    NAME = 0x11,
    MTIME = 0x14,
    WIN_ATTRIBUTES = 0x15,
    ENCODED_HEADER = 0x17,
};

// Reads the header's bytes; any read past the end sets the failure flag and yields zeros.
class ByteReader
{
public:
    ByteReader(const uint8_t* p, uint64_t size) : _p(p), _left(size) {}
    bool ok = true;

    uint64_t Left() const { return _left; }
    const uint8_t* Take(uint64_t n)
    {
        // Compared with what is left instead of advancing the pointer first, which a huge n could
        // overflow. Emptying _left makes later reads of one or more bytes fail as well.
        if(n > _left)
        {
            ok = false, _left = 0;
            return nullptr;
        }
        const uint8_t* at = _p;
        _p += n, _left -= n;
        return at;
    }
    uint8_t Byte()
    {
        const uint8_t* b = Take(1);
        return b ? *b : 0;
    }
    uint32_t UInt32()
    {
        uint32_t v = 0;
        // memcpy because the field may be unaligned; the bytes are taken in host order, which has
        // to be little-endian to match the archive.
        if(const uint8_t* b = Take(4))
            std::memcpy(&v, b, 4);
        return v;
    }
    uint64_t UInt64()
    {
        uint64_t v = 0;
        if(const uint8_t* b = Take(8))
            std::memcpy(&v, b, 8);
        return v;
    }
    // The variable-length number: the leading one bits of the first byte count the bytes after it.
    uint64_t Number()
    {
        uint8_t first = Byte();
        uint64_t value = 0;
        // For 0x81 0x02 the top bit is set, so 0x02 becomes the low byte; the next bit is clear,
        // so the remaining bits, worth 1, go above it: 1 * 256 + 2 = 258. A first byte of 0xFF is
        // followed by eight full bytes.
        for(int i = 0, mask = 0x80; i < 8; i++, mask >>= 1)
        {
            if(!(first & mask))
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(Byte()) << (8 * i);
        }
        return value;
    }
    // A count of items that each take at least one bit of what is left.
    uint64_t Count()
    {
        uint64_t n = Number();
        // With 3 bytes left, at most 32 items pass. A refused count becomes 0, so the caller's
        // tables stay empty.
        if(n > MAX_COUNT || n > _left * 8 + 8)
            ok = false, n = 0;
        return n;
    }
    std::vector<bool> Bits(uint64_t n)
    {
        std::vector<bool> bits(n);
        uint8_t byte = 0;
        for(uint64_t i = 0; i < n && ok; i++)
        {
            if(i % 8 == 0)
                byte = Byte();
            // Bits run from the top of each byte: 0xA0 for three items gives true, false, true.
            bits[i] = byte & (0x80 >> (i % 8));
        }
        return bits;
    }
    // "All defined" or a bit vector.
    std::vector<bool> Defined(uint64_t n) { return Byte() ? std::vector<bool>(n, true) : Bits(n); }
    bool Expect(uint8_t property) { return ok && (ok = Byte() == property); }

private:
    const uint8_t* _p;
    uint64_t _left;
};

struct Digests
{
    std::vector<bool> defined;
    std::vector<uint32_t> crcs;
};

// Both vectors get n entries. The header holds CRCs just for the defined items, so undefined ones
// keep 0 and no bytes are taken for them.
Digests ReadDigests(ByteReader& r, uint64_t n)
{
    Digests d;
    d.defined = r.Defined(n);
    d.crcs.resize(n);
    for(uint64_t i = 0; i < n && r.ok; i++)
        if(d.defined[i])
            d.crcs[i] = r.UInt32();
    return d;
}

class HeaderParser
{
public:
    HeaderParser(uint64_t length, bool (*read_at)(void*, uint64_t, void*, uint64_t),
                 SevenZipFolderDecoder decode, void* context, SevenZipDatabase& db)
        : _length(length), _read_at(read_at), _decode(decode), _context(context), _db(db)
    {
    }

    bool Parse(const uint8_t* start)
    {
        // Byte 6 is the major format version; just 0 is accepted.
        if(std::memcmp(start, SIGNATURE, 6) || start[6] != 0)
            return false;
        uint32_t start_crc, next_crc;
        uint64_t next_offset, next_size;
        std::memcpy(&start_crc, start + 8, 4);
        std::memcpy(&next_offset, start + 12, 8);
        std::memcpy(&next_size, start + 20, 8);
        std::memcpy(&next_crc, start + 28, 4);
        // The CRC covers the 20 bytes holding offset, size and header CRC, and is tested before
        // these are used to seek and allocate.
        if(!ChecksumMatches(ext::ipp::Crc32(start + 12, 20, 0), start_crc))
            return false;
        if(next_size == 0)
            return true; // an empty archive
        // Subtracting keeps the earlier tests from wrapping. The last one adds the 32 bytes the
        // offset is counted from: in a 1000-byte archive, offset 900 and size 68 fit exactly, size
        // 69 does not.
        if(next_size > MAX_HEADER_SIZE || next_offset > _length || next_size > _length - next_offset ||
           SIGNATURE_HEADER_SIZE + next_offset + next_size > _length)
            return false;
        std::vector<uint8_t> header(next_size);
        if(!_read_at(_context, SIGNATURE_HEADER_SIZE + next_offset, header.data(), next_size) ||
           !ChecksumMatches(ext::ipp::Crc32(header.data(), next_size, 0), next_crc))
            return false;
        return ParseHeaderBlock(header, 0);
    }

private:
    bool ParseHeaderBlock(const std::vector<uint8_t>& block, int nesting)
    {
        ByteReader r(block.data(), block.size());
        uint8_t kind = r.Byte();
        if(kind == HEADER)
            return ParseHeader(r);
        if(kind != ENCODED_HEADER || nesting >= MAX_HEADER_NESTING)
            return false;
        // A packed header: one folder whose output is the real header.
        SevenZipDatabase packed;
        // Goes into a local database so that the packed header's own folder doesn't mix with the
        // archive's tables.
        if(!ParseStreamsInfo(r, packed) || packed.folders.empty())
            return false;
        const SevenZipFolder& folder = packed.folders[0];
        if(folder.unpack_size > MAX_HEADER_SIZE)
            return false;
        std::vector<uint8_t> header(folder.unpack_size);
        if(!_decode(_context, packed, 0, header.data(), header.size()) ||
           (folder.crc_defined &&
            !ChecksumMatches(ext::ipp::Crc32(header.data(), header.size(), 0), folder.crc)))
            return false;
        return ParseHeaderBlock(header, nesting + 1);
    }

    bool ParseHeader(ByteReader& r)
    {
        uint8_t kind = r.Byte();
        if(kind == ARCHIVE_PROPERTIES)
        {
            // Each property is an id, a size and that many bytes, skipped unread until END.
            while(r.ok && r.Byte() != END)
                r.Take(r.Number());
            kind = r.Byte();
        }
        if(kind == ADDITIONAL_STREAMS_INFO)
        {
            // Parsed to move the reader past the section; what it leaves in the substream members
            // is cleared by the next ParseStreamsInfo.
            SevenZipDatabase ignored;
            if(!ParseStreamsInfo(r, ignored))
                return false;
            kind = r.Byte();
        }
        if(kind == MAIN_STREAMS_INFO)
        {
            if(!ParseStreamsInfo(r, _db))
                return false;
            kind = r.Byte();
        }
        if(kind == FILES_INFO)
        {
            if(!ParseFiles(r))
                return false;
            kind = r.Byte();
        }
        // Files can be placed only now, with both the substream tables and the file list complete.
        return r.ok && kind == END && PlaceFiles();
    }

    bool ParseStreamsInfo(ByteReader& r, SevenZipDatabase& db)
    {
        uint8_t kind = r.Byte();
        if(kind == PACK_INFO)
        {
            ParsePackInfo(r, db);
            kind = r.Byte();
        }
        if(kind == UNPACK_INFO)
        {
            ParseUnpackInfo(r, db);
            kind = r.Byte();
        }
        // The substream members are shared by all streams sections, so each section starts from
        // empty. One stream per folder is the default when no counts are listed.
        _substream_sizes.clear();
        _substream_digests = {};
        for(auto& folder : db.folders)
            folder.substreams = 1;
        if(kind == SUBSTREAMS_INFO)
        {
            ParseSubstreams(r, db);
            kind = r.Byte();
        }
        else
            DefaultSubstreams(db);
        return r.ok && kind == END && CheckPackStreams(db);
    }

    void ParsePackInfo(ByteReader& r, SevenZipDatabase& db)
    {
        // Positions in the header count from the end of the signature header, and streams lie back
        // to back: position 0 with sizes 100 and 50 gives file offsets 32 and 132.
        uint64_t position = SIGNATURE_HEADER_SIZE + r.Number();
        uint64_t n = r.Count();
        db.pack_sizes.assign(n, 0);
        db.pack_offsets.assign(n, 0);
        for(uint8_t kind = r.Byte(); r.ok && kind != END; kind = r.Byte())
        {
            if(kind == SIZE)
                for(uint64_t i = 0; i < n; i++)
                    db.pack_sizes[i] = r.Number();
            else if(kind == CRC)
                ReadDigests(r, n);
            else
                r.ok = false;
        }
        for(uint64_t i = 0; i < n && r.ok; i++)
        {
            db.pack_offsets[i] = position;
            if(db.pack_sizes[i] > _length || position > _length - db.pack_sizes[i])
                r.ok = false;
            position += db.pack_sizes[i];
        }
    }

    // Reads a folder's coders, the pairs that join one coder's output to another's input, and the
    // pack stream list; leaves the index of the unjoined output in _final_output.
    void ParseFolder(ByteReader& r, SevenZipFolder& folder)
    {
        uint64_t coders = r.Number(), in_total = 0, out_total = 0;
        if(coders == 0 || coders > MAX_CODERS)
            return void(r.ok = false);
        folder.coders.resize(coders);
        for(SevenZipCoder& coder : folder.coders)
        {
            // The low four bits give the id's length, 0x10 announces explicit stream counts and
            // 0x20 a block of properties; without 0x10 the coder keeps one input and one output.
            uint8_t flags = r.Byte();
            if(flags & 0xC0)
                return void(r.ok = false); // alternative methods are not part of the format
            const uint8_t* id = r.Take(flags & 0x0F);
            if(id)
                coder.method.assign(id, id + (flags & 0x0F));
            if(flags & 0x10)
            {
                coder.in_streams = r.Number();
                coder.out_streams = r.Number();
                if(coder.in_streams > MAX_CODERS || coder.out_streams > MAX_CODERS)
                    return void(r.ok = false);
            }
            if(flags & 0x20)
            {
                uint64_t size = r.Number();
                const uint8_t* props = r.Take(size);
                if(props)
                    coder.properties.assign(props, props + size);
            }
            in_total += coder.in_streams;
            out_total += coder.out_streams;
        }
        // One output is left over as the folder's result, so out_total - 1 pairs follow and there
        // must be an input for each.
        if(out_total == 0 || in_total < out_total - 1)
            return void(r.ok = false);
        std::vector<bool> out_bound(out_total);
        for(uint64_t i = 0; i + 1 < out_total; i++)
        {
            uint64_t in_index = r.Number(), out_index = r.Number();
            if(in_index >= in_total || out_index >= out_total)
                return void(r.ok = false);
            out_bound[out_index] = true;
        }
        // Inputs not fed by a pair read from the archive: 7 inputs and 4 outputs make 3 pairs and
        // 4 pack streams.
        folder.pack_streams = in_total - (out_total - 1);
        // The indices are read just to get past them; a single pack stream has none listed.
        if(folder.pack_streams > 1)
            for(uint64_t i = 0; i < folder.pack_streams; i++)
                r.Number();
        folder.unpack_sizes.assign(out_total, 0);
        _final_output = 0;
        for(uint64_t i = 0; i < out_total; i++)
            if(!out_bound[i])
                _final_output = i;
    }

    void ParseUnpackInfo(ByteReader& r, SevenZipDatabase& db)
    {
        if(!r.Expect(FOLDER))
            return;
        uint64_t n = r.Count();
        if(r.Byte() != 0)
            return void(r.ok = false); // folders kept outside the header are not supported
        db.folders.assign(n, {});
        // ParseFolder overwrites _final_output for each folder, while the sizes come after all
        // folders, so each index is kept until then.
        std::vector<uint64_t> final_outputs(n);
        uint64_t pack_stream = 0;
        for(uint64_t i = 0; i < n && r.ok; i++)
        {
            ParseFolder(r, db.folders[i]);
            final_outputs[i] = _final_output;
            // Folders take their pack streams in order, so the start is the sum of the counts
            // before.
            db.folders[i].first_pack_stream = pack_stream;
            pack_stream += db.folders[i].pack_streams;
        }
        if(!r.Expect(CODERS_UNPACK_SIZE))
            return;
        for(uint64_t i = 0; i < n && r.ok; i++)
        {
            SevenZipFolder& folder = db.folders[i];
            for(uint64_t& size : folder.unpack_sizes)
                size = r.Number();
            folder.unpack_size = folder.unpack_sizes[final_outputs[i]];
        }
        for(uint8_t kind = r.Byte(); r.ok && kind != END; kind = r.Byte())
        {
            if(kind != CRC)
                return void(r.ok = false);
            Digests d = ReadDigests(r, n);
            for(uint64_t i = 0; i < n && r.ok; i++)
                db.folders[i].crc_defined = d.defined[i], db.folders[i].crc = d.crcs[i];
        }
    }

    void ParseSubstreams(ByteReader& r, SevenZipDatabase& db)
    {
        uint8_t kind = r.Byte();
        if(kind == NUM_UNPACK_STREAM)
        {
            uint64_t total = 0;
            for(auto& folder : db.folders)
                if((total += folder.substreams = r.Number()) > MAX_COUNT)
                    return void(r.ok = false);
            kind = r.Byte();
        }
        // The last size of a folder isn't listed but is what the others leave: 100 bytes in three
        // streams with 30 and 50 listed gives 20. A folder without substreams adds no entry.
        for(auto& folder : db.folders)
        {
            if(folder.substreams == 0)
                continue;
            uint64_t sum = 0;
            for(uint64_t i = 1; i < folder.substreams && r.ok; i++)
            {
                uint64_t size = kind == SIZE ? r.Number() : 0;
                // sum stays at or below unpack_size, so the subtraction can't wrap.
                if(size > folder.unpack_size - sum)
                    return void(r.ok = false);
                sum += size;
                _substream_sizes.push_back(size);
            }
            _substream_sizes.push_back(folder.unpack_size - sum);
        }
        if(kind == SIZE)
            kind = r.Byte();

        // CRCs are listed for the streams whose CRC the folder doesn't give already.
        uint64_t unknown = 0;
        for(auto& folder : db.folders)
            unknown += folder.substreams == 1 && folder.crc_defined ? 0 : folder.substreams;
        Digests listed;
        for(; r.ok && kind != END; kind = r.Byte())
        {
            if(kind != CRC)
                return void(r.ok = false);
            listed = ReadDigests(r, unknown);
        }
        // next walks the listed CRCs, which leave out folders with a known one. A digest is pushed
        // for every substream, so it keeps the same index as its size in _substream_sizes.
        uint64_t next = 0;
        for(auto& folder : db.folders)
        {
            if(folder.substreams == 1 && folder.crc_defined)
            {
                _substream_digests.defined.push_back(true);
                _substream_digests.crcs.push_back(folder.crc);
                continue;
            }
            for(uint64_t i = 0; i < folder.substreams; i++, next++)
            {
                bool known = next < listed.defined.size() && listed.defined[next];
                _substream_digests.defined.push_back(known);
                _substream_digests.crcs.push_back(known ? listed.crcs[next] : 0);
            }
        }
    }

    // Without a substreams section each folder is one stream, with the folder's own size and CRC.
    void DefaultSubstreams(SevenZipDatabase& db)
    {
        for(auto& folder : db.folders)
        {
            _substream_sizes.push_back(folder.unpack_size);
            _substream_digests.defined.push_back(folder.crc_defined);
            _substream_digests.crcs.push_back(folder.crc);
        }
    }

    // Lets SevenZipFolderReader index the pack tables by first_pack_stream without a test of its
    // own.
    bool CheckPackStreams(const SevenZipDatabase& db) const
    {
        for(auto& folder : db.folders)
            if(folder.first_pack_stream + folder.pack_streams > db.pack_sizes.size())
                return false;
        return true;
    }

    bool ParseFiles(ByteReader& r)
    {
        uint64_t n = r.Count();
        _db.files.assign(n, {});
        std::vector<bool> empty_stream(n), empty_file;
        uint64_t empty_streams = 0;
        for(uint8_t kind = r.Byte(); r.ok && kind != END; kind = r.Byte())
        {
            uint64_t size = r.Number();
            const uint8_t* data = r.Take(size);
            if(!data)
                return false;
            // A reader of its own keeps a property from running into the next, and bytes it leaves
            // unread are skipped, since r has moved past them.
            ByteReader p(data, size);
            switch(kind)
            {
            case EMPTY_STREAM:
                empty_stream = p.Bits(n);
                empty_streams = 0;
                for(bool e : empty_stream)
                    empty_streams += e;
                break;
            // Holds one bit per file without a stream, not per file, so EMPTY_STREAM has to come
            // first.
            case EMPTY_FILE: empty_file = p.Bits(empty_streams); break;
            case NAME: ParseNames(p); break;
            case MTIME:
                ParseFileValues(p, [&p](SevenZipFile& f) { f.mtime_defined = true, f.mtime = p.UInt64(); });
                break;
            case WIN_ATTRIBUTES:
                ParseFileValues(p, [&p](SevenZipFile& f)
                                { f.attributes_defined = true, f.attributes = p.UInt32(); });
                break;
            default: break; // other properties are not read
            }
            if(!p.ok)
                return false;
        }
        // With four files, stream bits 0110 and empty-file bits 10, file 1 is an empty file, file
        // 2 a directory, and files 0 and 3 have data.
        uint64_t empty_index = 0;
        for(uint64_t i = 0; i < n; i++)
        {
            SevenZipFile& f = _db.files[i];
            f.has_stream = !empty_stream[i];
            if(!f.has_stream)
            {
                bool is_empty_file = empty_index < empty_file.size() && empty_file[empty_index];
                f.is_directory = !is_empty_file;
                empty_index++;
            }
        }
        return r.ok;
    }

    void ParseNames(ByteReader& p)
    {
        if(p.Byte() != 0)
            return void(p.ok = false);
        for(SevenZipFile& f : _db.files)
            for(;;)
            {
                const uint8_t* unit = p.Take(2);
                if(!unit)
                    return;
                uint16_t u = uint16_t(unit[0] | unit[1] << 8);
                if(u == 0)
                    break;
                f.name.push_back(u);
            }
    }

    // A value per file where defined: the "defined" vector, an external flag (0), the values.
    template <typename READ> void ParseFileValues(ByteReader& p, READ read)
    {
        std::vector<bool> defined = p.Defined(_db.files.size());
        if(p.Byte() != 0)
            return void(p.ok = false);
        // Values are packed without gaps: for defined bits 101 there are two, for files 0 and 2.
        for(size_t i = 0; i < _db.files.size() && p.ok; i++)
            if(defined[i])
                read(_db.files[i]);
    }

    // Gives every file with data its substream: folders in order, each with its substreams.
    bool PlaceFiles()
    {
        uint32_t folder = 0;
        uint64_t in_folder = 0, offset = 0, substream = 0;
        for(SevenZipFile& f : _db.files)
        {
            if(!f.has_stream)
                continue;
            // A loop because folders may have no substreams. With counts 2 and 1 and sizes 30, 70
            // and 50, three files land at folder 0 offset 0, folder 0 offset 30 and folder 1
            // offset 0.
            while(folder < _db.folders.size() && in_folder >= _db.folders[folder].substreams)
                folder++, in_folder = 0, offset = 0;
            // More files with data than substreams fails the parse; substreams left over do not.
            if(folder >= _db.folders.size() || substream >= _substream_sizes.size())
                return false;
            f.folder = folder;
            f.offset_in_folder = offset;
            f.size = _substream_sizes[substream];
            f.crc_defined = _substream_digests.defined[substream];
            f.crc = _substream_digests.crcs[substream];
            offset += f.size;
            in_folder++, substream++;
        }
        return true;
    }

    uint64_t _length;
    bool (*_read_at)(void*, uint64_t, void*, uint64_t);
    SevenZipFolderDecoder _decode;
    void* _context;
    SevenZipDatabase& _db;
    uint64_t _final_output = 0;
    // Parallel to _substream_digests: one entry per substream, in folder order.
    std::vector<uint64_t> _substream_sizes;
    Digests _substream_digests;
};
} // namespace

bool ParseSevenZipArchive(const uint8_t* signature_header, uint64_t archive_length,
                          bool (*read_at)(void*, uint64_t, void*, uint64_t), SevenZipFolderDecoder decode,
                          void* context, SevenZipDatabase& db)
{
    // Clears the tables of an earlier parse, since an empty archive succeeds without touching
    // them.
    db = {};
    return HeaderParser(archive_length, read_at, decode, context, db).Parse(signature_header);
}
} // namespace os::_details
