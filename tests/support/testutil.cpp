#include "testutil.h"

#include "dovEdIdeZerOrurovazo.h"

#include <QTcpServer>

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

} // namespace TestUtil
