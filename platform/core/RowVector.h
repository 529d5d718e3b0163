#pragma once
// The row index of a dataset: its rows' handles in order, as std::vector<QByteArray>
// would hold them, but grown without copying. A result of a million rows fetched into a
// doubling vector writes every generation of the index afresh (about twice the final
// size in new pages, each one zeroed by the kernel first) and moves every row each time.
// Here a small index lives in the heap and grows with realloc; from about a megabyte
// on it gets an anonymous mapping of its own that grows with mremap, which moves the
// pages already written with their page tables: only the new tail is ever fresh.
//
// QByteArray is relocatable (Qt says so and the build checks it), so elements are moved
// as bytes: by realloc, mremap and memmove. Iterators are plain pointers, so the
// standard algorithms (sort, lower_bound, ...) and range-for work as on a vector; like
// a vector's, they are invalidated by any growth.

#include <QByteArray>

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace rpt {

class RowVector {
public:
    using value_type = QByteArray;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = QByteArray &;
    using const_reference = const QByteArray &;
    using pointer = QByteArray *;
    using const_pointer = const QByteArray *;
    using iterator = QByteArray *;
    using const_iterator = const QByteArray *;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    // From this many bytes of handles on, the index has a mapping of its own.
    static constexpr std::size_t kMappedBytes = std::size_t(1) << 20;

    RowVector() noexcept = default;
    RowVector(const RowVector &other);
    RowVector(RowVector &&other) noexcept { swap(other); }
    RowVector &operator=(const RowVector &other);
    RowVector &operator=(RowVector &&other) noexcept
    {
        RowVector gone(std::move(other));
        swap(gone);
        return *this;
    }
    ~RowVector();

    size_type size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    size_type capacity() const noexcept { return m_capacity; }
    static constexpr size_type max_size() noexcept { return size_type(PTRDIFF_MAX) / sizeof(QByteArray); }
    // Bytes the index has reserved (a mapping's whole length; its untouched tail costs
    // no memory until rows reach it).
    size_type reservedBytes() const noexcept { return m_mapBytes ? m_mapBytes : m_capacity * sizeof(QByteArray); }
    bool isMapped() const noexcept { return m_mapBytes != 0; }

    QByteArray *data() noexcept { return m_data; }
    const QByteArray *data() const noexcept { return m_data; }
    iterator begin() noexcept { return m_data; }
    iterator end() noexcept { return m_data + m_size; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }
    const_iterator cbegin() const noexcept { return m_data; }
    const_iterator cend() const noexcept { return m_data + m_size; }
    reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
    reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

    QByteArray &operator[](size_type i) noexcept { return m_data[i]; }
    const QByteArray &operator[](size_type i) const noexcept { return m_data[i]; }
    QByteArray &at(size_type i);
    const QByteArray &at(size_type i) const;
    QByteArray &front() noexcept { return m_data[0]; }
    const QByteArray &front() const noexcept { return m_data[0]; }
    QByteArray &back() noexcept { return m_data[m_size - 1]; }
    const QByteArray &back() const noexcept { return m_data[m_size - 1]; }

    void reserve(size_type n)
    {
        if (n > m_capacity)
            reallocate(n);
    }
    void shrink_to_fit();
    void clear() noexcept;
    void resize(size_type n);
    void swap(RowVector &other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_mapBytes, other.m_mapBytes);
    }

    void push_back(const QByteArray &row)
    {
        if (m_size == m_capacity)
            return appendGrowing(QByteArray(row)); // row may be one of ours
        new (m_data + m_size) QByteArray(row);
        ++m_size;
    }
    void push_back(QByteArray &&row)
    {
        if (m_size == m_capacity)
            return appendGrowing(std::move(row));
        new (m_data + m_size) QByteArray(std::move(row));
        ++m_size;
    }
    template <typename... Args>
    QByteArray &emplace_back(Args &&...args)
    {
        if (m_size == m_capacity)
            appendGrowing(QByteArray(std::forward<Args>(args)...));
        else
            new (m_data + m_size++) QByteArray(std::forward<Args>(args)...);
        return back();
    }
    void pop_back() noexcept
    {
        --m_size;
        m_data[m_size].~QByteArray();
    }

    // Taken by value: the row may be one of ours, which growing would move.
    iterator insert(const_iterator pos, QByteArray row);
    // As with a vector, [first, last) must not be rows of this index.
    template <typename It>
    iterator insert(const_iterator pos, It first, It last);
    iterator erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) noexcept;

    friend bool operator==(const RowVector &a, const RowVector &b) noexcept;
    friend bool operator!=(const RowVector &a, const RowVector &b) noexcept { return !(a == b); }
    friend void swap(RowVector &a, RowVector &b) noexcept { a.swap(b); }

private:
    void appendGrowing(QByteArray &&row);
    // Room for at least n more rows than there are, growing geometrically.
    void makeRoom(size_type more);
    // Moves the rows into storage for exactly `capacity` rows (a mapping rounds it up).
    void reallocate(size_type capacity);
    void release() noexcept;
    // Opens a gap of n rows at `at` (room must be there already).
    void openGap(size_type at, size_type n) noexcept;
    void closeGap(size_type at, size_type n) noexcept;

    QByteArray *m_data = nullptr;
    size_type m_size = 0;
    size_type m_capacity = 0;
    size_type m_mapBytes = 0; // 0: the rows are in the heap
};

template <typename It>
RowVector::iterator RowVector::insert(const_iterator pos, It first, It last)
{
    const size_type at = size_type(pos - m_data);
    const size_type n = size_type(std::distance(first, last));
    if (n == 0)
        return m_data + at;
    makeRoom(n);
    openGap(at, n);
    size_type done = 0;
    try {
        for (; first != last; ++first, ++done)
            new (m_data + at + done) QByteArray(*first);
    } catch (...) {
        // Whatever was made goes again, and the rows after the gap close up behind.
        for (size_type i = 0; i < done; ++i)
            m_data[at + i].~QByteArray();
        closeGap(at, n);
        throw;
    }
    m_size += n;
    return m_data + at;
}

} // namespace rpt
