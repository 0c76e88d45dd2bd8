// The engine's own inflating of gzip and deflate answers: the same bytes as
// zlib's whole-stream inflate, however the encoded bytes are cut into the
// pieces the network delivers, and a stop as soon as the sink says so.
#include "generatedbody.h"
#include "net/answerinflater.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A whole encoded answer from the test generator (prefix, filler, suffix).
std::string encoded(GeneratedBody::Encoding encoding, uint64_t fillerCount)
{
    GeneratedBody body({"{\"code\":0,\"d\":\"", 'q', fillerCount, "\"}", encoding, false});
    std::string all;
    std::string piece;
    while (body.next(piece))
        all += piece;
    return all;
}

std::string plain(uint64_t fillerCount)
{
    return "{\"code\":0,\"d\":\"" + std::string(fillerCount, 'q') + "\"}";
}

// "deflate" as some servers send it: raw deflate without the zlib header.
std::string rawDeflate(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

struct Inflated
{
    std::string text;
    bool fed = true;
    bool finished = false;
    bool corrupted = false;
};

Inflated inflateInPieces(const std::string& bytes, size_t pieceSize, size_t stopAfter = std::string::npos)
{
    AnswerInflater inflater;
    Inflated result;
    for (size_t at = 0; at < bytes.size() && result.fed; at += pieceSize) {
        const std::string piece = bytes.substr(at, pieceSize);
        result.fed = inflater.Feed(piece.data(), static_cast<int>(piece.size()), [&](const char* data, int size) {
            result.text.append(data, static_cast<size_t>(size));
            return result.text.size() < stopAfter;
        });
    }
    result.finished = inflater.Finished();
    result.corrupted = inflater.Corrupted();
    return result;
}

struct StreamCase
{
    const char* name;
    std::string bytes;
    std::string text;
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class WholeStream : public ::testing::TestWithParam<StreamCase>
{
};

} // namespace

TEST_P(WholeStream, SameTextWhateverThePieces)
{
    const StreamCase& c = GetParam();
    // One byte at a time, odd sizes, the network's usual pieces, all at once
    // (a first piece of megabytes included).
    for (size_t pieceSize : {size_t(1), size_t(7), size_t(1000), size_t(64 * 1024), c.bytes.size()}) {
        SCOPED_TRACE(pieceSize);
        const Inflated inflated = inflateInPieces(c.bytes, pieceSize);
        EXPECT_TRUE(inflated.fed);
        EXPECT_TRUE(inflated.finished);
        EXPECT_FALSE(inflated.corrupted);
        EXPECT_TRUE(inflated.text == c.text) << inflated.text.size() << " bytes of " << c.text.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, WholeStream,
    ::testing::Values(StreamCase{"Gzip", encoded(GeneratedBody::Encoding::Gzip, 3 * 1024 * 1024), plain(3 * 1024 * 1024)},
                      StreamCase{"Zlib", encoded(GeneratedBody::Encoding::Deflate, 3 * 1024 * 1024),
                                 plain(3 * 1024 * 1024)},
                      StreamCase{"RawDeflate", rawDeflate(plain(200 * 1024)), plain(200 * 1024)},
                      StreamCase{"Empty", encoded(GeneratedBody::Encoding::Gzip, 0), plain(0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerInflater, StopsWhenTheSinkSaysSo)
{
    const std::string bomb = encoded(GeneratedBody::Encoding::Gzip, 64 * 1024 * 1024);
    const Inflated inflated = inflateInPieces(bomb, bomb.size(), 100 * 1024);
    EXPECT_FALSE(inflated.fed);
    EXPECT_FALSE(inflated.corrupted);
    // Pieces of 64 KiB at most: the stop comes at the piece that passed.
    EXPECT_LT(inflated.text.size(), 200 * 1024u);
}

TEST(AnswerInflater, BytesThatAreNoStreamAreCorrupted)
{
    // (Read as raw deflate, such bytes may give a few before they fail;
    // the engine drops whatever came of a corrupt stream.)
    const Inflated inflated = inflateInPieces("{\"code\":0} is plain text", 5);
    EXPECT_FALSE(inflated.fed);
    EXPECT_TRUE(inflated.corrupted);
}

TEST(AnswerInflater, StreamCutShortIsNotFinished)
{
    const std::string whole = encoded(GeneratedBody::Encoding::Gzip, 100000);
    const Inflated inflated = inflateInPieces(whole.substr(0, whole.size() - 12), 4096);
    EXPECT_TRUE(inflated.fed);
    EXPECT_FALSE(inflated.finished);
}

TEST(AnswerInflater, EncodingsItHandles)
{
    EXPECT_TRUE(AnswerInflater::Handles("gzip"));
    EXPECT_TRUE(AnswerInflater::Handles("Deflate"));
    EXPECT_TRUE(AnswerInflater::Handles(" GZIP "));
    EXPECT_FALSE(AnswerInflater::Handles("br"));
    EXPECT_FALSE(AnswerInflater::Handles("identity"));
    EXPECT_FALSE(AnswerInflater::Handles(""));
}
