#pragma once

#include "net/publicdef.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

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

    // The shared rules of every operation.
    int requireInitialised(const char* message) const;
    int sendJson(stNAMReply& reply, NetAccessMode mode, const QString& url, const QJsonObject& body,
                 const QString& token, const OperationTexts& texts) const;
    int runDirectoryQuery(const QString& url, const QString& token, const OperationTexts& texts,
                          char* buffer, int size) const;
    int runDataOperation(const DataCall& call) const;

    QString m_strDBUrl;
    qint32 m_nTimeOut = 10000;
    bool m_bInited = false;
};
