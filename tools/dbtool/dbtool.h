#pragma once

#include <QStringList>

struct SubcommandSpec;

// Picks the subcommand named by the first argument, parses its options and
// runs it. Returns the process's exit status.
class DbTool
{
public:
    static int run(const QStringList& arguments);

private:
    static int runSubcommand(const SubcommandSpec& spec, const QStringList& arguments);
};
