// The convert command: the parsed options handed to the conversion driver.
#include "cmd/zevo/app.h"
#include "convert/run.h"

namespace zevo::cmd {

namespace {

// Text falls back to the option's default, so it cannot tell an option left out from one given
// with that same value. IsSet is asked first to keep the two apart.
std::optional<std::string> Given(const OptionValues& o, std::string_view name) {
    if (!o.IsSet(name)) return std::nullopt;
    return o.Text(name);
}

}  // namespace

// Only kfx_compression and force_zip_cp go through Given and stay empty when not on the command
// line; the other options arrive as plain values with defaults filled in.
convert::Options ConvertOptions(const RunState& run) {
    const OptionValues& o = run.inv.options;
    convert::Options opts;
    opts.args = run.inv.args;
    opts.to = o.Text("to");
    opts.ebook = o.Switch("ebook");
    opts.asin = o.Text("asin");
    opts.kfx_compression = Given(o, "kfx-compression");
    opts.no_cover = o.Switch("no-cover");
    opts.output_file = o.Text("output-file");
    opts.nodirs = o.Switch("nodirs");
    opts.overwrite = o.Switch("overwrite");
    opts.force_zip_cp = Given(o, "force-zip-cp");
    opts.config_file = o.Text("config");
    return opts;
}

common::Status ConvertAction(const common::Context& ctx, RunState& run) {
    return convert::Run(ctx, ConvertOptions(run));
}

}  // namespace zevo::cmd
