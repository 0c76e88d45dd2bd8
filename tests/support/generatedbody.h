#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// An answer body of any size made as it is sent, never held: a prefix, a
// filler byte repeated count times and a suffix; sent as it is, inside
// chunks, and/or compressed (gzip or zlib "deflate", raw bytes of the
// encoding, the trailer included). Compressed filler is made of one
// precompressed block repeated, so a bomb of gigabytes costs the server
// next to nothing.
class GeneratedBody
{
public:
    enum class Encoding { Identity, Gzip, Deflate };

    struct Shape
    {
        std::string prefix;
        char filler = 'z';
        uint64_t count = 0;
        std::string suffix;
        Encoding encoding = Encoding::Identity;
        bool chunked = false; // each piece a chunk, then the last chunk
    };

    explicit GeneratedBody(Shape shape);

    // The next bytes to send; false once everything was handed out.
    bool next(std::string& piece);

    // Bytes of the body before any encoding or chunking.
    uint64_t plainSize() const { return m_shape.prefix.size() + m_shape.count + m_shape.suffix.size(); }

private:
    bool nextPlain(std::string& piece);
    bool nextEncoded(std::string& piece);
    std::string frame(const std::string& piece) const;

    Shape m_shape;
    int m_stage = 0;           // 0 head, 1 filler, 2 tail, 3 done
    uint64_t m_fillerLeft = 0;
    bool m_lastChunkSent = false;
    // Encoded filler: a block of kBlock filler bytes, compressed on its own.
    std::string m_packedBlock;
    uint32_t m_blockCrc = 0;
    uint32_t m_blockAdler = 1;
    uint32_t m_crc = 0;
    uint32_t m_adler = 1;
};
