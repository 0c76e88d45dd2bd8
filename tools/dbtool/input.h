#pragma once

#include <QByteArray>
#include <QString>

struct Invocation;

// Request bodies and upload data, taken byte for byte from an argument, a
// file or standard input.
class Input
{
public:
    // The body of a database operation: the positional argument ("-" for
    // standard input) or --file, exactly one of them.
    static bool body(const Invocation& invocation, QByteArray* body, QString* error);
    // The bytes of a local file, or of standard input for "-".
    static bool source(const QString& pathOrDash, QByteArray* data, QString* error);

private:
    static bool readFile(const QString& path, QByteArray* data, QString* error);
    static bool readStandardInput(QByteArray* data, QString* error);
};
