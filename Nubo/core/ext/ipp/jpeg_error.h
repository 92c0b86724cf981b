#pragma once
// libjpeg error handling that returns to the caller: a fatal error jumps back to the point set by
// the reader or writer instead of ending the process, and warnings are not printed. Warnings that
// the data is cut short or damaged are counted, since the library goes on with filler pixels.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
// jerror.h builds on what jpeglib.h declares, so it stays after it, in a block of its own.
#include <jerror.h>

namespace ipp::_details
{
struct JpegError : jpeg_error_mgr
{
    std::jmp_buf jump;
    int damaged_data = 0;
};

// Installs the handler on the library object; call before creating it.
jpeg_error_mgr* JpegErrorInit(JpegError& err);
} // namespace ipp::_details
