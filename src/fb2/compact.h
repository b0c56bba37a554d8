// Small value types for members that the model keeps in every one of a book's many
// records (paragraphs, inline segments, blocks), so that a book dense in them stays
// small in memory:
// - SparseString: a text that is mostly empty (a language, a style, a link target),
//   one pointer wide; it reads like a const std::string.
// - CompactString: a text kept by many records (an inline segment's text, a short
//   attribute), one word wide: up to seven bytes stay in the word itself, longer texts
//   take one allocation holding their length and bytes; it reads like a
//   std::string_view. A text that very many records repeat (a class list, a style
//   name) may be made Shared: the word then points at one copy kept for the whole
//   run, and copies of it copy the word.
// - KindName: the kind of a record, a text out of a small set (mostly the k...
//   constants of the model), two bytes wide; it reads like a std::string_view.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "fb2/pool.h"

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

class CompactString {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    constexpr CompactString() = default;
    CompactString(const CompactString& o) : w_(o.Owned() ? Make(o.view()) : o.w_) {}
    CompactString(CompactString&& o) noexcept : w_(std::exchange(o.w_, 0)) {}
    CompactString(std::string_view s) { Set(s); }
    CompactString(const std::string& s) { Set(std::string_view(s)); }
    CompactString(const char* s) { Set(std::string_view(s)); }
    ~CompactString() { Free(); }

    CompactString& operator=(const CompactString& o) {
        if (this == &o) return *this;
        if (o.Owned()) {
            Assign(o.view());
        } else {
            Free();
            w_ = o.w_;
        }
        return *this;
    }
    CompactString& operator=(CompactString&& o) noexcept {
        if (this != &o) {
            Free();
            w_ = std::exchange(o.w_, 0);
        }
        return *this;
    }
    CompactString& operator=(std::string_view s) {
        Assign(s);
        return *this;
    }
    CompactString& operator=(const std::string& s) {
        Assign(std::string_view(s));
        return *this;
    }
    CompactString& operator=(const char* s) {
        Assign(std::string_view(s));
        return *this;
    }

    // The text as one copy shared by every equal text made so; texts of up to seven
    // bytes stay in the word. The copies live as long as the program: only a bounded
    // number of bytes is shared, past which each text gets its own allocation again.
    static CompactString Shared(std::string_view s);
    bool shared() const { return (w_ & kInline) == 0 && (w_ & kShared) != 0; }

    std::string_view view() const {
        if (w_ & kInline) return {reinterpret_cast<const char*>(&w_) + 1, (w_ & 0xFF) >> 1};
        if (w_ == 0) return {};
        const Heap* h = heap();
        return {h->bytes(), h->size};
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }

    bool empty() const { return w_ == 0; }
    std::size_t size() const { return view().size(); }
    std::size_t length() const { return size(); }
    // The bytes, not terminated.
    const char* data() const { return view().data(); }
    const char* begin() const { return data(); }
    const char* end() const {
        std::string_view v = view();
        return v.data() + v.size();
    }
    char operator[](std::size_t i) const { return view()[i]; }
    char front() const { return view().front(); }
    char back() const { return view().back(); }
    std::string substr(std::size_t pos, std::size_t n = npos) const { return std::string(view().substr(pos, n)); }
    std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
    std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
    std::size_t rfind(std::string_view s, std::size_t pos = npos) const { return view().rfind(s, pos); }
    std::size_t rfind(char c, std::size_t pos = npos) const { return view().rfind(c, pos); }
    std::size_t find_first_of(std::string_view s, std::size_t pos = 0) const { return view().find_first_of(s, pos); }
    std::size_t find_first_not_of(std::string_view s, std::size_t pos = 0) const {
        return view().find_first_not_of(s, pos);
    }
    std::size_t find_last_of(std::string_view s, std::size_t pos = npos) const { return view().find_last_of(s, pos); }
    std::size_t find_last_not_of(std::string_view s, std::size_t pos = npos) const {
        return view().find_last_not_of(s, pos);
    }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    bool starts_with(char c) const { return view().starts_with(c); }
    bool ends_with(std::string_view s) const { return view().ends_with(s); }
    bool ends_with(char c) const { return view().ends_with(c); }

    void clear() {
        Free();
        w_ = 0;
    }
    // As std::string::erase: drops n bytes from pos (to the end by default).
    CompactString& erase(std::size_t pos = 0, std::size_t n = npos) {
        std::string_view v = view();
        if (pos > v.size()) throw std::out_of_range("CompactString::erase");
        n = std::min(n, v.size() - pos);
        if (n == 0) return *this;
        std::string rest(v.substr(0, pos));
        rest.append(v.substr(pos + n));
        Assign(rest);
        return *this;
    }
    CompactString& append(std::string_view s) {
        if (s.empty()) return *this;
        std::string joined(view());
        joined.append(s);
        Assign(joined);
        return *this;
    }
    CompactString& operator+=(std::string_view s) { return append(s); }
    void push_back(char c) { append(std::string_view(&c, 1)); }

    template <StringViewLike T>
    friend bool operator==(const CompactString& a, const T& b) {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const CompactString& a, const CompactString& b) { return a.view() == b.view(); }
    template <StringViewLike T>
    friend std::strong_ordering operator<=>(const CompactString& a, const T& b) {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(const CompactString& a, std::string_view b) {
        std::string r(a.view());
        r += b;
        return r;
    }
    friend std::string operator+(std::string_view a, const CompactString& b) {
        std::string r(a);
        r += b.view();
        return r;
    }

private:
    static_assert(std::endian::native == std::endian::little, "the inline bytes follow the word's low byte");
    static_assert(sizeof(std::uintptr_t) == 8);

    // The word: zero when empty; a text of up to seven bytes in the word itself (its
    // low byte holds the length shifted left by one, with the lowest bit set; the bytes
    // follow it); otherwise the address of the text's allocation, with the second bit
    // set when that is a shared copy this word does not own.
    static constexpr std::uintptr_t kInline = 1;
    static constexpr std::uintptr_t kShared = 2;
    static constexpr std::size_t kInlineMax = sizeof(std::uintptr_t) - 1;

    struct Heap {
        std::uint32_t size;
        const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
        char* bytes() { return reinterpret_cast<char*>(this + 1); }
    };

    const Heap* heap() const { return reinterpret_cast<const Heap*>(w_ & ~kShared); }
    // Whether the word holds an allocation of its own; any other word is copied as it is.
    bool Owned() const { return w_ != 0 && (w_ & (kInline | kShared)) == 0; }
    void Free() {
        if (Owned()) {
            auto* h = reinterpret_cast<Heap*>(w_);
            detail::PoolFree(h, sizeof(Heap) + h->size);
        }
    }
    // Makes the word for s, leaving the old one alone (s may be a view of it).
    static std::uintptr_t Make(std::string_view s) {
        if (s.empty()) return 0;
        if (s.size() <= kInlineMax) {
            unsigned char b[sizeof(std::uintptr_t)] = {};
            b[0] = static_cast<unsigned char>((s.size() << 1) | kInline);
            std::memcpy(b + 1, s.data(), s.size());
            std::uintptr_t w;
            std::memcpy(&w, b, sizeof w);
            return w;
        }
        if (s.size() > UINT32_MAX) throw std::length_error("text too long");
        // From the record pool: a text of a few words takes its size rounded up to 8
        // bytes there, where malloc would add a header and round it up to 16.
        auto* h = static_cast<Heap*>(detail::PoolAllocate(sizeof(Heap) + s.size()));
        h->size = static_cast<std::uint32_t>(s.size());
        std::memcpy(h->bytes(), s.data(), s.size());
        return reinterpret_cast<std::uintptr_t>(h);
    }
    void Set(std::string_view s) { w_ = Make(s); }
    void Assign(std::string_view s) {
        std::uintptr_t w = Make(s);
        Free();
        w_ = w;
    }

    std::uintptr_t w_ = 0;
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
struct fmt::formatter<zevo::fb2::CompactString> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const zevo::fb2::CompactString& s, Ctx& ctx) const {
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
