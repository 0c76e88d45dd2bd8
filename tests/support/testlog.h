#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Reads what the library wrote through the real ZarAvo.so. The test main
// points ZARAVO_LOG_DIR at a fresh folder for every test process.
namespace TestLog {

struct Line
{
    int level = 0;
    QString text;
};

QString directory();
std::vector<Line> lines();
// Texts of the lines, optionally of one level only.
QStringList texts(int level = 0);
// Index of the first line at or after from whose text contains needle; -1.
int find(const QString& needle, int from = 0);
bool contains(const QString& needle);
// Everything written to the log, in one text.
QString all();

} // namespace TestLog
