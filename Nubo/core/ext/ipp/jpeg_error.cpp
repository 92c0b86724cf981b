#include "Nubo/core/ext/ipp/jpeg_error.h"

namespace ipp::_details
{
namespace
{
[[noreturn]] void JumpBack(j_common_ptr cinfo) { std::longjmp(static_cast<JpegError*>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr) {}
} // namespace

jpeg_error_mgr* JpegErrorInit(JpegError& err)
{
    jpeg_std_error(&err);
    err.error_exit = JumpBack;
    err.output_message = Quiet;
    return &err;
}
} // namespace ipp::_details
