// Small member types for the storyline entries, of which a storyline of a whole notes
// body holds hundreds of thousands, so that each entry stays a small record:
// - SharedText: an immutable text shared by every copy (a style name, a style spec, a
//   chunk name, mostly the same few texts over a storyline), one pointer wide; a
//   builder interns them, so equal texts share one allocation. It reads like a const
//   std::string.
// - OptionalDouble: an optional double in eight bytes (a quiet NaN with a payload of
//   its own stands for "absent"), converting to and from std::optional<double>; every
//   double, NaNs too, is kept bit for bit.
// - Sparse<T>: an optional T that most entries lack (a ready-made entry, a wrapper's
//   cascade position), one pointer wide; copies are deep.
// - SparseVector<T>: a vector that is mostly empty (child entries, style events), one
//   pointer wide; it reads like a const std::vector<T>.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zevo::convert::kfx::story {

template <typename T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

class SharedText {
public:
    SharedText() = default;
    SharedText(const SharedText& o) noexcept : r_(o.r_) { Ref(); }
    SharedText(SharedText&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    SharedText(std::string&& s) : r_(Make(std::move(s))) {}
    SharedText(const std::string& s) : r_(Make(std::string(s))) {}
    SharedText(std::string_view s) : r_(Make(std::string(s))) {}
    SharedText(const char* s) : r_(Make(std::string(s))) {}
    ~SharedText() { Unref(); }

    SharedText& operator=(const SharedText& o) noexcept {
        SharedText(o).swap(*this);
        return *this;
    }
    SharedText& operator=(SharedText&& o) noexcept {
        SharedText(std::move(o)).swap(*this);
        return *this;
    }
    SharedText& operator=(std::string&& s) { return *this = SharedText(std::move(s)); }
    SharedText& operator=(const std::string& s) { return *this = SharedText(s); }
    SharedText& operator=(std::string_view s) { return *this = SharedText(s); }
    SharedText& operator=(const char* s) { return *this = SharedText(s); }

    void swap(SharedText& o) noexcept { std::swap(r_, o.r_); }

    // The text; a shared empty string when there is none.
    const std::string& str() const { return r_ != nullptr ? r_->text : Empty(); }
    std::string_view view() const { return str(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }

    bool empty() const { return r_ == nullptr; }
    std::size_t size() const { return str().size(); }
    const char* data() const { return str().data(); }
    const char* c_str() const { return str().c_str(); }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    std::size_t find(std::string_view s, std::size_t pos = 0) const { return view().find(s, pos); }
    bool starts_with(std::string_view s) const { return view().starts_with(s); }
    void clear() { SharedText().swap(*this); }
    // The same allocation (so surely the same text).
    bool SameAs(const SharedText& o) const { return r_ == o.r_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.r_ == b.r_ || a.str() == b.str(); }
    template <TextLike T>
        requires(!std::is_same_v<T, SharedText>)
    friend bool operator==(const SharedText& a, const T& b) {
        return a.view() == std::string_view(b);
    }
    template <TextLike T>
    friend std::strong_ordering operator<=>(const SharedText& a, const T& b) {
        return a.view() <=> std::string_view(b);
    }
    friend std::string operator+(const SharedText& a, std::string_view b) {
        std::string r(a.str());
        r += b;
        return r;
    }
    friend std::string operator+(std::string_view a, const SharedText& b) {
        std::string r(a);
        r += b.str();
        return r;
    }
    friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.str(); }

private:
    struct Rep {
        std::atomic<std::uint32_t> refs{1};
        std::string text;
    };
    static Rep* Make(std::string&& s) { return s.empty() ? nullptr : new Rep{{1}, std::move(s)}; }
    void Ref() const {
        if (r_ != nullptr) r_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void Unref() {
        if (r_ != nullptr && r_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r_;
    }
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }

    Rep* r_ = nullptr;  // null when empty
};

class OptionalDouble {
public:
    OptionalDouble() = default;
    OptionalDouble(std::nullopt_t) {}
    OptionalDouble(double v) : bits_(std::bit_cast<std::uint64_t>(v)) {}
    OptionalDouble(const std::optional<double>& v) : bits_(v ? std::bit_cast<std::uint64_t>(*v) : kAbsent) {}

    OptionalDouble& operator=(std::nullopt_t) {
        reset();
        return *this;
    }

    bool has_value() const { return bits_ != kAbsent; }
    explicit operator bool() const { return has_value(); }
    double operator*() const { return std::bit_cast<double>(bits_); }
    double value_or(double v) const { return has_value() ? **this : v; }
    void reset() { bits_ = kAbsent; }
    operator std::optional<double>() const {
        return has_value() ? std::optional<double>(**this) : std::optional<double>();
    }

    friend bool operator==(const OptionalDouble& a, const OptionalDouble& b) {
        if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
        return *a == *b;
    }

private:
    // A quiet NaN with a payload no arithmetic makes.
    static constexpr std::uint64_t kAbsent = 0x7FF8'0000'0AB5'E17DULL;
    std::uint64_t bits_ = kAbsent;
};

template <typename T>
class Sparse {
public:
    Sparse() = default;
    Sparse(const Sparse& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
    Sparse(Sparse&&) noexcept = default;
    Sparse(T&& v) : p_(std::make_unique<T>(std::move(v))) {}
    Sparse(const T& v) : p_(std::make_unique<T>(v)) {}
    Sparse& operator=(const Sparse& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
        return *this;
    }
    Sparse& operator=(Sparse&&) noexcept = default;
    Sparse& operator=(T&& v) {
        if (p_)
            *p_ = std::move(v);
        else
            p_ = std::make_unique<T>(std::move(v));
        return *this;
    }
    Sparse& operator=(const T& v) { return *this = T(v); }
    Sparse& operator=(std::nullopt_t) {
        reset();
        return *this;
    }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T& value() { return *p_; }
    const T& value() const { return *p_; }
    void reset() { p_.reset(); }

private:
    std::unique_ptr<T> p_;
};

template <typename T>
class SparseVector {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    SparseVector() = default;
    SparseVector(const SparseVector& o) : v_(o.v_ ? std::make_unique<std::vector<T>>(*o.v_) : nullptr) {}
    SparseVector(SparseVector&&) noexcept = default;
    SparseVector(std::vector<T>&& v) { Set(std::move(v)); }
    SparseVector(const std::vector<T>& v) { Set(std::vector<T>(v)); }
    SparseVector& operator=(const SparseVector& o) {
        if (this != &o) v_ = o.v_ ? std::make_unique<std::vector<T>>(*o.v_) : nullptr;
        return *this;
    }
    SparseVector& operator=(SparseVector&&) noexcept = default;
    SparseVector& operator=(std::vector<T>&& v) {
        Set(std::move(v));
        return *this;
    }
    SparseVector& operator=(const std::vector<T>& v) {
        Set(std::vector<T>(v));
        return *this;
    }

    // The elements; a shared empty vector when there are none.
    const std::vector<T>& vec() const { return v_ ? *v_ : Empty(); }
    operator const std::vector<T>&() const { return vec(); }
    // The elements to change, made when there are none.
    std::vector<T>& mut() {
        if (!v_) v_ = std::make_unique<std::vector<T>>();
        return *v_;
    }

    bool empty() const { return !v_ || v_->empty(); }
    std::size_t size() const { return v_ ? v_->size() : 0; }
    T* begin() { return v_ ? v_->data() : nullptr; }
    T* end() { return v_ ? v_->data() + v_->size() : nullptr; }
    const T* begin() const { return v_ ? v_->data() : nullptr; }
    const T* end() const { return v_ ? v_->data() + v_->size() : nullptr; }
    T& operator[](std::size_t i) { return (*v_)[i]; }
    const T& operator[](std::size_t i) const { return (*v_)[i]; }
    const T& at(std::size_t i) const {
        if (i >= size()) throw std::out_of_range("SparseVector::at");
        return (*v_)[i];
    }
    T& front() { return v_->front(); }
    const T& front() const { return v_->front(); }
    T& back() { return v_->back(); }
    const T& back() const { return v_->back(); }
    void push_back(T v) { mut().push_back(std::move(v)); }
    void clear() { v_.reset(); }

    friend bool operator==(const SparseVector& a, const SparseVector& b) { return a.vec() == b.vec(); }
    friend bool operator==(const SparseVector& a, const std::vector<T>& b) { return a.vec() == b; }

private:
    void Set(std::vector<T>&& v) {
        if (v.empty())
            v_.reset();
        else if (v_)
            *v_ = std::move(v);
        else
            v_ = std::make_unique<std::vector<T>>(std::move(v));
    }
    static const std::vector<T>& Empty() {
        static const std::vector<T> empty;
        return empty;
    }

    std::unique_ptr<std::vector<T>> v_;  // null when empty
};

}  // namespace zevo::convert::kfx::story
