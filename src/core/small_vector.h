// A vector that keeps up to N elements inline: shapes and strides are short,
// and allocating them on the heap would dominate the cost of small arrays.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace tvk {

// Stores a contiguous run of elements in an inline array while the capacity is N, and in a single
// heap block after that. Whatever adds elements checks the capacity first and goes through grow,
// which at least doubles it. One pointer refers to whichever storage is current, so element access
// needs no branch. Shrinking or clearing keeps the block, which is freed on growth, on destruction
// or when another vector's block is taken over.
template <class T, size_t N = 6>
class SmallVec {
    // Elements are moved as raw bytes and their destructors are never run, which only trivially
    // copyable types allow.
    static_assert(std::is_trivially_copyable_v<T>);
    T* ptr_;
    size_t size_ = 0, cap_ = N;
    T inline_[N];

    // With N = 6, a seventh push_back asks for 7 and gets 12. The old elements are copied before
    // release frees their block, and size_ is left unchanged.
    void grow(size_t want) {
        size_t cap = std::max(want, cap_ * 2);
        T* p = static_cast<T*>(::operator new(cap * sizeof(T)));
        if (size_) std::memcpy(p, ptr_, size_ * sizeof(T));
        release();
        ptr_ = p;
        cap_ = cap;
    }
    void release() {
        if (ptr_ != inline_) ::operator delete(ptr_);
        ptr_ = inline_;
        cap_ = N;
    }

public:
    using value_type = T;
    SmallVec() : ptr_(inline_) {}
    explicit SmallVec(size_t n, T v = T()) : ptr_(inline_) { assign(n, v); }
    SmallVec(std::initializer_list<T> l) : ptr_(inline_) { assign(l.begin(), l.end()); }
    // The defaulted parameter admits only dereferenceable types, so two ints such as (3, 7) reach
    // the count-and-value constructor instead.
    template <class It, class = decltype(*std::declval<It>())>
    SmallVec(It b, It e) : ptr_(inline_) { assign(b, e); }
    SmallVec(const SmallVec& o) : ptr_(inline_) { assign(o.begin(), o.end()); }
    SmallVec(SmallVec&& o) noexcept : ptr_(inline_) { *this = std::move(o); }
    ~SmallVec() { release(); }
    SmallVec& operator=(const SmallVec& o) {
        if (this != &o) assign(o.begin(), o.end());
        return *this;
    }
    SmallVec& operator=(SmallVec&& o) noexcept {
        if (this == &o) return *this;
        if (o.ptr_ != o.inline_) {
            release();
            ptr_ = o.ptr_;
            cap_ = o.cap_;
            size_ = o.size_;
            o.ptr_ = o.inline_;
            o.cap_ = N;
        } else {
            // Inline elements can't be taken over by pointer. At most N are copied, and cap_ is
            // never below N, so nothing is allocated and noexcept holds.
            size_ = 0;
            assign(o.begin(), o.end());
        }
        o.size_ = 0;
        return *this;
    }

    template <class It>
    void assign(It b, It e) {
        size_t n = size_t(e - b);
        if (n > cap_) {
            // Zeroed so that grow doesn't copy elements about to be overwritten.
            size_ = 0;
            grow(n);
        }
        std::copy(b, e, ptr_);
        size_ = n;
    }
    void assign(size_t n, T v) {
        if (n > cap_) {
            size_ = 0;
            grow(n);
        }
        std::fill(ptr_, ptr_ + n, v);
        size_ = n;
    }
    // n elements whose values the caller writes before it reads them (none are set here).
    void resize_for_overwrite(size_t n) {
        if (n > cap_) {
            size_ = 0;
            grow(n);
        }
        size_ = n;
    }
    void resize(size_t n, T v = T()) {
        if (n > cap_) grow(n);
        for (size_t i = size_; i < n; ++i) ptr_[i] = v;
        size_ = n;
    }
    // Taking v by value keeps push_back(x[0]) valid when grow frees the old block.
    void push_back(T v) {
        if (size_ == cap_) grow(size_ + 1);
        ptr_[size_++] = v;
    }
    void insert(size_t pos, T v) {
        if (size_ == cap_) grow(size_ + 1);
        std::memmove(ptr_ + pos + 1, ptr_ + pos, (size_ - pos) * sizeof(T));
        ptr_[pos] = v;
        ++size_;
    }
    // Needs pos < size_, otherwise the unsigned count wraps.
    void erase(size_t pos) {
        std::memmove(ptr_ + pos, ptr_ + pos + 1, (size_ - pos - 1) * sizeof(T));
        --size_;
    }
    void clear() { size_ = 0; }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return ptr_; }
    const T* data() const { return ptr_; }
    T& operator[](size_t i) { return ptr_[i]; }
    const T& operator[](size_t i) const { return ptr_[i]; }
    T& back() { return ptr_[size_ - 1]; }
    const T& back() const { return ptr_[size_ - 1]; }
    T* begin() { return ptr_; }
    T* end() { return ptr_ + size_; }
    const T* begin() const { return ptr_; }
    const T* end() const { return ptr_ + size_; }

    friend bool operator==(const SmallVec& a, const SmallVec& b) {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
};

}  // namespace tvk
