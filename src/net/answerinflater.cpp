#include "net/answerinflater.h"

#include <zlib.h>

namespace {

constexpr int kPiece = 64 * 1024;
// The most encoded bytes kept for a second reading as raw deflate.
constexpr qint64 kMostUnproductive = 1024 * 1024;

} // namespace

AnswerInflater::AnswerInflater()
    : m_stream(std::make_unique<z_stream_s>())
{
}

AnswerInflater::~AnswerInflater()
{
    if (m_started)
        inflateEnd(m_stream.get());
}

bool AnswerInflater::Handles(const QByteArray& contentEncoding)
{
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    return encoding == "gzip" || encoding == "deflate";
}

bool AnswerInflater::start(int windowBits)
{
    if (m_started)
        inflateEnd(m_stream.get());
    *m_stream = z_stream_s{};
    m_started = inflateInit2(m_stream.get(), windowBits) == Z_OK;
    return m_started;
}

bool AnswerInflater::Feed(const char* data, int size, const Sink& sink)
{
    if (m_corrupted)
        return false;
    if (m_finished || size <= 0)
        return true;
    // A zlib or gzip header, told apart by zlib itself.
    if (!m_started && !start(MAX_WBITS + 32))
        return fail();
    // Kept until the first byte comes out, for a second reading as raw
    // deflate (up to a limit: past it the stream is read only as it is).
    if (!m_producedAny && !m_triedRaw) {
        if (m_unproductive.size() + qint64(size) <= kMostUnproductive) {
            m_unproductive.append(data, size);
        } else {
            m_triedRaw = true;
            m_unproductive.clear();
        }
    }
    return inflateAll(data, size, sink);
}

bool AnswerInflater::fail()
{
    m_corrupted = true;
    m_unproductive.clear();
    return false;
}

bool AnswerInflater::inflateAll(const char* data, int size, const Sink& sink)
{
    char piece[kPiece];
    m_stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_stream->avail_in = static_cast<uInt>(size);
    do {
        m_stream->next_out = reinterpret_cast<Bytef*>(piece);
        m_stream->avail_out = kPiece;
        const int result = inflate(m_stream.get(), Z_NO_FLUSH);
        // Some servers send "deflate" without the zlib header: read what
        // came so far again, from its first byte, as raw deflate.
        if (result == Z_DATA_ERROR && !m_producedAny && !m_triedRaw) {
            m_triedRaw = true;
            const QByteArray again = std::move(m_unproductive);
            if (!start(-MAX_WBITS))
                return fail();
            return inflateAll(again.constData(), again.size(), sink);
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return fail();
        const int produced = kPiece - static_cast<int>(m_stream->avail_out);
        if (produced > 0) {
            if (!m_producedAny) {
                m_producedAny = true;
                m_unproductive.clear();
            }
            if (!sink(piece, produced))
                return false;
        }
        if (result == Z_STREAM_END) {
            m_finished = true;
            return true;
        }
        if (result == Z_BUF_ERROR)
            return true; // all input taken, nothing more to give yet
    } while (m_stream->avail_in > 0 || m_stream->avail_out == 0);
    return true;
}
