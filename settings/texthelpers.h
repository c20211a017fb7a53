#pragma once
// Multi-line values keep each line break as ";;" inside INI files and the objects that mirror them.
#include <QString>

// Every CR LF pair becomes ";;" (same length); a CR without LF stays.
QString TextToIni(const QString &text);
// Every ";;" becomes CR LF, or one blank when oneLine is set. Pairs are taken left to right and a
// converted pair is not looked at again, so ";;;;" gives two line breaks and ";;;" one and a ';'.
QString IniToText(const QString &text, bool oneLine = false);
// The text up to, not including, its first '.'; the whole text when it has none.
QString CutAtDot(const QString &text);
