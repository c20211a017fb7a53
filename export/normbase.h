#pragma once
// The norm base: anonymised copies of measurement files whose patient code is "N" and a number.
#include <QByteArray>
#include <QString>

#include "platform/filecopy.h"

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
// system errors) are shown in the message box; the norm base is then as it was. True when added (also when
// only the norm base's flush failed: the message then says the measurement is there, not confirmed stored).
bool AddToNormBase(const QString &source, const QString &normBase);

// Adds measurements to the norm base one after the other as AddToNormBase does, at the speed of the medium:
// the copies are written together and named in groups (CCopyBatch), each with the next norm number. Once
// the norm base's disk is full nothing more is written; Finish then says how many were added, how many not,
// and the space they still need.
class TNormBaseAdder {
public:
    explicit TNormBaseAdder(const QString &normBase) : FNormBase(normBase) {}
    // Finishes (Finish) unless that was done.
    ~TNormBaseAdder();
    TNormBaseAdder(const TNormBaseAdder &) = delete;
    TNormBaseAdder &operator=(const TNormBaseAdder &) = delete;
    // As AddToNormBase; true when the copy is written (it gets its name at the latest in Finish).
    bool Add(const QString &source);
    // Names every copy and puts all on the medium; then one message in the norm base's words tells of its
    // full disk (30805: the counts and the space needed), the measurements not added (30806, each the norm
    // base's file) and those in the norm base not confirmed stored (30801).
    void Finish();

private:
    QString FNormBase;
    CCopyBatch FBatch;
    int FLast = -1; // the last norm number given (-1: not read yet)
    TCopyNoSpace FNoSpace;
    long long FNotCopiedBytes = 0;
    bool FFinished = false;
};
