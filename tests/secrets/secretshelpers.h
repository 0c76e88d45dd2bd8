#pragma once

// Helpers both tables of the secrets tests use.

#include "dovEdIdeZerOrurovazo.h"
#include "scriptedhttpserver.h"
#include "testutil.h"

#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline ScriptedHttpServer::Answer answer(const std::string& body, int status = 200, int delayMs = 0)
{
    return {status, body, {}, delayMs};
}

// Runs one call under a timeout short enough for a test; the usual limit
// goes back for what follows.
template <typename Call>
long long withTimeout(int msec, Call call)
{
    SetHttpTimeOut(msec);
    const long long result = call();
    SetHttpTimeOut(10000);
    return result;
}

// Every message that reaches Qt's message handler while a case runs, with
// its category.
inline QStringList& debugMessages()
{
    static QStringList messages;
    return messages;
}

// The fixture of a table whose cases look for secrets in what the library
// shows: Qt's messages go to debugMessages() while a case runs (emptied
// first), and record() keeps the error text that each call leaves behind.
template <typename Case>
class ShownTextsTest : public ::testing::TestWithParam<Case>
{
public:
    long long record(long long result)
    {
        storedErrors.push_back(TestUtil::lastError().text);
        return result;
    }

    std::vector<std::string> storedErrors;

protected:
    ShownTextsTest()
    {
        debugMessages().clear();
        m_previousHandler = qInstallMessageHandler(collectMessage);
    }
    ~ShownTextsTest() override { qInstallMessageHandler(m_previousHandler); }

private:
    static void collectMessage(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        debugMessages() << QString::fromUtf8(context.category ? context.category : "") + QStringLiteral(": ")
                + message;
    }

    QtMessageHandler m_previousHandler = nullptr;
};
