#pragma once

#include <QList>
#include <QString>

struct Invocation;

// A subcommand: its name and help texts, the option groups it takes, its
// positional arguments and the function that runs it.
struct SubcommandSpec
{
    using Handler = int (*)(const Invocation&);

    struct Positional
    {
        const char* name;
        const char* description;
        const char* syntax;
    };

    const char* name;
    const char* summary;
    const char* details; // more help text, or null
    unsigned options;    // OptionGroup bits
    Positional positional[2];
    int minimumArguments;
    int maximumArguments;
    Handler handler;
    int operationKind; // for the database operations: DBDoInterface's kind

    static const SubcommandSpec* find(const QString& name);
    // Every subcommand, in the order of the overview.
    static QList<const SubcommandSpec*> all();
    // The overview of `dbtool --help`.
    static QString overview();
};
