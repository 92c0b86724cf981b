/*
 * Replaces three of libjpeg's standard error callbacks, which find their state by casting the
 * library's error pointer back to JpegError.
 */
#include "Nubo/core/ext/ipp/jpeg_error.h"

namespace ipp::_details
{
namespace
{
[[noreturn]] void JumpBack(j_common_ptr cinfo) { std::longjmp(static_cast<JpegError*>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr) {}

// Level -1 is a warning; higher levels are trace messages.
void CountDamage(j_common_ptr cinfo, int level)
{
    if(level != -1)
        return;
    // Other warnings are ignored and leave the count as it was.
    switch(cinfo->err->msg_code)
    {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC: static_cast<JpegError*>(cinfo->err)->damaged_data++; break;
    default: break;
    }
}
} // namespace

jpeg_error_mgr* JpegErrorInit(JpegError& err)
{
    // Fills in every standard handler, so it must come before the replacements below.
    jpeg_std_error(&err);
    err.error_exit = JumpBack;
    err.output_message = Quiet;
    err.emit_message = CountDamage;
    err.damaged_data = 0;
    return &err;
}
} // namespace ipp::_details
