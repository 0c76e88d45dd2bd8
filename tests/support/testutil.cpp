#include "testutil.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace TestUtil {

LastErrorRecord lastError()
{
    std::vector<char> buffer(64 * 1024, '\0');
    LastErrorRecord record;
    record.code = 12345678;
    record.result = DBGetLastError(buffer.data(), static_cast<int>(buffer.size()), &record.code);
    record.text = buffer.data();
    return record;
}

std::vector<char> filled(size_t size, char value)
{
    return std::vector<char>(size, value);
}

int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

} // namespace TestUtil
