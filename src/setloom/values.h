// The data every configuration template sees (Values), the platform look-ups behind its
// host name and address, and the template functions the processor adds to the general
// library (joinPath, freeLocalPort).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "tmpl/value.h"

namespace zevo::setloom {

// An IP address as 4 bytes, or 16 bytes (IPv6, or IPv4 in its mapped form).
using IP = std::vector<std::uint8_t>;

struct NetInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
};

// The platform functions behind .Hostname and .IPv4. Only these touch the name service
// or the network, and they run only when a template asks for those values.
struct NetLookups {
    std::function<common::Result<std::string>()> hostname;
    std::function<common::Result<std::vector<IP>>(const std::string& host)> lookup_ip;
    std::function<common::Result<std::vector<NetInterface>>()> interfaces;
    std::function<common::Result<std::vector<IP>>(const NetInterface&)> interface_addrs;
};

// gethostname, getaddrinfo and getifaddrs.
NetLookups PlatformLookups();

// The dotted IPv4 address in ip, if it is one (4 bytes, or the mapped 16-byte form).
std::string IPv4Text(const IP& ip);

// The machine's IPv4 address for host name `host`: the first IPv4 address the name
// resolves to, else the first of "<host>.local" (unless host ends in ".local"), else
// the first non-loopback IPv4 address of an interface that is up and not a loopback
// interface. Finding nothing gives the empty text; when, in addition, some look-up
// failed, the failures are returned joined (one per line). An empty host skips the
// name look-ups.
common::Result<std::string> LookupIPv4(const std::string& host, const NetLookups& net);

// The number of processors this process may run on, counted at program start.
std::int64_t ProcessorCount();
// The build's processor architecture and operating system, in the names the template
// language's own platform uses ("amd64", "arm64"...; "linux", "darwin"...).
std::string_view BuildArch();
std::string_view BuildOS();
// True when "/.dockerenv" or "/.containerenv" exists.
bool IsContainerized();

// The template data. Hostname and IPv4 are computed on first use and kept; a host name
// that cannot be read or an address that cannot be found gives the empty text, so
// nothing fails and nothing is looked up unless a template uses them.
class Values {
public:
    std::string Name;  // the key whose value is being expanded
    std::string ProjectDir;
    std::vector<std::string> Arguments;
    bool Containerized = false;
    bool Testing = false;  // never a test build in the shipped program
    std::int64_t CPUs = 0;
    std::string ARCH;
    std::string OS;

    explicit Values(NetLookups net);

    const std::string& Hostname() const;
    const std::string& IPv4() const;

    // The record templates see, typed "setloom.Values", with Hostname and IPv4 as
    // methods evaluated only when named.
    tmpl::Value AsTemplateData() const;

private:
    struct Host;
    std::shared_ptr<Host> host_;
};

// Hands out a TCP port that was free on 127.0.0.1 a moment ago and that this process has
// not handed out before (the port is not held open). Errors: "unable to ListenTCP: ...",
// "unable to find free port" when every attempt met a port already handed out.
common::Result<std::int64_t> FreeLocalPort();

// Joins path elements with "/" (empty elements ignored) and cleans the result; all
// elements empty gives the empty text.
std::string JoinPath(std::span<const std::string_view> elements);

// The general template library plus joinPath and freeLocalPort.
const tmpl::FuncMap& ProcessorFuncs();

}  // namespace zevo::setloom
