// Loads arbitrary bytes as the user's configuration file, the way a run does: the
// built-in configuration, then the file decoded over it, sanitised and validated,
// with the page frame checked. The file goes through an in-memory file of this
// process, as the loader reads from a path. A file that loads must dump and decode
// back to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "setloom/process.h"
#include "support/input_file.h"

namespace {

using namespace zevo;

fuzz::InputFile& Input() {
    static fuzz::InputFile file("zevo-fuzz-config");
    return file;
}

// The machine's name and addresses are fixed, so that no input waits on a name
// server and every run sees the same values.
const std::vector<setloom::ProcessingOption>& Options() {
    static const std::vector<setloom::ProcessingOption> options = {[](setloom::ProcessingOptions& o) {
        o.root_dir = "/fuzz";
        o.lookups.hostname = [] { return common::Result<std::string>("fuzz-host"); };
        o.lookups.lookup_ip = [](const std::string&) { return common::Result<std::vector<setloom::IP>>(); };
        o.lookups.interfaces = [] { return common::Result<std::vector<setloom::NetInterface>>(); };
        o.lookups.interface_addrs = [](const setloom::NetInterface&) {
            return common::Result<std::vector<setloom::IP>>();
        };
    }};
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!Input().Write(data, size)) std::abort();
    auto cfg = config::LoadConfiguration(Input().Path(), Options());
    if (!cfg) return 0;
    auto text = config::Dump(*cfg);
    if (!text) __builtin_trap();
    config::Config back = *cfg;
    if (!config::Decode(*text, back) || !(back == *cfg)) __builtin_trap();
    return 0;
}
