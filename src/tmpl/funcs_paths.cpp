// Slash-separated path functions (lexical only; nothing touches the file system).
#include "tmpl/funcs.h"

namespace zevo::tmpl::detail {

namespace {

// Shortest equivalent path: repeated slashes merged, "." removed, "x/.." removed, ".."
// at the root dropped; "" becomes ".".
std::string Clean(std::string_view p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    std::size_t n = p.size();
    std::string buf(n + 1, '\0');
    std::size_t w = 0;  // length written
    auto put = [&](char c) { buf[w++] = c; };
    std::size_t r = 0, dotdot = 0;
    if (rooted) {
        put('/');
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        if (p[r] == '/') {
            ++r;
        } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
            ++r;
        } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
            r += 2;
            if (w > dotdot) {
                // Back up to the previous slash.
                --w;
                while (w > dotdot && buf[w] != '/') --w;
            } else if (!rooted) {
                if (w > 0) put('/');
                put('.');
                put('.');
                dotdot = w;
            }
        } else {
            if ((rooted && w != 1) || (!rooted && w != 0)) put('/');
            for (; r < n && p[r] != '/'; ++r) put(p[r]);
        }
    }
    if (w == 0) return ".";
    buf.resize(w);
    return buf;
}

std::string Base(std::string_view p) {
    if (p.empty()) return ".";
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.empty()) return "/";
    if (auto i = p.rfind('/'); i != std::string_view::npos) p.remove_prefix(i + 1);
    return std::string(p);
}

std::string Dir(std::string_view p) {
    auto i = p.rfind('/');
    return Clean(i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1));
}

std::string_view Ext(std::string_view p) {
    for (std::size_t i = p.size(); i > 0 && p[i - 1] != '/'; --i)
        if (p[i - 1] == '.') return p.substr(i - 1);
    return {};
}

}  // namespace

void AddPathFuncs(FuncMap& m) {
    m.emplace("base", MakeFunction([](std::string_view p) { return Base(p); }));
    m.emplace("dir", MakeFunction([](std::string_view p) { return Dir(p); }));
    m.emplace("ext", MakeFunction([](std::string_view p) { return Ext(p); }));
    m.emplace("clean", MakeFunction([](std::string_view p) { return Clean(p); }));
    m.emplace("isAbs", MakeFunction([](std::string_view p) { return !p.empty() && p[0] == '/'; }));
}

}  // namespace zevo::tmpl::detail
