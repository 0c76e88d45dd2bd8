#pragma once

#include "testutil.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// A caller buffer of `size` bytes followed by 16 guard bytes, all filled with
// one pattern, to see what a call wrote and whether it wrote past the end.
class GuardedBuffer
{
public:
    static constexpr size_t kGuard = 16;
    static constexpr char kPattern = '#';

    // fill: what the caller left in every byte (kPattern, or zero as a
    // host's zero-filled buffer, which the engine may receive into).
    explicit GuardedBuffer(int size, char fill = kPattern)
        : m_size(size)
        , m_fill(fill)
        , m_bytes(static_cast<size_t>(std::max(size, 0)) + kGuard, fill)
    {
    }

    char* data() { return m_bytes.data(); }
    int size() const { return m_size; }
    char fillByte() const { return m_fill; }

    bool guardIntact() const
    {
        return std::all_of(m_bytes.end() - kGuard, m_bytes.end(), [this](char c) { return c == m_fill; });
    }
    bool untouched() const
    {
        return std::all_of(m_bytes.begin(), m_bytes.end(), [this](char c) { return c == m_fill; });
    }
    std::string head(size_t n) const { return std::string(m_bytes.data(), std::min(n, m_bytes.size())); }
    // The bytes up to the first byte that still holds the pattern.
    std::string written() const
    {
        return std::string(m_bytes.begin(), std::find(m_bytes.begin(), m_bytes.end(), m_fill));
    }

private:
    int m_size;
    char m_fill;
    std::vector<char> m_bytes;
};

namespace Http {

// An HTTP answer with a Content-Length that matches its body.
inline std::string answer(const std::string& statusLine, const std::string& body,
                          const std::string& extraHeaders = std::string())
{
    return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders
        + "Connection: close\r\n\r\n" + body;
}

inline std::string ok(const std::string& body) { return answer("HTTP/1.1 200 OK", body); }

// A chunked 200 answer, one chunk per piece.
inline std::string chunked(const std::vector<std::string>& pieces)
{
    std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const std::string& piece : pieces) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        text += size + std::string("\r\n") + piece + "\r\n";
    }
    return text + "0\r\n\r\n";
}

} // namespace Http

// The level-2 line the last-error record writes for every failure.
inline QString errorLine(int code, int status, const QString& detail)
{
    return QStringLiteral("错误码：%1，StatusCode: %2，%3").arg(code).arg(status).arg(detail);
}

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
