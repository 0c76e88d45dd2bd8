/*
 * Turns the choice between argument, file and standard input into one byte array. Both public
 * methods end in the same two private readers. A false return comes with a message in error and
 * leaves the output array untouched.
 */
#include "input.h"

#include "invocation.h"

#include <QFile>

bool Input::body(const Invocation& invocation, QByteArray* body, QString* error)
{
    const bool hasArgument = !invocation.arguments.isEmpty();
    const bool hasFile = !invocation.settings.bodyFile.isEmpty();
    // Equal flags mean that both sources were given or neither, so one test refuses both cases.
    if (hasArgument == hasFile) {
        *error = QStringLiteral("give the JSON body as one argument, as - for standard input, or with --file");
        return false;
    }
    if (hasFile)
        return readFile(invocation.settings.bodyFile, body, error);
    const QString argument = invocation.arguments.first();
    // The dash is special only as the positional argument; --file - opens a file of that name.
    if (argument == QLatin1String("-"))
        return readStandardInput(body, error);
    *body = argument.toUtf8();
    return true;
}

bool Input::source(const QString& pathOrDash, QByteArray* data, QString* error)
{
    return pathOrDash == QLatin1String("-") ? readStandardInput(data, error) : readFile(pathOrDash, data, error);
}

bool Input::readFile(const QString& path, QByteArray* data, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *data = file.readAll();
    return true;
}

bool Input::readStandardInput(QByteArray* data, QString* error)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read standard input: ") + input.errorString();
        return false;
    }
    *data = input.readAll();
    return true;
}
