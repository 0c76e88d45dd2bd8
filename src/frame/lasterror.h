#pragma once

#include <QString>

#include <mutex>

// The process-wide record of the last failure. SetErrorInfo is its only
// writer; reading never changes it. The host calls the library from one
// thread at a time; one that does not still gets a whole record (code and
// text of the same failure), of whichever call wrote last.
class LastError
{
public:
    // Records a failure and returns code. detail is logged; the stored text
    // is chosen by GetErrorMsg (detail itself when summary is empty).
    static int SetErrorInfo(const QString& detail, int code, const QString& summary, int status);

    static QString GetErrorMsg(const QString& detail, int code, const QString& summary);

    // Copies the stored text (UTF-8, no terminating zero) and the code.
    // 0 when copied, 1 when refused; buffer and code untouched on refusal.
    static int GetLastError(char* buffer, int size, int* code);

private:
    static std::mutex sm_mutex; // guards the two below
    static int m_nerror;
    static QString m_strerror;
};
