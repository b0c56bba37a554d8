// Host name and IPv4 address of the machine: the platform look-ups and the search order.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "setloom/values.h"

namespace zevo::setloom {

using common::Error;
using common::Fail;
using common::Result;

namespace {

Result<std::string> SystemHostname() {
    // Zeroed and one byte longer than the length passed on, so the name ends in a NUL even if
    // gethostname cuts it short without one.
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return common::Failf("gethostname: {}", std::strerror(errno));
    return std::string(buf);
}

// Copies the raw address bytes in network order, 4 for IPv4 and 16 for IPv6. A null pointer or
// another family gives an empty IP, which callers skip; getifaddrs produces both, for example for
// link-layer entries.
IP FromSockaddr(const sockaddr* sa) {
    if (sa == nullptr) return {};
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        return IP(b, b + 4);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
        return IP(b, b + 16);
    }
    return {};
}

Result<std::vector<IP>> SystemLookupIP(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a fixed socket type, getaddrinfo may list an address once per type. The find below
    // drops repeats that remain and keeps the resolver's order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts.
        std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return common::Failf("lookup {}: {}", host, reason);
    }
    std::vector<IP> out;
    for (const addrinfo* a = res; a != nullptr; a = a->ai_next) {
        IP ip = FromSockaddr(a->ai_addr);
        if (!ip.empty() && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(std::move(ip));
    }
    ::freeaddrinfo(res);
    return out;
}

// Frees the list on every way out of the function that holds it. Must not be copied, or the list
// would be freed twice.
struct IfAddrs {
    ifaddrs* list = nullptr;
    ~IfAddrs() {
        if (list) ::freeifaddrs(list);
    }
};

// getifaddrs returns an entry per address, so an interface can appear several times. Entries lo,
// eth0, lo, eth0 become lo and eth0, with the flags of each name's first entry.
Result<std::vector<NetInterface>> SystemInterfaces() {
    IfAddrs ifs;
    if (::getifaddrs(&ifs.list) != 0) return Fail(common::ErrnoError("route", "ip+net", errno));
    std::vector<NetInterface> out;
    for (const ifaddrs* a = ifs.list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr) continue;
        std::string_view name = a->ifa_name;
        if (std::any_of(out.begin(), out.end(), [&](const NetInterface& i) { return i.name == name; })) continue;
        out.push_back(NetInterface{std::string(name), (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    return out;
}

// Reads a fresh list and matches by name, so an interface that has disappeared since
// SystemInterfaces gives an empty result, not an error.
Result<std::vector<IP>> SystemInterfaceAddrs(const NetInterface& iface) {
    IfAddrs ifs;
    if (::getifaddrs(&ifs.list) != 0) return Fail(common::ErrnoError("route", "ip+net", errno));
    std::vector<IP> out;
    for (const ifaddrs* a = ifs.list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_name == nullptr || iface.name != a->ifa_name) continue;
        IP ip = FromSockaddr(a->ifa_addr);
        if (!ip.empty()) out.push_back(std::move(ip));
    }
    return out;
}

// The 4 bytes of an IPv4 address, or nullptr.
const std::uint8_t* IPv4Bytes(const IP& ip) {
    if (ip.size() == 4) return ip.data();
    // Also accepts the IPv4-mapped IPv6 form: ten zero bytes, two of 0xFF, then the address, as in
    // ::ffff:192.0.2.1. The result points into ip and is valid only as long as ip is.
    if (ip.size() == 16 && std::all_of(ip.begin(), ip.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
        ip[10] == 0xFF && ip[11] == 0xFF)
        return ip.data() + 12;
    return nullptr;
}

// The first IPv4 address host resolves to, or empty; a failure goes to errs.
std::string ResolveIPv4(const std::string& host, const NetLookups& net, std::vector<Error>& errs) {
    auto ips = net.lookup_ip(host);
    if (!ips) {
        errs.push_back(ips.error());
        return {};
    }
    // A host with IPv6 addresses alone ends in an empty string and adds no error, so the caller
    // moves on to its next source.
    for (const IP& ip : *ips)
        if (auto text = IPv4Text(ip); !text.empty()) return text;
    return {};
}

}  // namespace

NetLookups PlatformLookups() {
    // Filled by position, so the order here must follow the order of the fields in NetLookups.
    return NetLookups{SystemHostname, SystemLookupIP, SystemInterfaces, SystemInterfaceAddrs};
}

std::string IPv4Text(const IP& ip) {
    const std::uint8_t* b = IPv4Bytes(ip);
    if (b == nullptr) return {};
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// Tries the host name, then the name with ".local", then the machine's interfaces, and stops at
// the first IPv4 address. Failures on the way are collected and returned together only if nothing
// is found; a later success drops them. Finding no address without any failure gives an empty
// string, so callers must check for that as well as for an error.
Result<std::string> LookupIPv4(const std::string& host, const NetLookups& net) {
    std::vector<Error> errs;
    if (!host.empty()) {
        if (auto ip = ResolveIPv4(host, net, errs); !ip.empty()) return ip;
        // "box" is tried again as "box.local", while "box.local" is not turned into
        // "box.local.local".
        if (!host.ends_with(".local")) {
            if (auto ip = ResolveIPv4(host + ".local", net, errs); !ip.empty()) return ip;
        }
    }
    if (auto ifaces = net.interfaces(); !ifaces) {
        errs.push_back(ifaces.error());
    } else {
        for (const NetInterface& iface : *ifaces) {
            if (!iface.up || iface.loopback) continue;
            auto addrs = net.interface_addrs(iface);
            if (!addrs) {
                errs.push_back(addrs.error());
                // One unreadable interface does not end the search; the next may still supply an
                // address.
                continue;
            }
            for (const IP& ip : *addrs) {
                const std::uint8_t* b = IPv4Bytes(ip);
                // Passes over 127.x.x.x addresses even on an interface not flagged as loopback.
                // This filter covers the interface search only, not addresses found by name.
                if (b != nullptr && b[0] != 127) return IPv4Text(ip);
            }
        }
    }
    if (!errs.empty()) return Fail(Error::Join(std::move(errs)));
    return std::string();
}

}  // namespace zevo::setloom
