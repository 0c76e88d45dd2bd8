// The engine's inflating of gzip and deflate answers on any bytes, cut into
// any pieces: it never reads or writes out of bounds, hands the sink pieces
// of at most 64 KiB, and gives the same text and the same verdict whatever
// the cut. The first input byte chooses the piece sizes.
#include "net/answerinflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Outcome
{
    std::string text;
    bool stopped = false; // by the sink, at some piece past 4 MiB
    bool finished = false;
    bool corrupted = false;
};

Outcome inflate(const char* data, size_t size, size_t pieceSize)
{
    AnswerInflater inflater;
    Outcome outcome;
    bool going = true;
    for (size_t at = 0; at < size && going; at += pieceSize) {
        const size_t now = pieceSize < size - at ? pieceSize : size - at;
        going = inflater.Feed(data + at, static_cast<int>(now), [&](const char* piece, int length) {
            if (length <= 0 || length > 64 * 1024)
                std::abort();
            outcome.text.append(piece, static_cast<size_t>(length));
            // Bombs stop here, as the engine stops them at its limit.
            outcome.stopped = outcome.text.size() >= 4 * 1024 * 1024;
            return !outcome.stopped;
        });
    }
    outcome.finished = inflater.Finished();
    outcome.corrupted = inflater.Corrupted();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0)
        return 0;
    const size_t pieceSize = static_cast<size_t>(bytes[0] % 17) + 1;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    const Outcome whole = inflate(data, size - 1, size);
    const Outcome cut = inflate(data, size - 1, pieceSize);
    // A stop comes where a piece passes 4 MiB, and pieces end where the
    // input did: compare what both made.
    if (whole.stopped || cut.stopped) {
        const size_t common = whole.text.size() < cut.text.size() ? whole.text.size() : cut.text.size();
        if (whole.text.compare(0, common, cut.text, 0, common) != 0)
            std::abort();
        return 0;
    }
    if (whole.corrupted != cut.corrupted || whole.finished != cut.finished)
        std::abort();
    if (!whole.corrupted && whole.text != cut.text)
        std::abort();
    return 0;
}
