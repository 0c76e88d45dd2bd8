#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

struct z_stream_s;

// Inflates an answer that came gzip- or deflate-encoded, as the network
// layer would, but in steps the caller sees: each inflated piece goes to the
// sink, and the sink can stop the inflating (an answer past its limit) before
// the next piece is made. Qt 5 inflates on its own thread with no limit, so
// the engine takes the encoded bytes and inflates them here.
class AnswerInflater
{
public:
    // Returns false to stop: nothing more is inflated.
    using Sink = std::function<bool(const char* data, int size)>;

    AnswerInflater();
    ~AnswerInflater();
    AnswerInflater(const AnswerInflater&) = delete;
    AnswerInflater& operator=(const AnswerInflater&) = delete;

    // The encodings the network layer inflates: "gzip" and "deflate", in
    // any case.
    static bool Handles(const QByteArray& contentEncoding);

    // Inflates the next encoded bytes. False when the bytes are not a valid
    // stream (or memory ran out inside zlib), or the sink stopped.
    bool Feed(const char* data, int size, const Sink& sink);

    // Bytes were fed; the stream came to its end (bytes after it are
    // ignored); they were no valid stream.
    bool Started() const { return m_started; }
    bool Finished() const { return m_finished; }
    bool Corrupted() const { return m_corrupted; }

private:
    bool start(int windowBits);
    bool inflateAll(const char* data, int size, const Sink& sink);
    bool fail();

    std::unique_ptr<z_stream_s> m_stream;
    QByteArray m_unproductive;
    bool m_started = false;
    bool m_triedRaw = false;
    bool m_producedAny = false;
    bool m_finished = false;
    bool m_corrupted = false;
};
