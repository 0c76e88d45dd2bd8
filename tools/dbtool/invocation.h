#pragma once

#include "settings.h"

#include <QStringList>

struct SubcommandSpec;

// Exit status of dbtool.
enum ExitStatus {
    kExitSuccess = 0,
    kExitFailure = 1, // the library reported a failure (code and text on stderr)
    kExitUsage = 2,   // the command line or an input file was not usable
};

// One parsed call of a subcommand: what its handler needs.
struct Invocation
{
    const SubcommandSpec* spec = nullptr;
    Settings settings;
    QStringList arguments; // positional arguments after the subcommand name
};
