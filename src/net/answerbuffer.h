#pragma once

#include <QByteArray>
#include <QtGlobal>

struct stNAMReply;

// A private anonymous mapping of a fixed capacity: the address space for all
// of it is reserved at once, memory is committed page by page as bytes are
// written. The mapping is unmapped with its owner.
class AnswerMapping
{
public:
    // True where the system has the calls (anonymous mappings that need no
    // reservation of memory, and pages given back on request).
    static bool Available();

    enum class Pages {
        Small, // the system's pages, committed one by one
        Huge,  // huge pages where the system gives them on request: one
               // first touch clears 2 MiB, for bytes written in one sweep
    };

    AnswerMapping() = default;
    // Throws std::bad_alloc when the mapping cannot be made.
    explicit AnswerMapping(qint64 capacity, Pages pages = Pages::Small);
    ~AnswerMapping();
    AnswerMapping(AnswerMapping&& other) noexcept;
    AnswerMapping& operator=(AnswerMapping&& other) noexcept;
    AnswerMapping(const AnswerMapping&) = delete;
    AnswerMapping& operator=(const AnswerMapping&) = delete;

    explicit operator bool() const { return m_data != nullptr; }
    char* data() const { return m_data; }
    qint64 capacity() const { return m_capacity; }

    // Makes room for capacity bytes in all, keeping the bytes held; where
    // the system can, the pages move with the mapping and nothing is copied.
    // Throws std::bad_alloc when the room cannot be had (the mapping stays
    // as it was).
    void Grow(qint64 capacity);

    // Copies the first size bytes to destination in steps, and gives each
    // step back to the system as soon as it is copied: the bytes and their
    // copy are never both resident. Afterwards those bytes read as zero.
    void MoveOut(qint64 size, char* destination);

    // Makes the pages wholly inside [destination, destination + size)
    // resident and writable in one system call, where the system has it,
    // leaving their bytes as they are: for a large copy into a host's
    // fresh buffer, cheaper than a fault at every page.
    static void PrepareForWriting(char* destination, qint64 size);

private:
    void release(qint64 offset, qint64 length);

    char* m_mapped = nullptr; // what was mapped: m_data, or before it to align it
    qint64 m_mappedLength = 0;
    char* m_data = nullptr;
    qint64 m_capacity = 0; // whole pages
};

// A caller's buffer that an answer may be received into directly: the
// bytes need not be held once more and copied out at the end.
struct CallerBuffer
{
    char* data = nullptr;
    int size = 0;

    explicit operator bool() const { return data != nullptr && size > 0; }
};

// The first bytes of a caller's buffer, written by an answer received
// there. They were zero before, and are zero again when the owner goes
// without Keep: a caller's buffer holds a result only when it is delivered.
class CallerBytes
{
public:
    CallerBytes(char* data, qint64 size)
        : m_data(data)
        , m_size(size)
    {
    }
    ~CallerBytes();
    CallerBytes(const CallerBytes&) = delete;
    CallerBytes& operator=(const CallerBytes&) = delete;

    const char* data() const { return m_data; }
    qint64 size() const { return m_size; }
    void Keep() { m_size = 0; }

private:
    char* const m_data;
    qint64 m_size;
};

// The body of one answer while it arrives, and until it is delivered.
//
// A body grows in a plain byte array while it is small. One that passes
// kLargestPlain, or announces that it will, lives in an AnswerMapping: of
// the length it announced, or, for a body of unknown length, twice what it
// holds, grown (by remapping its pages, not by copying them) whenever the
// body passes it. Pages become resident as the bytes arrive, and no more
// than twice the body is ever reserved, so a system that counts every
// mapping against its commit limit (vm.overcommit_memory=2, ulimit -v)
// takes a chunked answer as it takes one of the same size announced. Where
// the system lacks the mapping, every body is a plain array.
//
// Given a caller's buffer, a large body goes there instead of into a
// mapping, for as long as it fits that buffer by the copy rule and every
// byte it replaces is zero (so that zero is what the buffer gets back on
// any failure); otherwise what was written moves to a mapping, and the
// buffer is zero again. The buffer's pages are committed ahead of the
// bytes, a step at a time, where the system can.
//
// Growing throws std::bad_alloc when memory cannot be had; a mapping that
// cannot be made is memory that cannot be had.
class AnswerBuffer
{
public:
    // Up to this size the plain array: a mapping would cost two system calls
    // more, and moving into one later copies at most this much.
    static constexpr qint64 kLargestPlain = 1024 * 1024;

    enum class Storage {
        Fitting,   // a mapping for a large body, where the system has one
        PlainOnly, // always a plain array (as on a system without mappings)
    };

    // limit: the most the body will ever hold (the engine refuses more).
    explicit AnswerBuffer(qint64 limit, Storage storage = Storage::Fitting, CallerBuffer caller = {});
    ~AnswerBuffer();
    AnswerBuffer(const AnswerBuffer&) = delete;
    AnswerBuffer& operator=(const AnswerBuffer&) = delete;

    // The body announced its length: a large one is held in a mapping of
    // that size from its first byte.
    void Expect(qint64 length);

    // Where the next `more` bytes go; Grew then says how many were written.
    char* RoomAtEnd(qint64 more);
    void Grew(qint64 written);
    void Append(const char* bytes, qint64 count);

    qint64 size() const { return m_size; }
    const char* data() const;
    bool IsMapped() const { return static_cast<bool>(m_mapping); }
    bool InCallerBuffer() const { return m_inCaller; }

    // Drops the body and gives its memory back at once.
    void Clear();

    // The body becomes the reply's: baBody holds it, or, for a body in a
    // mapping or the caller's buffer, refers to it while the reply keeps
    // the mapping or the caller's bytes. This buffer is empty afterwards.
    void HandTo(stNAMReply& reply);

private:
    bool mapsAt(qint64 needed) const;
    qint64 capacityFor(qint64 needed) const;
    void moveToMapping(qint64 capacity);
    bool callerTakes(qint64 needed);
    void leaveCaller(qint64 needed);
    void commitCallerPages(qint64 needed);

    const qint64 m_limit;
    const Storage m_storage;
    CallerBuffer m_caller; // none once the body left it
    bool m_inCaller = false;
    qint64 m_callerCommitted = 0;
    qint64 m_expected = 0;
    qint64 m_size = 0;
    QByteArray m_plain; // may be longer than m_size between RoomAtEnd and Grew
    AnswerMapping m_mapping;
};

// Copies the reply's body to destination (the caller has checked that it
// fits by the copy rule) and leaves the record without it. A body held in a
// mapping is given back to the system step by step as it is copied; one
// received into destination itself stays where it is.
void MoveBodyInto(stNAMReply& reply, char* destination);
