// Internal: libjpeg reports fatal errors through a callback that must not return; this
// manager records the message and jumps back to the setjmp of the calling function.
// Callers keep every C++ object with a destructor outside the frame that calls setjmp.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace zevo::utils::images::detail {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline void JpegErrorExit(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, mgr->message);
    std::longjmp(mgr->jump, 1);
}

// Warnings (corrupt but recoverable data) are not printed.
inline void JpegQuiet(j_common_ptr) {}

inline jpeg_error_mgr* InitJpegErrors(JpegErrorManager& mgr) {
    jpeg_error_mgr* e = jpeg_std_error(&mgr.pub);
    e->error_exit = JpegErrorExit;
    e->output_message = JpegQuiet;
    mgr.message[0] = '\0';
    return e;
}

}  // namespace zevo::utils::images::detail
