#include "convert/run.h"

namespace zevo::convert {

// Temporary: the conversion driver replaces this.
common::Status Run(const common::Context& ctx, const Options& opts) {
    (void)ctx;
    (void)opts;
    return common::Fail(common::Error("convert: not implemented"));
}

}  // namespace zevo::convert
