/*
 * Streams an XML answer: the constructor begins it, Write gathers or sends data, and the
 * destructor flushes the rest before ending it.
 */
#include "Nubo/core/inet/http_chuncked_xml_writer.h"

#include <cstring>

namespace inet
{
HttpChunckedXMLWriter::HttpChunckedXMLWriter(HttpResponse& response) : _response(response)
{
    _response.SendChuncked_Begin("text/xml", 0, false);
}

HttpChunckedXMLWriter::~HttpChunckedXMLWriter()
{
    _Flush();
    _response.SendChuncked_End();
}

void HttpChunckedXMLWriter::_Flush()
{
    // A zero-length chunk would mean the end of a chunked body.
    if(_used)
        _response.SendChuncked(_buffer, _used);
    _used = 0;
}

void HttpChunckedXMLWriter::Write(const void* data, int length)
{
    if(length <= 0)
        return;
    auto* bytes = static_cast<const char*>(data);
    // With 100 bytes buffered, 2500 more send 100, 1024 and 1024, and leave 452 buffered.
    if(length >= BATCH)
    {
        _Flush();
        for(; length >= BATCH; bytes += BATCH, length -= BATCH)
            _response.SendChuncked(bytes, BATCH);
    }
    else if(_used + length > BATCH)
        _Flush();
    std::memcpy(_buffer + _used, bytes, size_t(length));
    _used += length;
}
} // namespace inet
