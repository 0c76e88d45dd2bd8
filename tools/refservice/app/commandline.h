#pragma once

#include "servicesettings.h"

#include <QStringList>

namespace CommandLine {

enum class Result { Run, Exit, Error };

// Reads the settings from the arguments. Prints --help, --version and
// mistakes itself; exitCode says how the program should end when the
// result is not Run.
Result parse(const QStringList& arguments, ServiceSettings* settings, int* exitCode);

} // namespace CommandLine
