// The template functions of the configuration processor: joinPath and freeLocalPort.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "common/paths.h"
#include "setloom/values.h"
#include "tmpl/template.h"

namespace zevo::setloom {

using common::Error;
using common::Fail;
using common::Result;

namespace {

// Ports handed out by FreeLocalPort, for the whole process.
std::mutex guard;
// Entries are never taken out, so a port given once is not given again while the process runs.
// Access only with guard held.
std::set<std::int64_t> reserved;

Error ListenError(const char* op, int err) {
    return Error::Wrap(common::Errorf("listen tcp 127.0.0.1:0: {}: {}", op, std::strerror(err)), "unable to ListenTCP");
}

// Listens on 127.0.0.1 with a port of the system's choosing and gives that port.
Result<std::int64_t> ProbePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(ListenError("socket", errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to choose a free one; getsockname below overwrites addr with the port
    // it picked.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    const char* op = nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        op = "bind";
    } else if (::listen(fd, SOMAXCONN) != 0) {
        op = "listen";
    } else if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        op = "getsockname";
    }
    // Saved before close, which may change errno and so hide the cause of the failed step.
    int err = errno;
    ::close(fd);
    if (op != nullptr) return Fail(ListenError(op, err));
    return static_cast<std::int64_t>(ntohs(addr.sin_port));
}

}  // namespace

// ProbePort closes its socket before returning, so the system may offer the same port twice. If
// 40001 comes back while already in reserved, insert reports false and the loop probes again. A
// probe error ends the search at once, and the attempt limit keeps it finite.
Result<std::int64_t> FreeLocalPort() {
    for (int attempt = 0; attempt < 65535; ++attempt) {
        auto port = ProbePort();
        if (!port) return port;
        // Taken after the probe, so threads wait for each other only during the set update, not
        // during socket calls.
        std::lock_guard lock(guard);
        if (reserved.insert(*port).second) return port;
    }
    return Fail(Error("unable to find free port"));
}

// Empty elements add no separator: "a", "", "b" give "a/b".
std::string JoinPath(std::span<const std::string_view> elements) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += e;
    }
    // Returned before CleanPath, so a call with no elements, or only empty ones, gives "" whatever
    // CleanPath makes of an empty path.
    if (joined.empty()) return joined;
    return common::CleanPath(joined);
}

const tmpl::FuncMap& ProcessorFuncs() {
    // Built on the first call and shared afterwards; C++ makes this initialisation safe between
    // threads. insert_or_assign lets the two functions here replace generic ones of the same name.
    static const tmpl::FuncMap funcs = [] {
        tmpl::FuncMap m = tmpl::GenericFuncs();
        m.insert_or_assign("joinPath", tmpl::Function(
                                           [](tmpl::Args args) -> Result<tmpl::Value> {
                                               std::vector<std::string_view> parts;
                                               parts.reserve(args.size());
                                               for (const auto& a : args) parts.push_back(a.Text());
                                               return tmpl::Value(JoinPath(parts));
                                           },
                                           {tmpl::Param::Text}, /*variadic=*/true));
        m.insert_or_assign("freeLocalPort", tmpl::MakeFunction([]() { return FreeLocalPort(); }));
        return m;
    }();
    return funcs;
}

}  // namespace zevo::setloom
