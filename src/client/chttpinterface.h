#pragma once

#include "net/publicdef.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <mutex>
#include <new>

class QWidget;

// The client of the remote database service: its address and timeout, and
// the service operations. Every operation checks its arguments, sends one
// request, judges the reply and either copies its result into the caller's
// buffer (0) or records the failure in the last-error record and returns its
// code.
class CHttpInterface : public QObject
{
    Q_OBJECT

public:
    explicit CHttpInterface(QObject* parent = nullptr);
    ~CHttpInterface() override;

    int SetHttpTimeOut(int msec);
    int SetDBUrl(QString address);

    int GetSerList(char* buffer, int size);
    int GetServerInfo(const char* serviceId, const char* token, char* buffer, int size);
    int GetChannelList(QString serviceId, char* buffer, int size);
    int GetDBInfo(QString serviceId, QString token, char* buffer, int size);

    int Login(QString clientIp, QString serviceId, QString clientType, char* buffer, int size);

    int DBDoInterface(QString serviceId, QString clientType, QString token, int kind, const char* body,
                      char* buffer, int size, bool holdBackUserInput);
    int DBDoProgressInterface(QString serviceId, QString clientType, QString token, int kind,
                              const char* body, char* buffer, int size, QWidget* widget,
                              void (*callback)(QWidget*));

private:
    struct OperationTexts;
    struct DataCall;
    struct AnswerRoom;

    // The client's state as one operation sees it: read once, under the
    // lock, at its start. No lock is held while a request waits, so a call
    // nested inside that wait runs as any other.
    struct Settings
    {
        QString address;
        int timeout;
        bool initialised;
    };
    Settings settings() const;

    // The shared rules of every operation.
    static int requireInitialised(const Settings& current, const char* message);
    static int judgeReply(bool answered, const stNAMReply& reply, const OperationTexts& texts,
                          const AnswerRoom& room);
    static int sendJson(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& body,
                        const QString& token, const OperationTexts& texts, const AnswerRoom& room, int timeout);
    static int runDirectoryQuery(const QString& url, const QString& token, const OperationTexts& texts,
                                 char* buffer, int size, int timeout);
    int runDataOperation(const DataCall& call) const;

public:
    // In a child of fork(): the settings' lock, which a thread of the parent
    // may have held at the fork, is free again.
    void FreeLockInChild() { new (&m_settingsMutex) std::mutex; }

private:
    // A host that breaks the one-thread rule still cannot tear these.
    mutable std::mutex m_settingsMutex;
    QString m_strDBUrl;
    qint32 m_nTimeOut = 10000;
    bool m_bInited = false;
};
