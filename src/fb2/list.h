// A list of model records whose elements keep their identity: each record lives in
// its own allocation, so references and pointers to it stay valid while the list
// grows, shrinks or is reordered. Copying a list shares its records (like two slices
// of one array): passes that hand a record from one owner to another rely on that.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace zevo::fb2 {

template <typename T>
class List {
    using Store = std::vector<std::shared_ptr<T>>;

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

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = Iter<T, typename Store::iterator>;
    using const_iterator = Iter<const T, typename Store::const_iterator>;

    List() = default;
    List(std::initializer_list<T> items) {
        for (const T& v : items) push_back(v);
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(std::size_t n) { items_.reserve(n); }

    T& operator[](std::size_t i) { return *items_[i]; }
    const T& operator[](std::size_t i) const { return *items_[i]; }
    T& front() { return *items_.front(); }
    const T& front() const { return *items_.front(); }
    T& back() { return *items_.back(); }
    const T& back() const { return *items_.back(); }

    iterator begin() { return iterator(items_.begin()); }
    iterator end() { return iterator(items_.end()); }
    const_iterator begin() const { return const_iterator(items_.begin()); }
    const_iterator end() const { return const_iterator(items_.end()); }

    T& push_back(T value) { return Append(std::make_shared<T>(std::move(value))); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return Append(std::make_shared<T>(std::forward<Args>(args)...));
    }
    // Appends a record that another owner may hold too (never null).
    T& Append(std::shared_ptr<T> record) {
        items_.push_back(std::move(record));
        return *items_.back();
    }
    iterator insert(const_iterator pos, T value) {
        return iterator(items_.insert(pos.base(), std::make_shared<T>(std::move(value))));
    }
    iterator erase(const_iterator pos) { return iterator(items_.erase(pos.base())); }
    iterator erase(const_iterator first, const_iterator last) {
        return iterator(items_.erase(first.base(), last.base()));
    }

    // The shared handle of the record at i, for handing it to another owner.
    const std::shared_ptr<T>& Shared(std::size_t i) const { return items_[i]; }

private:
    Store items_;
};

}  // namespace zevo::fb2
