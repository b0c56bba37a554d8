// TextList: a list of texts kept one after another in one text, with the end of each:
// four bytes a text beside its bytes, for lists of hundreds of thousands of short names
// (a std::string takes 32 bytes however short its text). Texts are only added at the
// end; the list reads as a random-access range of string_views, each valid until the
// next addition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zevo::common {

class TextList {
public:
    // Holds the list's address and a position, not a pointer to bytes, so it still works after
    // push_back has moved the storage. The list object itself must stay at its address.
    // Dereferencing makes a string_view by value, hence the void pointer type.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        const_iterator() = default;
        const_iterator(const TextList* list, std::size_t i) : list_(list), i_(i) {}

        std::string_view operator*() const { return (*list_)[i_]; }
        // The sum is taken in signed arithmetic so that a negative n reaches earlier texts.
        std::string_view operator[](difference_type n) const { return (*list_)[std::size_t(difference_type(i_) + n)]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++i_;
            return old;
        }
        const_iterator& operator--() {
            --i_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator old = *this;
            --i_;
            return old;
        }
        const_iterator& operator+=(difference_type n) {
            i_ = std::size_t(difference_type(i_) + n);
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return difference_type(a.i_) - difference_type(b.i_);
        }
        // Comparisons and differences look at positions alone, so both iterators must belong to
        // the same list.
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

    private:
        const TextList* list_ = nullptr;
        std::size_t i_ = 0;
    };
    using value_type = std::string_view;
    using iterator = const_iterator;

    TextList() = default;
    TextList(std::initializer_list<std::string_view> texts) {
        for (auto t : texts) push_back(t);
    }

    // Room for texts texts of bytes bytes in all.
    void reserve(std::size_t texts, std::size_t bytes) {
        // Neither number is a limit; push_back grows both stores past them when needed.
        ends_.reserve(texts);
        text_.reserve(bytes);
    }
    void push_back(std::string_view t) {
        // Ends are stored in 32 bits, so the bytes of all texts together may not exceed
        // UINT32_MAX. The check comes before the append, so a text that is too long leaves the
        // list unchanged.
        if (text_.size() + t.size() > UINT32_MAX) throw std::length_error("TextList: too many bytes");
        text_.append(t);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    void emplace_back(std::string_view t) { push_back(t); }
    void clear() {
        // Swapping with empty temporaries gives the memory back, where clear() on the members
        // would normally keep their capacity.
        std::string().swap(text_);
        std::vector<std::uint32_t>().swap(ends_);
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        // A text starts where the one before it ends, and the first starts at 0. The index is not
        // checked here: i must be below size(), which at() verifies.
        const std::uint32_t from = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(from, ends_[i] - from);
    }
    std::string_view at(std::size_t i) const {
        if (i >= size()) throw std::out_of_range("TextList::at");
        return (*this)[i];
    }
    // The list must not be empty, since size() - 1 would wrap around.
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // The ends must match as well as the bytes: {"ab", "c"} and {"a", "bc"} both hold "abc", but
    // their ends are 2, 3 and 1, 3.
    friend bool operator==(const TextList& a, const TextList& b) { return a.ends_ == b.ends_ && a.text_ == b.text_; }

private:
    std::string text_;
    // The offset just past each text in text_; the values never decrease, and the last equals
    // text_.size(). The texts "ab", "" and "c" give "abc" with the ends 2, 2, 3, so an empty text
    // costs only its end.
    std::vector<std::uint32_t> ends_;
};

}  // namespace zevo::common
