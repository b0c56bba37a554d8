#include "convert/kfx/style/from_css.h"

namespace zevo::convert::kfx::style {

RegistryFromCSS NewStyleRegistryFromCSS(const css::Stylesheet* /*sheet*/, StyleTracer* tracer,
                                        const utils::log::Logger& /*log*/) {
    RegistryFromCSS out{DefaultStyleRegistry(), {}};
    out.Registry.SetTracer(tracer);
    return out;
}

}  // namespace zevo::convert::kfx::style
