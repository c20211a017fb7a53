#pragma once
// The norm base: anonymised copies of measurement files whose patient code is "N" and a number.
#include <QByteArray>
#include <QString>

// "N%d"
inline constexpr const char *NormCodeFormat = "N%d";

// The norm number of one measurement file: the number after an 'N' at the start of its code field, 0 when
// the code is no norm code. A file that cannot be opened or read shows 158, 159 or 160 and counts 0.
int ReadNormCodeNumber(const QString &path);
// The largest norm number of the "*.tdb" files (any letter case) of the folder; 133 and 0 when it is no folder.
int MaxNormCodeNumber(const QString &normBase);
// The norm-base copy of a measurement file's bytes: name field zero, code field "N<number>" and zeros.
QByteArray AnonymisedForNorm(QByteArray measurement, int number);
// Adds one measurement file to the norm base under its own file name with the next norm number. An existing
// copy is replaced only after question 154. Failures (156 unreadable or short source, 157 unwritable target,
// system errors) are shown in the message box; the norm base is then as it was. True when added.
bool AddToNormBase(const QString &source, const QString &normBase);
