/*
 * Hands out a body in pieces, so that the filler is never held whole: next() takes a piece from
 * nextPlain() or nextEncoded() and passes it through frame(). Both makers move m_stage forward
 * from head over filler to tail and count m_fillerLeft down, so an object serves one pass. For the
 * encoded shapes the constructor compresses one filler block in advance; nextEncoded() repeats it
 * and keeps running checksums of the plain bytes for the trailer.
 */
#include "generatedbody.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kBlock = 1024 * 1024;

// Raw deflate of bytes on their own, ending at a byte boundary with nothing
// referring back: such pieces can be joined in any order. finish: the piece
// holds the last block of the stream.
std::string rawDeflate(const std::string& bytes, bool finish)
{
    // Negative window bits make zlib write bare deflate data; nextEncoded() adds the header and
    // trailer itself.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound() plus some spare room lets a single deflate() call take all the input.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, finish ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - stream.avail_out);
    // Ended before the result is checked, so that the throw leaks no zlib state.
    deflateEnd(&stream);
    if (result != (finish ? Z_STREAM_END : Z_OK))
        throw std::runtime_error("deflate");
    return out;
}

void appendLittleEndian(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The zlib trailer takes its checksum high byte first: 0x01020304 becomes 01 02 03 04, where the
// gzip fields would hold 04 03 02 01.
void appendBigEndian(std::string& out, uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

} // namespace

// m_fillerLeft reads m_shape, not the parameter, which has been moved from by then.
GeneratedBody::GeneratedBody(Shape shape)
    : m_shape(std::move(shape))
    , m_fillerLeft(m_shape.count)
{
    if (m_shape.encoding != Encoding::Identity) {
        const std::string block(kBlock, m_shape.filler);
        const auto* bytes = reinterpret_cast<const Bytef*>(block.data());
        m_packedBlock = rawDeflate(block, false);
        m_blockCrc = crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(kBlock));
        m_blockAdler = adler32(adler32(0, nullptr, 0), bytes, static_cast<uInt>(kBlock));
    }
}

bool GeneratedBody::next(std::string& piece)
{
    const bool more = m_shape.encoding == Encoding::Identity ? nextPlain(piece) : nextEncoded(piece);
    if (more) {
        piece = frame(piece);
        return true;
    }
    // The last chunk goes out once, after the maker has run dry; later calls return false.
    if (m_shape.chunked && !m_lastChunkSent) {
        m_lastChunkSent = true;
        piece = "0\r\n\r\n";
        return true;
    }
    return false;
}

// An empty prefix or suffix falls through to the next stage, so true never comes with an empty
// piece.
bool GeneratedBody::nextPlain(std::string& piece)
{
    switch (m_stage) {
    case 0:
        m_stage = 1;
        if (!m_shape.prefix.empty()) {
            piece = m_shape.prefix;
            return true;
        }
        [[fallthrough]];
    case 1:
        if (m_fillerLeft > 0) {
            // A count of 150000 goes out as 65536, 65536 and 18928 bytes.
            const size_t now = static_cast<size_t>(std::min<uint64_t>(m_fillerLeft, 64 * 1024));
            piece.assign(now, m_shape.filler);
            m_fillerLeft -= now;
            return true;
        }
        m_stage = 2;
        [[fallthrough]];
    case 2:
        m_stage = 3;
        if (!m_shape.suffix.empty()) {
            piece = m_shape.suffix;
            return true;
        }
        [[fallthrough]];
    default:
        return false;
    }
}

bool GeneratedBody::nextEncoded(std::string& piece)
{
    switch (m_stage) {
    case 0: {
        m_stage = 1;
        // The explicit lengths matter: the gzip header holds zero bytes, at which a plain literal
        // would be cut.
        piece = m_shape.encoding == Encoding::Gzip ? std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10)
                                                   : std::string("\x78\xda", 2);
        piece += rawDeflate(m_shape.prefix, false);
        const auto* prefix = reinterpret_cast<const Bytef*>(m_shape.prefix.data());
        m_crc = crc32(crc32(0, nullptr, 0), prefix, static_cast<uInt>(m_shape.prefix.size()));
        m_adler = adler32(adler32(0, nullptr, 0), prefix, static_cast<uInt>(m_shape.prefix.size()));
        return true;
    }
    case 1:
        // Whole blocks are only copied: 2.5 MiB of filler gives two copies of m_packedBlock, then
        // 524288 bytes compressed below.
        if (m_fillerLeft >= kBlock) {
            piece = m_packedBlock;
            // The checksum of the joined bytes follows from both checksums and the second part's
            // length, without reading the block again.
            m_crc = crc32_combine(m_crc, m_blockCrc, static_cast<z_off_t>(kBlock));
            m_adler = adler32_combine(m_adler, m_blockAdler, static_cast<z_off_t>(kBlock));
            m_fillerLeft -= kBlock;
            return true;
        }
        if (m_fillerLeft > 0) {
            const std::string block(static_cast<size_t>(m_fillerLeft), m_shape.filler);
            piece = rawDeflate(block, false);
            const auto* bytes = reinterpret_cast<const Bytef*>(block.data());
            m_crc = crc32(m_crc, bytes, static_cast<uInt>(block.size()));
            m_adler = adler32(m_adler, bytes, static_cast<uInt>(block.size()));
            m_fillerLeft = 0;
            return true;
        }
        m_stage = 2;
        [[fallthrough]];
    case 2: {
        m_stage = 3;
        // Runs even for an empty suffix, as the stream needs a block marked as its last.
        piece = rawDeflate(m_shape.suffix, true);
        const auto* suffix = reinterpret_cast<const Bytef*>(m_shape.suffix.data());
        m_crc = crc32(m_crc, suffix, static_cast<uInt>(m_shape.suffix.size()));
        m_adler = adler32(m_adler, suffix, static_cast<uInt>(m_shape.suffix.size()));
        if (m_shape.encoding == Encoding::Gzip) {
            appendLittleEndian(piece, m_crc);
            // gzip stores the plain size modulo 2^32: 5 GiB is written as 1073741824.
            appendLittleEndian(piece, static_cast<uint32_t>(plainSize() & 0xffffffffu));
        } else {
            appendBigEndian(piece, m_adler);
        }
        return true;
    }
    default:
        return false;
    }
}

// An empty piece stays unframed, since a chunk of size zero would end the body. Sizes are
// hexadecimal: 65536 bytes are led by 10000.
std::string GeneratedBody::frame(const std::string& piece) const
{
    if (!m_shape.chunked || piece.empty())
        return piece;
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    return size + piece + "\r\n";
}
