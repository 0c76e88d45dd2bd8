#include "net/answerbuffer.h"

#include "net/publicdef.h"
#include "net/qtcompat.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(MAP_ANONYMOUS) && defined(MAP_NORESERVE) && defined(MADV_DONTNEED)
#define DOVED_ANSWER_MAPPING 1
#else
#define DOVED_ANSWER_MAPPING 0
#endif

namespace {

// The bytes copied out before their pages are given back: at most this
// much is resident twice while a body is delivered.
constexpr qint64 kMoveStep = 2 * 1024 * 1024;

// The caller's pages committed at once ahead of an answer received there:
// one system call for many first touches, while the pages it clears are
// still in the cache when the bytes arrive.
constexpr qint64 kCommitStep = 2 * 1024 * 1024;

bool allZero(const char* bytes, qint64 count)
{
    return count <= 0
        || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<size_t>(count - 1)) == 0);
}

#if DOVED_ANSWER_MAPPING
constexpr qint64 kHugePage = 2 * 1024 * 1024;

qint64 pageSize()
{
    static const qint64 size = ::sysconf(_SC_PAGESIZE);
    return size;
}

qint64 wholePages(qint64 bytes)
{
    const qint64 page = pageSize();
    return (bytes + page - 1) / page * page;
}
#endif

// Makes the pages of the range resident and writable without changing a
// byte; where the system cannot, the writes fault them in one by one.
void commitPages(char* begin, qint64 length)
{
#if DOVED_ANSWER_MAPPING && defined(MADV_POPULATE_WRITE)
    const auto address = static_cast<qint64>(reinterpret_cast<quintptr>(begin));
    const qint64 first = address / pageSize() * pageSize();
    ::madvise(reinterpret_cast<void*>(static_cast<quintptr>(first)),
              static_cast<size_t>(wholePages(address + length - first)), MADV_POPULATE_WRITE);
#else
    Q_UNUSED(begin);
    Q_UNUSED(length);
#endif
}

} // namespace

// ---------------------------------------------------------------------------
// AnswerMapping

bool AnswerMapping::Available()
{
    return DOVED_ANSWER_MAPPING != 0;
}

#if DOVED_ANSWER_MAPPING

AnswerMapping::AnswerMapping(qint64 capacity, Pages pages)
    : m_capacity(wholePages(std::max<qint64>(capacity, 1)))
{
    // Private and anonymous: no file behind it. Without a reservation the
    // capacity costs address space only, until bytes are written.
    // (Huge pages were measured for answers and left out there: slower, as
    // every first touch then clears 2 MiB at once while the answer trickles
    // in, and a higher peak.) A huge page needs an address aligned to its
    // size: the mapping is that much longer, the rest is never touched.
    const qint64 alignment = pages == Pages::Huge ? kHugePage : 0;
    m_mappedLength = m_capacity + alignment;
    void* const mapped = ::mmap(nullptr, static_cast<size_t>(m_mappedLength), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        m_capacity = 0;
        m_mappedLength = 0;
        throw std::bad_alloc();
    }
    m_mapped = static_cast<char*>(mapped);
    m_data = m_mapped;
    if (alignment) {
        const auto address = reinterpret_cast<quintptr>(m_mapped);
        const auto huge = static_cast<quintptr>(alignment);
        m_data = reinterpret_cast<char*>((address + huge - 1) / huge * huge);
#ifdef MADV_HUGEPAGE
        // Refused where the system has no huge pages; small pages then.
        ::madvise(m_data, static_cast<size_t>(m_capacity), MADV_HUGEPAGE);
#endif
    }
}

AnswerMapping::~AnswerMapping()
{
    if (m_mapped)
        ::munmap(m_mapped, static_cast<size_t>(m_mappedLength));
}

void AnswerMapping::Grow(qint64 capacity)
{
    const qint64 grown = wholePages(capacity);
    if (grown <= m_capacity)
        return;
#if defined(MREMAP_MAYMOVE)
    // A mapping that starts where it was mapped moves whole, its pages with
    // it; one aligned inside a longer mapping (huge pages) is copied.
    if (m_mapped == m_data && m_mappedLength == m_capacity) {
        void* const moved =
            ::mremap(m_mapped, static_cast<size_t>(m_mappedLength), static_cast<size_t>(grown), MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        m_mapped = m_data = static_cast<char*>(moved);
        m_mappedLength = m_capacity = grown;
        return;
    }
#endif
    AnswerMapping larger(grown);
    std::memcpy(larger.data(), m_data, static_cast<size_t>(m_capacity));
    *this = std::move(larger);
}

void AnswerMapping::release(qint64 offset, qint64 length)
{
    // Both ends on page boundaries: offsets are multiples of the step and the
    // last step's end is rounded up, inside the mapping's whole pages.
    ::madvise(m_data + offset, static_cast<size_t>(wholePages(length)), MADV_DONTNEED);
}

void AnswerMapping::PrepareForWriting(char* destination, qint64 size)
{
#ifdef MADV_POPULATE_WRITE
    const auto first = reinterpret_cast<quintptr>(destination);
    const quintptr page = static_cast<quintptr>(pageSize());
    const quintptr start = (first + page - 1) / page * page;
    const quintptr stop = (first + static_cast<quintptr>(size)) / page * page;
    // Refused by a system older than the call: the copy faults them in.
    if (stop > start)
        ::madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(destination);
    Q_UNUSED(size);
#endif
}

#else

AnswerMapping::AnswerMapping(qint64, Pages)
{
    throw std::bad_alloc();
}

void AnswerMapping::PrepareForWriting(char*, qint64) {}

AnswerMapping::~AnswerMapping() = default;

void AnswerMapping::Grow(qint64)
{
    throw std::bad_alloc();
}

void AnswerMapping::release(qint64, qint64) {}

#endif

AnswerMapping::AnswerMapping(AnswerMapping&& other) noexcept
    : m_mapped(std::exchange(other.m_mapped, nullptr))
    , m_mappedLength(std::exchange(other.m_mappedLength, 0))
    , m_data(std::exchange(other.m_data, nullptr))
    , m_capacity(std::exchange(other.m_capacity, 0))
{
}

AnswerMapping& AnswerMapping::operator=(AnswerMapping&& other) noexcept
{
    if (this == &other)
        return *this;
    AnswerMapping old(std::move(*this)); // unmapped as it goes out of scope
    m_mapped = std::exchange(other.m_mapped, nullptr);
    m_mappedLength = std::exchange(other.m_mappedLength, 0);
    m_data = std::exchange(other.m_data, nullptr);
    m_capacity = std::exchange(other.m_capacity, 0);
    return *this;
}

void AnswerMapping::MoveOut(qint64 size, char* destination)
{
    for (qint64 offset = 0; offset < size; offset += kMoveStep) {
        const qint64 length = std::min(kMoveStep, size - offset);
        std::memcpy(destination + offset, m_data + offset, static_cast<size_t>(length));
        release(offset, length);
    }
}

// ---------------------------------------------------------------------------
// CallerBytes

CallerBytes::~CallerBytes()
{
    if (m_size > 0)
        std::memset(m_data, 0, static_cast<size_t>(m_size));
}

// ---------------------------------------------------------------------------
// AnswerBuffer

AnswerBuffer::AnswerBuffer(qint64 limit, Storage storage, CallerBuffer caller)
    : m_limit(limit)
    , m_storage(storage)
    , m_caller(caller)
{
}

AnswerBuffer::~AnswerBuffer()
{
    Clear();
}

void AnswerBuffer::Expect(qint64 length)
{
    m_expected = qBound<qint64>(0, length, m_limit);
}

bool AnswerBuffer::mapsAt(qint64 needed) const
{
    return m_storage == Storage::Fitting && AnswerMapping::Available()
        && std::max(needed, m_expected) > kLargestPlain;
}

// Room for a body of unknown length (or one past the length it
// announced): twice what it needs, within the limit.
qint64 AnswerBuffer::capacityFor(qint64 needed) const
{
    const qint64 current = m_mapping ? m_mapping.capacity() : kLargestPlain;
    return std::max(needed, std::min(std::max(needed, current) * 2, m_limit));
}

char* AnswerBuffer::RoomAtEnd(qint64 more)
{
    const qint64 needed = m_size + more;
    if (m_inCaller) {
        if (callerTakes(needed))
            return m_caller.data + m_size;
        leaveCaller(needed);
    }
    if (m_mapping) {
        if (needed > m_mapping.capacity())
            m_mapping.Grow(capacityFor(needed));
        return m_mapping.data() + m_size;
    }
    if (mapsAt(needed)) {
        if (m_caller && callerTakes(needed)) {
            std::memcpy(m_caller.data, m_plain.constData(), static_cast<size_t>(m_size));
            m_plain = QByteArray();
            m_inCaller = true;
            return m_caller.data + m_size;
        }
        moveToMapping(needed <= m_expected ? m_expected : capacityFor(needed));
        return m_mapping.data() + m_size;
    }
    QtCompat::MakeRoomToAppend(m_plain, needed - m_plain.size(), m_limit);
    m_plain.resize(static_cast<int>(needed));
    return m_plain.data() + m_size;
}

void AnswerBuffer::Grew(qint64 written)
{
    m_size += written;
    if (!m_mapping && !m_inCaller)
        m_plain.resize(static_cast<int>(m_size));
}

// Whether the caller's buffer can take the body up to needed bytes: it
// fits by the copy rule, and the bytes it would replace are zero.
bool AnswerBuffer::callerTakes(qint64 needed)
{
    if (needed >= m_caller.size)
        return false;
    commitCallerPages(needed);
    const qint64 from = m_inCaller ? m_size : 0;
    return allZero(m_caller.data + from, needed - from);
}

void AnswerBuffer::commitCallerPages(qint64 needed)
{
    if (needed <= m_callerCommitted)
        return;
    // Never past the length the body announced: the rest of the caller's
    // buffer stays as uncommitted as the caller left it.
    qint64 upTo = std::max(needed, m_callerCommitted + kCommitStep);
    if (m_expected > 0)
        upTo = std::max(needed, std::min(upTo, m_expected));
    upTo = std::min<qint64>(upTo, m_caller.size);
    commitPages(m_caller.data + m_callerCommitted, upTo - m_callerCommitted);
    m_callerCommitted = upTo;
}

// The body moves from the caller's buffer to a mapping of its own, and the
// buffer is zero again, as it was; the body never goes back there.
void AnswerBuffer::leaveCaller(qint64 needed)
{
    moveToMapping(needed <= m_expected ? m_expected : capacityFor(needed));
    std::memset(m_caller.data, 0, static_cast<size_t>(m_size));
    m_inCaller = false;
    m_caller = CallerBuffer();
}

void AnswerBuffer::Append(const char* bytes, qint64 count)
{
    std::memcpy(RoomAtEnd(count), bytes, static_cast<size_t>(count));
    Grew(count);
}

const char* AnswerBuffer::data() const
{
    if (m_inCaller)
        return m_caller.data;
    return m_mapping ? m_mapping.data() : m_plain.constData();
}

void AnswerBuffer::moveToMapping(qint64 capacity)
{
    AnswerMapping larger(capacity);
    std::memcpy(larger.data(), data(), static_cast<size_t>(m_size));
    m_mapping = std::move(larger);
    m_plain = QByteArray();
}

void AnswerBuffer::Clear()
{
    if (m_inCaller)
        std::memset(m_caller.data, 0, static_cast<size_t>(m_size));
    m_inCaller = false;
    m_size = 0;
    m_plain = QByteArray();
    m_mapping = AnswerMapping();
}

void AnswerBuffer::HandTo(stNAMReply& reply)
{
    reply.spBodyInCallerBuffer.reset();
    if (m_inCaller) {
        reply.spBodyInCallerBuffer = std::make_shared<CallerBytes>(m_caller.data, m_size);
        reply.baBody = QByteArray::fromRawData(m_caller.data, static_cast<int>(m_size));
        reply.spBodyMapping.reset();
        m_inCaller = false; // the reply's bytes now
    } else if (m_mapping) {
        auto mapping = std::make_shared<AnswerMapping>(std::move(m_mapping));
        reply.baBody = QByteArray::fromRawData(mapping->data(), static_cast<int>(m_size));
        reply.spBodyMapping = std::move(mapping);
    } else {
        reply.baBody = std::move(m_plain);
        reply.spBodyMapping.reset();
    }
    Clear();
}

void MoveBodyInto(stNAMReply& reply, char* destination)
{
    const qint64 size = reply.baBody.size();
    // The record's body refers to its mapping or the caller's bytes unless
    // something replaced it.
    const std::shared_ptr<CallerBytes>& inCaller = reply.spBodyInCallerBuffer;
    if (inCaller && reply.baBody.constData() == inCaller->data() && inCaller->data() == destination)
        inCaller->Keep();
    else if (reply.spBodyMapping && reply.baBody.constData() == reply.spBodyMapping->data())
        reply.spBodyMapping->MoveOut(size, destination);
    else
        std::memmove(destination, reply.baBody.constData(), static_cast<size_t>(size));
    reply.baBody = QByteArray();
    reply.spBodyMapping.reset();
    reply.spBodyInCallerBuffer.reset();
}
