// Loads arbitrary bytes as the user's configuration file, the way a run does: the
// built-in configuration, then the file decoded over it, sanitised and validated,
// with the page frame checked. The file goes through an in-memory file of this
// process, reached by its /proc path, as the loader reads from a path. A file that
// loads must dump and decode back to the same configuration.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "setloom/process.h"

namespace {

using namespace zevo;

int InputFile() {
    static const int fd = [] {
        int f = ::memfd_create("zevo-fuzz-config", MFD_CLOEXEC);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

bool WriteInput(const std::uint8_t* data, std::size_t size) {
    const int fd = InputFile();
    if (::ftruncate(fd, 0) != 0) return false;
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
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
    if (!WriteInput(data, size)) std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(InputFile());
    auto cfg = config::LoadConfiguration(path, Options());
    if (!cfg) return 0;
    auto text = config::Dump(*cfg);
    if (!text) __builtin_trap();
    config::Config back = *cfg;
    if (!config::Decode(*text, back) || !(back == *cfg)) __builtin_trap();
    return 0;
}
