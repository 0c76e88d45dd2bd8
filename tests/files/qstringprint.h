#pragma once

#include <QString>

#include <ostream>

// gtest prints a failing QString as its text instead of its code units.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
