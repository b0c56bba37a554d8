// A list of model records whose elements keep their identity: each record lives in
// its own allocation, so references and pointers to it stay valid while the list
// grows, shrinks or is reordered. Copying a list shares its records (like two slices
// of one array): passes that hand a record from one owner to another rely on that.
//
// A book holds a list in almost every record, most of them empty or short: a list is
// one word (zero while it never held anything), its one record's handle while it holds
// a single one, and otherwise its handles (fb2::Ptr, one pointer each) live in one
// block behind a small header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    static_assert(sizeof(Slot) == sizeof(std::uintptr_t) && alignof(Slot) == alignof(std::uintptr_t));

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
        const std::size_t n = o.size();
        if (n == 0) return;
        if (n == 1) {
            new (word_) Slot(o.data()[0]);
            return;
        }
        Grow(n);
        Block* b = block();
        for (std::size_t i = 0; i < n; ++i) new (b->slots() + i) Slot(o.data()[i]);
        b->size = static_cast<std::uint32_t>(n);
    }
    List(List&& o) noexcept { Take(o); }
    List& operator=(const List& o) {
        if (this != &o) {
            List copy(o);
            Swap(copy);
        }
        return *this;
    }
    List& operator=(List&& o) noexcept {
        if (this != &o) {
            List old(std::move(*this));
            Take(o);
        }
        return *this;
    }
    ~List() { Free(); }

    std::size_t size() const {
        std::uintptr_t w = bits();
        if (w == 0) return 0;
        return (w & kBlockTag) ? block()->size : 1;
    }
    bool empty() const { return bits() == 0 || ((bits() & kBlockTag) && block()->size == 0); }
    void clear() {
        std::uintptr_t w = bits();
        if (w == 0) return;
        if (w & kBlockTag) {
            Destroy(block()->slots(), block()->slots() + block()->size);
            block()->size = 0;
        } else {
            single()->~Slot();
            SetBits(0);
        }
    }
    void reserve(std::size_t n) {
        if (n > 1 && n > capacity()) Grow(n);
    }

    T& operator[](std::size_t i) { return *data()[i]; }
    const T& operator[](std::size_t i) const { return *data()[i]; }
    T& front() { return *data()[0]; }
    const T& front() const { return *data()[0]; }
    T& back() { return *data()[size() - 1]; }
    const T& back() const { return *data()[size() - 1]; }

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
        if (bits() == 0) return **new (word_) Slot(std::move(record));
        const std::size_t n = size();
        if (n == capacity()) Grow(n + 1);
        Block* b = block();
        Slot* at = b->slots() + b->size;
        new (at) Slot(std::move(record));
        ++b->size;
        return **at;
    }
    iterator insert(const_iterator pos, T value) {
        std::size_t i = static_cast<std::size_t>(pos.base() - data());
        Append(MakePtr<T>(std::move(value)));
        Slot* s = data();
        for (std::size_t j = size() - 1; j > i; --j) std::swap(s[j], s[j - 1]);
        return iterator(s + i);
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        Slot* s = data();
        std::size_t i = static_cast<std::size_t>(first.base() - s);
        std::size_t j = static_cast<std::size_t>(last.base() - s);
        if (i == j) return iterator(s + i);
        if (!(bits() & kBlockTag)) {  // the one record goes
            clear();
            return end();
        }
        Block* b = block();
        std::size_t n = b->size;
        for (std::size_t k = j; k < n; ++k) s[i + (k - j)] = std::move(s[k]);
        Destroy(s + (n - (j - i)), s + n);
        b->size = static_cast<std::uint32_t>(n - (j - i));
        return iterator(s + i);
    }

    // The shared handle of the record at i, for handing it to another owner.
    const Ptr<T>& Shared(std::size_t i) const { return data()[i]; }
    // Puts record in place of the one at i, which goes unless it is held elsewhere.
    void Replace(std::size_t i, Ptr<T> record) { data()[i] = std::move(record); }

private:
    // The list's one word: zero while empty; the handle itself while the list holds
    // one record and never needed room for more (most lists of a book: a paragraph of
    // one text, a title of one line), so that such a list allocates nothing of its
    // own; otherwise the block's address with its lowest bit set.
    static constexpr std::uintptr_t kBlockTag = 1;

    std::uintptr_t bits() const {
        std::uintptr_t w;
        std::memcpy(&w, word_, sizeof w);
        return w;
    }
    void SetBits(std::uintptr_t w) { std::memcpy(word_, &w, sizeof w); }
    Block* block() const { return reinterpret_cast<Block*>(bits() & ~kBlockTag); }
    Slot* single() const { return std::launder(reinterpret_cast<Slot*>(const_cast<unsigned char*>(word_))); }

    std::size_t capacity() const {
        std::uintptr_t w = bits();
        if (w == 0) return 0;
        return (w & kBlockTag) ? block()->cap : 1;
    }
    Slot* data() const {
        std::uintptr_t w = bits();
        if (w == 0) return nullptr;
        return (w & kBlockTag) ? block()->slots() : single();
    }

    static void Destroy(Slot* first, Slot* last) {
        for (; first != last; ++first) first->~Slot();
    }

    // Releases what the list holds and leaves it empty.
    void Free() {
        std::uintptr_t w = bits();
        if (w == 0) return;
        if (w & kBlockTag) {
            Block* b = block();
            Destroy(b->slots(), b->slots() + b->size);
            ::operator delete(b);
        } else {
            single()->~Slot();
        }
        SetBits(0);
    }
    // Takes o's contents (this list being empty); a handle is a pointer, moved as one.
    void Take(List& o) noexcept {
        std::memcpy(word_, o.word_, sizeof word_);
        o.SetBits(0);
    }
    void Swap(List& o) noexcept {
        unsigned char t[sizeof word_];
        std::memcpy(t, word_, sizeof t);
        std::memcpy(word_, o.word_, sizeof t);
        std::memcpy(o.word_, t, sizeof t);
    }

    // Moves the handles to a block of room for at least n (doubling, as a vector does).
    void Grow(std::size_t n) {
        std::size_t cap = capacity() ? capacity() * 2 : 1;
        if (cap < n) cap = n;
        if (cap > UINT32_MAX) throw std::length_error("list too long");
        auto* nb = static_cast<Block*>(::operator new(sizeof(Block) + cap * sizeof(Slot)));
        nb->cap = static_cast<std::uint32_t>(cap);
        nb->size = 0;
        const std::size_t have = size();
        Slot* from = data();
        for (std::size_t i = 0; i < have; ++i) {
            new (nb->slots() + i) Slot(std::move(from[i]));
            from[i].~Slot();
        }
        nb->size = static_cast<std::uint32_t>(have);
        if (bits() & kBlockTag) ::operator delete(block());
        SetBits(reinterpret_cast<std::uintptr_t>(nb) | kBlockTag);
    }

    alignas(Slot) unsigned char word_[sizeof(Slot)] = {};
};

}  // namespace zevo::fb2
