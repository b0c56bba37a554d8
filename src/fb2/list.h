// A list of model records whose elements keep their identity: each record lives in
// its own allocation, so references and pointers to it stay valid while the list
// grows, shrinks or is reordered. Copying a list shares its records (like two slices
// of one array): passes that hand a record from one owner to another rely on that.
//
// A book holds a list in almost every record, most of them empty or short: a list is
// one pointer (null while it never held anything), and its handles (fb2::Ptr, one
// pointer each) live in one block behind a small header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "fb2/ptr.h"

namespace zevo::fb2 {

template <typename T>
class List {
    using Slot = Ptr<T>;

    template <typename V, typename It>
    class Iter {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = std::remove_const_t<V>;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;

        Iter() = default;
        explicit Iter(It it) : it_(it) {}
        template <typename V2, typename It2>
            requires std::is_convertible_v<It2, It>
        Iter(const Iter<V2, It2>& o) : it_(o.base()) {}

        V& operator*() const { return **it_; }
        V* operator->() const { return it_->get(); }
        V& operator[](difference_type n) const { return *it_[n]; }
        Iter& operator++() { ++it_; return *this; }
        Iter operator++(int) { auto t = *this; ++it_; return t; }
        Iter& operator--() { --it_; return *this; }
        Iter operator--(int) { auto t = *this; --it_; return t; }
        Iter& operator+=(difference_type n) { it_ += n; return *this; }
        Iter& operator-=(difference_type n) { it_ -= n; return *this; }
        friend Iter operator+(Iter a, difference_type n) { return a += n; }
        friend Iter operator+(difference_type n, Iter a) { return a += n; }
        friend Iter operator-(Iter a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b) { return a.it_ - b.it_; }
        friend bool operator==(const Iter& a, const Iter& b) { return a.it_ == b.it_; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a.it_ <=> b.it_; }
        It base() const { return it_; }

    private:
        It it_{};
    };

    // The handles' block: the header, then cap slots of which the first size are live.
    struct Block {
        std::uint32_t size;
        std::uint32_t cap;
        Slot* slots() { return reinterpret_cast<Slot*>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(Slot) == 0);

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = Iter<T, Slot*>;
    using const_iterator = Iter<const T, const Slot*>;

    List() = default;
    List(std::initializer_list<T> items) {
        reserve(items.size());
        for (const T& v : items) push_back(v);
    }
    List(const List& o) {
        if (o.empty()) return;
        reserve(o.size());
        for (std::size_t i = 0; i < o.size(); ++i) new (b_->slots() + i) Slot(o.b_->slots()[i]);
        b_->size = o.b_->size;
    }
    List(List&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    List& operator=(const List& o) {
        if (this != &o) {
            List copy(o);
            std::swap(b_, copy.b_);
        }
        return *this;
    }
    List& operator=(List&& o) noexcept {
        if (this != &o) {
            List old(std::move(*this));
            b_ = std::exchange(o.b_, nullptr);
        }
        return *this;
    }
    ~List() {
        if (!b_) return;
        Destroy(b_->slots(), b_->slots() + b_->size);
        ::operator delete(b_);
    }

    std::size_t size() const { return b_ ? b_->size : 0; }
    bool empty() const { return size() == 0; }
    void clear() {
        if (!b_) return;
        Destroy(b_->slots(), b_->slots() + b_->size);
        b_->size = 0;
    }
    void reserve(std::size_t n) {
        if (n > capacity()) Grow(n);
    }

    T& operator[](std::size_t i) { return *b_->slots()[i]; }
    const T& operator[](std::size_t i) const { return *b_->slots()[i]; }
    T& front() { return *b_->slots()[0]; }
    const T& front() const { return *b_->slots()[0]; }
    T& back() { return *b_->slots()[b_->size - 1]; }
    const T& back() const { return *b_->slots()[b_->size - 1]; }

    iterator begin() { return iterator(data()); }
    iterator end() { return iterator(data() + size()); }
    const_iterator begin() const { return const_iterator(data()); }
    const_iterator end() const { return const_iterator(data() + size()); }

    T& push_back(T value) { return Append(MakePtr<T>(std::move(value))); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return Append(MakePtr<T>(std::forward<Args>(args)...));
    }
    // Appends a record that another owner may hold too (never null).
    T& Append(Ptr<T> record) {
        if (size() == capacity()) Grow(size() + 1);
        Slot* at = b_->slots() + b_->size;
        new (at) Slot(std::move(record));
        ++b_->size;
        return **at;
    }
    iterator insert(const_iterator pos, T value) {
        std::size_t i = static_cast<std::size_t>(pos.base() - data());
        Append(MakePtr<T>(std::move(value)));
        Slot* s = b_->slots();
        for (std::size_t j = b_->size - 1; j > i; --j) std::swap(s[j], s[j - 1]);
        return iterator(s + i);
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        Slot* s = data();
        std::size_t i = static_cast<std::size_t>(first.base() - s);
        std::size_t j = static_cast<std::size_t>(last.base() - s);
        if (i == j) return iterator(s + i);
        std::size_t n = b_->size;
        for (std::size_t k = j; k < n; ++k) s[i + (k - j)] = std::move(s[k]);
        Destroy(s + (n - (j - i)), s + n);
        b_->size = static_cast<std::uint32_t>(n - (j - i));
        return iterator(s + i);
    }

    // The shared handle of the record at i, for handing it to another owner.
    const Ptr<T>& Shared(std::size_t i) const { return b_->slots()[i]; }

private:
    std::size_t capacity() const { return b_ ? b_->cap : 0; }
    Slot* data() const { return b_ ? b_->slots() : nullptr; }

    static void Destroy(Slot* first, Slot* last) {
        for (; first != last; ++first) first->~Slot();
    }

    // Moves the handles to a block of room for at least n (doubling, as a vector does).
    void Grow(std::size_t n) {
        std::size_t cap = capacity() ? capacity() * 2 : 1;
        if (cap < n) cap = n;
        if (cap > UINT32_MAX) throw std::length_error("list too long");
        auto* nb = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(Slot)));
        nb->cap = static_cast<std::uint32_t>(cap);
        nb->size = 0;
        if (b_) {
            Slot* from = b_->slots();
            for (std::uint32_t i = 0; i < b_->size; ++i) {
                new (nb->slots() + i) Slot(std::move(from[i]));
                from[i].~Slot();
            }
            nb->size = b_->size;
            ::operator delete(b_);
        }
        b_ = nb;
    }

    Block* b_ = nullptr;
};

}  // namespace zevo::fb2
