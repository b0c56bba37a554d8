#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace zevo::common {

// An array one pointer wide, for records a book holds by the hundred thousand, most
// with a handful of elements: one block of the heap with the count and the room ahead
// of the elements, none while empty. The room grows a step at a time while small
// (elements are mostly added one by one) and by half beyond; reserve and shrink_to_fit
// make it exact. Copies are deep.
template <typename T>
class PackedArray {
public:
    PackedArray() noexcept = default;
    PackedArray(const PackedArray& o) {
        if (o.size() == 0) return;
        Allocate(o.size());
        try {
            for (const T& e : o) {
                ::new (static_cast<void*>(data() + h_->size)) T(e);
                ++h_->size;
            }
        } catch (...) {
            Free();  // no destructor runs for a copy that is not made
            throw;
        }
    }
    PackedArray(PackedArray&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    PackedArray& operator=(const PackedArray& o) {
        if (this != &o) {
            PackedArray copy(o);
            std::swap(h_, copy.h_);
        }
        return *this;
    }
    PackedArray& operator=(PackedArray&& o) noexcept {
        if (this != &o) {
            Free();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~PackedArray() { Free(); }

    std::size_t size() const { return h_ ? h_->size : 0; }
    std::size_t capacity() const { return h_ ? h_->cap : 0; }
    bool empty() const { return size() == 0; }
    T* data() { return h_ ? reinterpret_cast<T*>(h_ + 1) : nullptr; }
    const T* data() const { return h_ ? reinterpret_cast<const T*>(h_ + 1) : nullptr; }
    T* begin() { return data(); }
    T* end() { return data() + size(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    T& back() { return data()[size() - 1]; }
    const T& back() const { return data()[size() - 1]; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }

    void reserve(std::size_t n) {
        if (n > capacity()) Reallocate(n);
    }
    void shrink_to_fit() {
        if (capacity() == size()) return;
        if (size() == 0) Free();
        else Reallocate(size());
    }
    void clear() noexcept { Free(); }

    template <typename... A>
    T& emplace_back(A&&... args) {
        if (size() == capacity()) {
            // The arguments may lie in this very block: made before it moves.
            T made(std::forward<A>(args)...);
            Reallocate(Grown());
            return *::new (static_cast<void*>(data() + h_->size++)) T(std::move(made));
        }
        return *::new (static_cast<void*>(data() + h_->size++)) T(std::forward<A>(args)...);
    }

    // Puts v before the element at index i (i <= size()).
    void insert(std::size_t i, T v) {
        if (size() == capacity()) Reallocate(Grown());
        T* d = data();
        const std::size_t n = h_->size;
        if (i == n) {
            ::new (static_cast<void*>(d + n)) T(std::move(v));
        } else {
            ::new (static_cast<void*>(d + n)) T(std::move(d[n - 1]));
            for (std::size_t k = n - 1; k > i; --k) d[k] = std::move(d[k - 1]);
            d[i] = std::move(v);
        }
        ++h_->size;
    }

    void erase(std::size_t i) {
        T* d = data();
        const std::size_t n = h_->size;
        for (std::size_t k = i; k + 1 < n; ++k) d[k] = std::move(d[k + 1]);
        d[n - 1].~T();
        --h_->size;
    }

    bool operator==(const PackedArray& o) const {
        if (size() != o.size()) return false;
        for (std::size_t i = 0; i < size(); ++i)
            if (!(data()[i] == o.data()[i])) return false;
        return true;
    }

private:
    struct Header {
        std::uint32_t size;
        std::uint32_t cap;
    };
    std::size_t Grown() const {
        const std::size_t c = capacity();
        return c < 8 ? c + 1 : c + c / 2;
    }
    static Header* Block(std::size_t cap) {
        static_assert(sizeof(Header) % alignof(T) == 0);
        if (cap > UINT32_MAX) throw std::length_error("packed array too long");
        auto* h = static_cast<Header*>(::operator new(sizeof(Header) + cap * sizeof(T)));
        h->size = 0;
        h->cap = std::uint32_t(cap);
        return h;
    }
    void Allocate(std::size_t cap) { h_ = Block(cap); }
    void Reallocate(std::size_t cap) {
        Header* to = Block(cap);
        if (h_ != nullptr) {
            T* from = data();
            T* dst = reinterpret_cast<T*>(to + 1);
            for (std::uint32_t i = 0; i < h_->size; ++i) {
                ::new (static_cast<void*>(dst + i)) T(std::move(from[i]));
                from[i].~T();
            }
            to->size = h_->size;
            ::operator delete(h_);
        }
        h_ = to;
    }
    void Free() noexcept {
        if (h_ == nullptr) return;
        T* d = data();
        for (std::uint32_t i = 0; i < h_->size; ++i) d[i].~T();
        ::operator delete(h_);
        h_ = nullptr;
    }

    Header* h_ = nullptr;
};


}  // namespace zevo::common
