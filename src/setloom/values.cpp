// The template data of the configuration processor and the platform facts it carries.
#include <sched.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include "setloom/values.h"

namespace zevo::setloom {

namespace {

// Gives at least 1. The affinity mask comes first, so a process pinned to 4 of 16 processors
// counts 4.
std::int64_t CountProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // Reached when the mask cannot be read, for instance on a machine with more processors than
    // cpu_set_t has bits. hardware_concurrency may return 0 for unknown, which becomes 1.
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// Counted once, when the program starts.
const std::int64_t kProcessors = CountProcessors();

// Any stat failure counts as absent, a denied directory or a dangling link included.
bool Exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

}  // namespace

std::int64_t ProcessorCount() { return kProcessors; }

// Decided when compiling. The little-endian tests for ppc64 and mips64 stand before the plain
// ones, which would match those builds too.
std::string_view BuildArch() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64le";
#elif defined(__powerpc64__)
    return "ppc64";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__loongarch64)
    return "loong64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "mips64le";
#elif defined(__mips64)
    return "mips64";
#else
    return "unknown";
#endif
}

std::string_view BuildOS() {
#if defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__FreeBSD__)
    return "freebsd";
#elif defined(__OpenBSD__)
    return "openbsd";
#elif defined(__NetBSD__)
    return "netbsd";
#elif defined(_WIN32)
    return "windows";
#else
    return "unknown";
#endif
}

bool IsContainerized() { return Exists("/.dockerenv") || Exists("/.containerenv"); }

// The lazily computed host facts, shared by the copies of one Values.
struct Values::Host {
    NetLookups net;
    std::optional<std::string> hostname;
    std::optional<std::string> ipv4;

    // The optional tells "not asked yet" from "asked and empty", so a failed look-up is kept as
    // the empty text and not repeated.
    const std::string& Hostname() {
        if (!hostname) {
            auto h = net.hostname ? net.hostname() : common::Result<std::string>(std::string());
            hostname = h ? std::move(*h) : std::string();
        }
        return *hostname;
    }
    // Asks for the host name first, so one call can fill both fields; an empty name still leaves
    // the interface search in LookupIPv4.
    const std::string& IPv4() {
        if (!ipv4) {
            auto ip = LookupIPv4(Hostname(), net);
            ipv4 = ip ? std::move(*ip) : std::string();
        }
        return *ipv4;
    }
};

Values::Values(NetLookups net) : host_(std::make_shared<Host>()) { host_->net = std::move(net); }

const std::string& Values::Hostname() const { return host_->Hostname(); }
const std::string& Values::IPv4() const { return host_->IPv4(); }

tmpl::Value Values::AsTemplateData() const {
    tmpl::List args;
    args.reserve(Arguments.size());
    for (const auto& a : Arguments) args.emplace_back(a);
    // The functions below hold the Host and not this object, so they still work after the Values
    // are gone, and a name found through either is known to both.
    std::shared_ptr<Host> host = host_;
    return tmpl::Record("setloom.Values")
        .Field("Name", Name)
        .Field("ProjectDir", ProjectDir)
        .Field("Arguments", std::move(args))
        .Method("Hostname", tmpl::MakeFunction([host]() { return host->Hostname(); }))
        .Method("IPv4", tmpl::MakeFunction([host]() { return host->IPv4(); }))
        .Field("Containerized", Containerized)
        .Field("Testing", Testing)
        .Field("CPUs", CPUs)
        .Field("ARCH", ARCH)
        .Field("OS", OS);
}

}  // namespace zevo::setloom
