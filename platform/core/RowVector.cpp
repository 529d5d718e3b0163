/*
 * Stores the row handles in one of two kinds of storage, chosen by m_mapBytes: a malloc block
 * while the handles take less than kMappedBytes, and above that an anonymous mapping aligned to a
 * huge page. Every growth goes through makeRoom, which picks a geometric capacity and hands it to
 * reallocate; reallocate decides whether to use realloc, mremap or a move between the two kinds.
 * insert and erase shift the rows behind the position with raw memmove through openGap and
 * closeGap. release frees the storage through whichever allocator owns it.
 */
#include "platform/core/RowVector.h"

#include "platform/core/MemoryAdvice.h"

#include <QTypeInfo>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <sys/mman.h>

namespace rpt {

static_assert(QTypeInfo<QByteArray>::isRelocatable, "rows are moved as bytes");

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// A new index starts with room for this many rows, so that a catalogue's few rows cost
// one allocation.
constexpr std::size_t kFirstCapacity = 8;

std::size_t roundUp(std::size_t n, std::size_t unit)
{
    // Rounds n up to a multiple of unit, e.g. roundUp(3 MiB, 2 MiB) = 4 MiB.
    return (n + unit - 1) / unit * unit;
}

// A fresh mapping starts on a huge page boundary (the kernel only places one there for
// some sizes), so that its first pages can already be huge ones.
void *mapAligned(std::size_t len)
{
    // Over-maps by one huge page so that an aligned start with len bytes after it always fits,
    // then trims both ends: a start 1 MiB past a boundary loses 1 MiB at the head and 1 MiB at the
    // tail.
    void *p = ::mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start)
        ::munmap(p, aligned - start);
    const std::uintptr_t end = start + len + kHugePage;
    if (end > aligned + len)
        ::munmap(reinterpret_cast<void *>(aligned + len), end - (aligned + len));
    return reinterpret_cast<void *>(aligned);
}

} // namespace

RowVector::RowVector(const RowVector &other)
{
    // An empty source leaves this copy without storage (capacity 0), whatever capacity the source
    // had.
    if (other.m_size == 0)
        return;
    reallocate(other.m_size);
    // Copying a QByteArray only shares its data: it cannot throw.
    std::uninitialized_copy(other.begin(), other.end(), m_data);
    m_size = other.m_size;
}

RowVector &RowVector::operator=(const RowVector &other)
{
    if (this != &other) {
        // Copy-and-swap: if the copy throws, this index is unchanged, and the old rows are freed
        // with `copy`.
        RowVector copy(other);
        swap(copy);
    }
    return *this;
}

RowVector::~RowVector()
{
    release();
}

QByteArray &RowVector::at(size_type i)
{
    if (i >= m_size)
        throw std::out_of_range("RowVector::at");
    return m_data[i];
}

const QByteArray &RowVector::at(size_type i) const
{
    if (i >= m_size)
        throw std::out_of_range("RowVector::at");
    return m_data[i];
}

void RowVector::clear() noexcept
{
    std::destroy(m_data, m_data + m_size);
    m_size = 0;
}

void RowVector::shrink_to_fit()
{
    if (m_size == 0)
        release();
    else if (m_size < m_capacity)
        reallocate(m_size);
}

void RowVector::resize(size_type n)
{
    if (n < m_size) {
        // Shrinking keeps the storage; only the rows past n are destroyed.
        std::destroy(m_data + n, m_data + m_size);
        m_size = n;
        return;
    }
    // Grows to exactly n, not geometrically; the new rows are empty QByteArrays.
    reserve(n);
    std::uninitialized_value_construct(m_data + m_size, m_data + n);
    m_size = n;
}

RowVector::iterator RowVector::insert(const_iterator pos, QByteArray row)
{
    // The index is taken before makeRoom, because growing may move m_data and leave pos dangling.
    const size_type at = size_type(pos - m_data);
    makeRoom(1);
    openGap(at, 1);
    // The slot's bytes were already moved along by openGap, so it is built with placement new and
    // not assigned or destroyed.
    new (m_data + at) QByteArray(std::move(row));
    ++m_size;
    return m_data + at;
}

RowVector::iterator RowVector::erase(const_iterator first, const_iterator last) noexcept
{
    const size_type at = size_type(first - m_data);
    const size_type n = size_type(last - first);
    if (n == 0)
        return m_data + at;
    std::destroy(m_data + at, m_data + at + n);
    // m_size drops before closeGap, which moves m_size - at rows: size 10, erase [2,5) leaves
    // m_size 7 and moves 5 rows from 5 to 2.
    m_size -= n;
    closeGap(at, n);
    return m_data + at;
}

bool operator==(const RowVector &a, const RowVector &b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void RowVector::appendGrowing(QByteArray &&row)
{
    makeRoom(1);
    new (m_data + m_size) QByteArray(std::move(row));
    ++m_size;
}

void RowVector::makeRoom(size_type more)
{
    // Written as a subtraction so that m_size + more cannot wrap around.
    if (more > max_size() - m_size)
        throw std::length_error("RowVector: too many rows");
    const size_type need = m_size + more;
    if (need <= m_capacity)
        return;
    // From empty: max(1, 0, 8) gives 8; then 16, 32 and so on. Near max_size the doubling is
    // capped instead of overflowing.
    const size_type doubled = m_capacity > max_size() / 2 ? max_size() : m_capacity * 2;
    reallocate(std::max({need, doubled, kFirstCapacity}));
}

void RowVector::reallocate(size_type capacity)
{
    if (capacity > max_size())
        throw std::length_error("RowVector: too many rows");
    const std::size_t bytes = capacity * sizeof(QByteArray);
    const std::size_t used = m_size * sizeof(QByteArray);
    void *p = nullptr;
    std::size_t mapBytes = 0;
    // Three paths: into or within a mapping, out of a mapping into the heap, and heap to heap.
    if (bytes >= kMappedBytes) {
        // Whole huge pages: the next growth then starts on a fresh one.
        mapBytes = roundUp(bytes, kHugePage);
        if (m_mapBytes) {
            // On failure the old mapping stays as it was, so the throw leaves the index intact.
            p = ::mremap(m_data, m_mapBytes, mapBytes, MREMAP_MAYMOVE);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
        } else {
            p = mapAligned(mapBytes);
            if (!p)
                throw std::bad_alloc();
            if (used)
                std::memcpy(p, static_cast<void *>(m_data), used);
            // free(nullptr) does nothing, so an index with no heap block can move straight to a
            // mapping.
            std::free(m_data);
        }
        // Huge pages over the whole mapping: a million rows then fault in a dozen times
        // instead of six thousand.
        adviseHugePages(p, qsizetype(mapBytes));
        // The rounding's extra room becomes usable capacity: a 1 MiB request maps 2 MiB and
        // doubles the capacity.
        capacity = mapBytes / sizeof(QByteArray);
    } else if (m_mapBytes) {
        p = std::malloc(bytes);
        if (!p)
            throw std::bad_alloc();
        std::memcpy(p, static_cast<void *>(m_data), used);
        ::munmap(m_data, m_mapBytes);
    } else {
        // realloc leaves the old block as it was when it fails.
        p = std::realloc(static_cast<void *>(m_data), bytes);
        if (!p)
            throw std::bad_alloc();
    }
    // The members change only after every step has succeeded, so each throw above leaves the index
    // as it was.
    m_data = static_cast<QByteArray *>(p);
    m_capacity = capacity;
    m_mapBytes = mapBytes;
}

void RowVector::release() noexcept
{
    clear();
    if (m_mapBytes)
        ::munmap(m_data, m_mapBytes);
    else
        std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_mapBytes = 0;
}

void RowVector::openGap(size_type at, size_type n) noexcept
{
    // At the end position (at == m_size) nothing moves; memmove, because the two ranges overlap.
    if (at < m_size)
        std::memmove(static_cast<void *>(m_data + at + n), static_cast<const void *>(m_data + at),
                     (m_size - at) * sizeof(QByteArray));
}

void RowVector::closeGap(size_type at, size_type n) noexcept
{
    if (at < m_size)
        std::memmove(static_cast<void *>(m_data + at), static_cast<const void *>(m_data + at + n),
                     (m_size - at) * sizeof(QByteArray));
}

} // namespace rpt
