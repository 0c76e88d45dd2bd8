#include "answercopy.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstring>

namespace AnswerCopy {
namespace {

constexpr const char* kCategory = "dovEdIdeZerOrurovazo.answer";
// A refusal is a small object; the start of a huge answer is enough to see
// that it is none, and dbtool never holds a second copy of it.
constexpr int kKept = 64 * 1024;

QLoggingCategory::CategoryFilter g_rulesFilter = nullptr;
QtMessageHandler g_nextHandler = nullptr;
bool g_shown = false; // the rules enable the category: its lines go on to stderr
QString g_answer;     // the start of the last answer

bool isAnswerCategory(const char* name)
{
    return name && std::strcmp(name, kCategory) == 0;
}

// The rules decide whether the copy is shown; dbtool reads it either way.
void keepAnswerCategoryOn(QLoggingCategory* category)
{
    if (g_rulesFilter)
        g_rulesFilter(category);
    if (isAnswerCategory(category->categoryName())) {
        g_shown = category->isDebugEnabled();
        category->setEnabled(QtDebugMsg, true);
    }
}

void keepAnswer(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && isAnswerCategory(context.category)) {
        // One call per dbtool run: each piece continues the one answer.
        if (g_answer.size() < kKept)
            g_answer += message.left(kKept - g_answer.size());
        if (!g_shown)
            return;
    }
    g_nextHandler(type, context, message);
}

} // namespace

void install()
{
    g_nextHandler = qInstallMessageHandler(keepAnswer);
    g_rulesFilter = QLoggingCategory::installFilter(keepAnswerCategoryOn);
}

QString serviceMessage(int code)
{
    const QJsonObject answer = QJsonDocument::fromJson(g_answer.toUtf8()).object();
    const QJsonValue answerCode = answer.value(QStringLiteral("code"));
    if (!answerCode.isDouble() || answerCode.toDouble() != code)
        return QString();
    return answer.value(QStringLiteral("message")).toString();
}

} // namespace AnswerCopy
