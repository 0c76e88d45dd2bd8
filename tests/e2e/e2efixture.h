/*
 * Gives end-to-end tests one running service and two ways to reach it: in process through the
 * library's C functions, and through dbtool as a child process. SetUp starts the service before
 * DBInit, because the address is taken from the running service. A test then usually calls login()
 * for a token, builds a body with statement() and passes both to call() or rows(). Both ways use
 * the same service member, so a test can compare what they see.
 */
#pragma once

#include "dbtoolprocess.h"
#include "dovEdIdeZerOrurovazo.h"
#include "refserviceprocess.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <iostream>
#include <string>
#include <vector>

// The real reference service on a free loopback port with a fresh demo
// database, and the library initialised against it. Every test stops its
// service with SIGTERM and expects a clean exit.
class EndToEndTest : public ::testing::Test
{
protected:
    // Values for the kind argument of call(), handed on unchanged to DBDoInterface.
    static constexpr int kSelect = 1, kUpdate = 2, kDelete = 3, kInsert = 4, kProcedure = 5, kBatch = 6,
                         kBatchTransaction = 7;

    struct Answer
    {
        int code = 0;
        std::string text; // the answer on success

        // Parses anew on each use; after a failed call the text is empty and so is the object.
        QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }
    };

    // Extra command-line arguments of the service.
    virtual QStringList serviceArguments() const { return {}; }

    void SetUp() override
    {
#if defined(REFSERVICE_BIN) && defined(DBTOOL_BIN)
        QString error;
        ASSERT_TRUE(service.start(QStringLiteral(REFSERVICE_BIN), serviceArguments(), &error))
            << error.toStdString();
        ASSERT_EQ(DBInit(service.baseUrl().c_str()), 0) << TestUtil::lastError().text;
#else
        GTEST_SKIP() << "the build has no refservice or dbtool";
#endif
    }

    // GoogleTest runs this after a skipped or failed SetUp too, hence the check for a service that
    // is not running.
    void TearDown() override
    {
        if (!service.isRunning())
            return;
        const int status = service.stop();
        EXPECT_EQ(status, 0) << "the service did not stop cleanly on SIGTERM";
        // Also true when the exit status check just above failed, so an unclean stop prints the
        // log as well.
        if (HasFailure())
            std::cerr << "service log:\n" << service.log().toStdString();
    }

    std::string login(const char* clientType = "app")
    {
        std::vector<char> buffer(256, '\0');
        const int code = DBLogin("127.0.0.1", "demo", clientType, buffer.data(), static_cast<int>(buffer.size()));
        EXPECT_EQ(code, 0) << TestUtil::lastError().text;
        return buffer.data();
    }

    Answer call(int kind, const std::string& body, const std::string& token, const char* clientType = "app",
                const char* serviceId = "demo")
    {
        // Zero-filled, so the text ends at the first byte the library left unwritten. On the heap,
        // as 1 MiB is large for a stack.
        std::vector<char> buffer(1024 * 1024, '\0');
        Answer answer;
        answer.code = DBDoInterface(serviceId, clientType, token.c_str(), kind, body.c_str(), buffer.data(),
                                    static_cast<int>(buffer.size()));
        if (answer.code == 0)
            answer.text = buffer.data();
        return answer;
    }

    // Values travel apart from the SQL text. QJsonObject orders its keys, so params [1] gives
    // {"params":[1],"sql":"..."}.
    static std::string statement(const QString& sql, const QJsonArray& params = QJsonArray())
    {
        const QJsonObject body{{QStringLiteral("sql"), sql}, {QStringLiteral("params"), params}};
        return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    }

    // The rows of a Select that must succeed.
    QJsonArray rows(const std::string& token, const QString& sql, const QJsonArray& params = QJsonArray())
    {
        // A failure is recorded without ending the test, and the caller gets an empty array.
        const Answer answer = call(kSelect, statement(sql, params), token);
        EXPECT_EQ(answer.code, 0) << sql.toStdString() << ": " << TestUtil::lastError().text;
        return answer.json().value(QStringLiteral("rows")).toArray();
    }

    // dbtool with the service's address in DBTOOL_URL.
    DbToolProcess::Result dbtool(const QStringList& arguments, const QByteArray& input = QByteArray(),
                                 QProcessEnvironment environment = DbToolProcess::cleanEnvironment())
    {
        // Set last, so it overrides a DBTOOL_URL in the environment passed in; that is a copy, and
        // the caller's stays unchanged.
        environment.insert(QStringLiteral("DBTOOL_URL"), QString::fromStdString(service.baseUrl()));
        return DbToolProcess::run(arguments, environment, input);
    }

    RefServiceProcess service;
};
