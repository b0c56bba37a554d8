// Ptr<T>: the shared handle of a model record, one pointer wide. A record and its
// use count live in one allocation (the count behind the record), so a handle costs
// half a std::shared_ptr and a record at least eight bytes less than std::make_shared
// gives it. Copies share the record, as shared_ptr copies do; the
// count is atomic, so handles may be copied and dropped on several threads.
//
// There are no weak handles, aliasing or custom deleters: a record is made by
// MakePtr, from the model's pool, and lives while a handle holds it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "fb2/pool.h"

namespace zevo::fb2 {

template <typename T>
class Ptr;

namespace detail {

// A record with its use count, which takes the record's tail padding where it has
// four bytes of it (a record ending in a flag); a handle to a const record shares
// its node.
template <typename T>
struct PtrNode {
    template <typename... Args>
    explicit PtrNode(Args&&... args) : value(std::forward<Args>(args)...) {}

    // Records come from the model's pool (exact sizes, no header each).
    static void* operator new(std::size_t size) {
        if constexpr (alignof(PtrNode) > 8) return ::operator new(size);
        return PoolAllocate(size);
    }
    static void operator delete(void* p, std::size_t size) noexcept {
        if constexpr (alignof(PtrNode) > 8) return ::operator delete(p, size);
        PoolFree(p, size);
    }

    [[no_unique_address]] T value;
    std::atomic<std::uint32_t> refs{1};
};

}  // namespace detail

template <typename T, typename... Args>
Ptr<T> MakePtr(Args&&... args);

template <typename T>
class Ptr {
    using Node = detail::PtrNode<std::remove_const_t<T>>;

public:
    using element_type = T;

    constexpr Ptr() = default;
    constexpr Ptr(std::nullptr_t) {}
    Ptr(const Ptr& o) noexcept : n_(o.n_) {
        if (n_) n_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Ptr(Ptr&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    // A handle to the same record, read-only.
    template <typename U>
        requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>)
    Ptr(const Ptr<U>& o) noexcept : Ptr(o.n_) {}
    template <typename U>
        requires(std::is_same_v<const U, T> && !std::is_same_v<U, T>)
    Ptr(Ptr<U>&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
    ~Ptr() { Release(n_); }

    Ptr& operator=(const Ptr& o) noexcept {
        if (o.n_) o.n_->refs.fetch_add(1, std::memory_order_relaxed);
        Release(std::exchange(n_, o.n_));
        return *this;
    }
    Ptr& operator=(Ptr&& o) noexcept {
        if (this != &o) Release(std::exchange(n_, std::exchange(o.n_, nullptr)));
        return *this;
    }
    Ptr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return n_ ? &n_->value : nullptr; }
    T& operator*() const noexcept { return n_->value; }
    T* operator->() const noexcept { return &n_->value; }
    explicit operator bool() const noexcept { return n_ != nullptr; }
    void reset() noexcept { Release(std::exchange(n_, nullptr)); }
    long use_count() const noexcept { return n_ ? static_cast<long>(n_->refs.load(std::memory_order_relaxed)) : 0; }

    friend bool operator==(const Ptr& a, const Ptr& b) noexcept { return a.n_ == b.n_; }
    friend bool operator==(const Ptr& a, std::nullptr_t) noexcept { return a.n_ == nullptr; }

private:
    template <typename U, typename... Args>
    friend Ptr<U> MakePtr(Args&&... args);
    template <typename U>
    friend class Ptr;

    explicit Ptr(Node* n) noexcept : n_(n) {
        if (n_) n_->refs.fetch_add(1, std::memory_order_relaxed);
    }

    static void Release(Node* n) noexcept {
        if (n && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete n;
    }

    Node* n_ = nullptr;
};

// A new record built from args, held by the one handle returned.
template <typename T, typename... Args>
Ptr<T> MakePtr(Args&&... args) {
    Ptr<T> p;
    p.n_ = new detail::PtrNode<std::remove_const_t<T>>(std::forward<Args>(args)...);
    return p;
}

}  // namespace zevo::fb2
