#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <string>

// One run of dbtool as a child process.
class DbToolProcess
{
public:
    struct Result
    {
        int exitCode = -1; // -1: crashed or did not finish
        QByteArray out;
        QByteArray err;

        std::string outText() const { return out.toStdString(); }
        std::string errText() const { return err.toStdString(); }
    };

    // The test's environment without any DBTOOL_* variable of the caller's.
    static QProcessEnvironment cleanEnvironment();
    static Result run(const QStringList& arguments, const QProcessEnvironment& environment,
                      const QByteArray& input = QByteArray());

    // Starts without waiting, so that several can run at once.
    void start(const QStringList& arguments, const QProcessEnvironment& environment,
               const QByteArray& input = QByteArray());
    Result finish();

private:
    QProcess m_process;
};
