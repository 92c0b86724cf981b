/*
 * Hands out the unpacked bytes of one 7z folder in order, reading its pack stream through the
 * caller's callback. Start accepts a folder with a single coder, stored, LZMA or LZMA2, and sets
 * up liblzma for the latter two; Read then takes bytes at the current position, through _Decode
 * unless the data is stored. The position moves forward only, so Skip reads and drops bytes, and
 * going back takes a new Start.
 */
#include "Nubo/core/os/archive/sevenzip_folder_reader.h"

#include <algorithm>
#include <cstdlib>

namespace os::_details
{
namespace
{
constexpr uint64_t READ_CHUNK = 1 << 16;
constexpr uint64_t SKIP_PIECE = 1 << 20;
const std::vector<uint8_t> METHOD_COPY = {0x00};
const std::vector<uint8_t> METHOD_LZMA = {0x03, 0x01, 0x01};
const std::vector<uint8_t> METHOD_LZMA2 = {0x21};
} // namespace

bool SevenZipFolderReader::Start(const SevenZipDatabase& db, uint32_t index, ReadAt read_at, void* context,
                                 uint64_t dictionary_limit)
{
    // Closing first means a refused folder leaves the reader closed; _folder is set last, and
    // until then Read refuses.
    Close();
    const SevenZipFolder& folder = db.folders[index];
    if(folder.coders.size() != 1 || folder.pack_streams != 1)
        return false;
    _read_at = read_at;
    _context = context;
    _pack_offset = db.pack_offsets[folder.first_pack_stream];
    _pack_left = db.pack_sizes[folder.first_pack_stream];
    _unpack_size = folder.unpack_size;
    const SevenZipCoder& coder = folder.coders[0];
    if(coder.method != METHOD_COPY && !_StartLzma(coder, dictionary_limit))
        return Close(), false;
    _folder = index;
    return true;
}

bool SevenZipFolderReader::_StartLzma(const SevenZipCoder& coder, uint64_t dictionary_limit)
{
    lzma_filter chain[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if(coder.method == METHOD_LZMA)
        chain[0].id = LZMA_FILTER_LZMA1;
    else if(coder.method == METHOD_LZMA2)
        chain[0].id = LZMA_FILTER_LZMA2;
    else
        return false;
    if(lzma_properties_decode(&chain[0], nullptr, coder.properties.data(), coder.properties.size()) !=
       LZMA_OK)
        return false;
    auto* options = static_cast<lzma_options_lzma*>(chain[0].options);
    // Matches can't reach back beyond the folder's own output, so a 64 MiB dictionary for a 1 MiB
    // folder shrinks to 1 MiB. The limit is tested on that value, before the decoder allocates it.
    uint64_t dictionary =
        std::min<uint64_t>(options->dict_size, std::max<uint64_t>(_unpack_size, LZMA_DICT_SIZE_MIN));
    options->dict_size = uint32_t(dictionary);
    bool started = dictionary <= dictionary_limit && lzma_raw_decoder(&_z, chain) == LZMA_OK;
    // lzma_properties_decode allocated the options with malloc, as no allocator was given, so they
    // are freed here on both outcomes.
    std::free(options);
    if(!started)
        return false;
    _lzma = true;
    _input.resize(READ_CHUNK);
    return true;
}

void SevenZipFolderReader::Close()
{
    if(_lzma)
        lzma_end(&_z);
    _z = LZMA_STREAM_INIT;
    _lzma = _ended = false;
    _folder = NO_FOLDER;
    _position = 0;
    _input.clear();
    _input.shrink_to_fit();
}

bool SevenZipFolderReader::Skip(uint64_t n)
{
    if(!n)
        return true;
    // At most 1 MiB is held: skipping 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB.
    std::vector<uint8_t> rolling(std::min(n, SKIP_PIECE));
    for(uint64_t piece; n; n -= piece)
    {
        piece = std::min<uint64_t>(n, rolling.size());
        if(!Read(rolling.data(), piece))
            return false;
    }
    return true;
}

bool SevenZipFolderReader::Read(uint8_t* out, uint64_t n)
{
    if(_folder == NO_FOLDER || n > _unpack_size - _position)
        return false;
    // Stored data is the pack stream itself, read where the position points.
    bool done = _lzma ? _Decode(out, n)
                      : _position <= _pack_left && n <= _pack_left - _position &&
                            _read_at(_context, _pack_offset + _position, out, n);
    if(done)
        _position += n;
    return done;
}

// Feeds the pack stream through the decoder until n bytes came out; the decoder's result is
// consulted at every step, so damaged data fails instead of giving short output.
bool SevenZipFolderReader::_Decode(uint8_t* out, uint64_t n)
{
    _z.next_out = out;
    _z.avail_out = n;
    lzma_ret ret = LZMA_OK;
    while(_z.avail_out && ret == LZMA_OK && !_ended)
    {
        if(_z.avail_in == 0 && _pack_left)
        {
            uint64_t chunk = std::min<uint64_t>(_pack_left, _input.size());
            if(!_read_at(_context, _pack_offset, _input.data(), chunk))
                return false;
            _pack_offset += chunk, _pack_left -= chunk;
            _z.next_in = _input.data();
            _z.avail_in = chunk;
        }
        // LZMA_FINISH is given once all input is used; if output is still owed, a truncated stream
        // then ends in an error rather than a wait for input.
        ret = lzma_code(&_z, _pack_left || _z.avail_in ? LZMA_RUN : LZMA_FINISH);
        _ended = ret == LZMA_STREAM_END;
    }
    return _z.avail_out == 0 && (ret == LZMA_OK || ret == LZMA_STREAM_END);
}
} // namespace os::_details
