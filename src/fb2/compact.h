// Small value types for members that the model keeps in every one of a book's many
// records (paragraphs, inline segments, blocks), so that a book dense in them stays
// small in memory:
// - SparseString: a text that is mostly empty (a language, a style, a link target),
//   one pointer wide; it reads like a const std::string.
// - KindName: the kind of a record, a text out of a small set (mostly the k...
//   constants of the model), two bytes wide; it reads like a std::string_view.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

namespace zevo::fb2 {

template <typename T>
concept StringViewLike = std::is_convertible_v<const T&, std::string_view>;

class SparseString {
public:
    SparseString() = default;
    SparseString(const SparseString& o) : s_(o.s_ ? new std::string(*o.s_) : nullptr) {}
    SparseString(SparseString&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    SparseString(std::string&& s) { Set(std::move(s)); }
    SparseString(const std::string& s) { Set(std::string_view(s)); }
    SparseString(std::string_view s) { Set(s); }
    SparseString(const char* s) { Set(std::string_view(s)); }
    ~SparseString() { delete s_; }

    SparseString& operator=(const SparseString& o) {
        if (this != &o) Set(o.view());
        return *this;
    }
    SparseString& operator=(SparseString&& o) noexcept {
        if (this != &o) {
            delete s_;
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }
    SparseString& operator=(std::string&& s) {
        Set(std::move(s));
        return *this;
    }
    SparseString& operator=(const std::string& s) {
        Set(std::string_view(s));
        return *this;
    }
    SparseString& operator=(std::string_view s) {
        Set(s);
        return *this;
    }
    SparseString& operator=(const char* s) {
        Set(std::string_view(s));
        return *this;
    }

    // The text; a shared empty string when there is none.
    const std::string& str() const { return s_ ? *s_ : Empty(); }
    std::string_view view() const { return s_ ? std::string_view(*s_) : std::string_view(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return view(); }

    bool empty() const { return s_ == nullptr; }
    std::size_t size() const { return s_ ? s_->size() : 0; }
    std::size_t length() const { return size(); }
    const char* data() const { return str().data(); }
    const char* c_str() const { return str().c_str(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    char operator[](std::size_t i) const { return str()[i]; }
    char front() const { return s_->front(); }
    char back() const { return s_->back(); }
    std::string substr(std::size_t pos, std::size_t n = std::string::npos) const { return str().substr(pos, n); }
    std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
    std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
    std::size_t rfind(std::string_view s, std::size_t pos = std::string::npos) const { return view().rfind(s, pos); }
    std::size_t rfind(char c, std::size_t pos = std::string::npos) const { return view().rfind(c, pos); }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    bool starts_with(char c) const { return view().starts_with(c); }
    bool ends_with(std::string_view s) const { return view().ends_with(s); }
    bool ends_with(char c) const { return view().ends_with(c); }
    void clear() {
        delete s_;
        s_ = nullptr;
    }
    SparseString& append(std::string_view s) {
        if (!s.empty()) Grow().append(s);
        return *this;
    }
    void push_back(char c) { Grow().push_back(c); }
    SparseString& operator+=(std::string_view s) { return append(s); }

    template <StringViewLike T>
    friend bool operator==(const SparseString& a, const T& b) {
        return a.view() == std::string_view(b);
    }
    template <StringViewLike T>
    friend std::strong_ordering operator<=>(const SparseString& a, const T& b) {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(const SparseString& a, std::string_view b) {
        std::string r(a.view());
        r += b;
        return r;
    }
    friend std::string operator+(std::string_view a, const SparseString& b) {
        std::string r(a);
        r += b.view();
        return r;
    }

private:
    std::string& Grow() {
        if (!s_) s_ = new std::string;
        return *s_;
    }
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }
    void Set(std::string_view s) {
        if (s.empty()) {
            clear();
        } else if (s_) {
            s_->assign(s);
        } else {
            s_ = new std::string(s);
        }
    }
    void Set(std::string&& s) {
        if (s.empty()) {
            clear();
        } else if (s_) {
            *s_ = std::move(s);
        } else {
            s_ = new std::string(std::move(s));
        }
    }

    std::string* s_ = nullptr;  // null when empty
};

class KindName {
public:
    constexpr KindName() = default;
    KindName(std::string_view name) : id_(Intern(name)) {}
    KindName(const std::string& name) : id_(Intern(name)) {}
    KindName(const char* name) : id_(Intern(name)) {}

    std::string_view view() const { return Name(id_); }
    operator std::string_view() const { return Name(id_); }
    bool empty() const { return id_ == 0; }
    std::size_t size() const { return view().size(); }
    const char* data() const { return view().data(); }

    friend bool operator==(KindName a, KindName b) { return a.id_ == b.id_; }
    template <StringViewLike T>
        requires(!std::is_same_v<T, KindName>)
    friend bool operator==(KindName a, const T& b) {
        return a.view() == std::string_view(b);
    }
    template <StringViewLike T>
    friend std::strong_ordering operator<=>(KindName a, const T& b) {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(KindName a, std::string_view b) {
        std::string r(a.view());
        r += b;
        return r;
    }
    friend std::string operator+(std::string_view a, KindName b) {
        std::string r(a);
        r += b.view();
        return r;
    }

private:
    // The names every run knows, numbered in this order; others are numbered as
    // they are first met.
    static constexpr std::string_view kKnown[] = {
        "",     "text",      "strong",   "emphasis",   "style", "link", "strikethrough", "sub",     "sup",
        "code", "image",     "paragraph", "subtitle", "empty-line", "table", "poem",          "cite", "section",
    };
    static constexpr std::size_t kKnownCount = std::size(kKnown);

    // The number of the name, the same for equal names for the whole run ("" is 0).
    static std::uint16_t Intern(std::string_view name);
    static std::string_view Name(std::uint16_t id) { return id < kKnownCount ? kKnown[id] : Extra(id); }
    static std::string_view Extra(std::uint16_t id);

    std::uint16_t id_ = 0;
};

}  // namespace zevo::fb2

template <>
struct fmt::formatter<zevo::fb2::SparseString> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const zevo::fb2::SparseString& s, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(s.view(), ctx);
    }
};

template <>
struct fmt::formatter<zevo::fb2::KindName> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(zevo::fb2::KindName k, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(k.view(), ctx);
    }
};
