#include "pinyin/word2pyjc.h"

// Placeholder bodies until the table is generated.
const QString CWord2Pyjc::strChineseFirstPY;

QString CWord2Pyjc::ToChineseSpell(QString text) { return text; }
int CWord2Pyjc::Word2Pyjc(const char*, char*, int) { return 1; }
