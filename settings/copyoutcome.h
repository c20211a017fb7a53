#pragma once
// What a copy of many files tells at its end, in one message for all its files: a full destination with
// the counts and the space still needed, the files that could not be copied, and the files that got their
// names but whose disk did not confirm that they are stored (a failing medium's folder flush). Every copy
// command words its outcome here: COPYING, ADD TO NORM and the archive form's SAVE.
#include "platform/filecopy.h"

#include <QList>
#include <QString>

struct TCopyOutcome {
    QList<TCopyFailure> Failed;      // files (or folders) not copied, in the order met, with their reasons
    QList<TCopyFailure> Unconfirmed; // files copied under their names, not confirmed stored (the targets)
    TCopyNoSpace NoSpace;            // the destination was full
    QString Destination;             // the folder the copy went to
    qsizetype Copied = 0;            // the files that got their names there (the unconfirmed ones too)
    bool Told = false;               // a failure was already told in its own box
    bool Clean() const { return Failed.isEmpty() && Unconfirmed.isEmpty() && !NoSpace.Full; }
};

// The files a message names at most; the rest are counted (30220).
inline constexpr int kCopyFailuresNamed = 5;
// The words of an outcome: a copy's, or those of the norm base, which speak of measurements added to it.
enum class TCopyWords { Copy, NormBase };
// The message of failed copies: how many (30101; for the norm base 30806, with the norm base destination),
// then the first kCopyFailuresNamed of them, each on its line with its reason, then how many more there
// are. Empty without failures.
QString CopyFailuresText(const QList<TCopyFailure> &failures, TCopyWords words = TCopyWords::Copy,
                         const QString &destination = QString());
// The message of a full destination: the counts and the space needed (30660; for the norm base 30805,
// naming destination); empty when it was not full.
QString NoSpaceText(const TCopyNoSpace &noSpace, TCopyWords words = TCopyWords::Copy,
                    const QString &destination = QString());
// The words of files copied under their names whose disk did not confirm that they are stored: the count
// and the destination in textId (30800 for a copy, 30801 for the norm base), then the first
// kCopyFailuresNamed files each with the system's reason, then how many more. Empty without such files.
inline constexpr int kCopyNotConfirmedText = 30800;
inline constexpr int kNormNotConfirmedText = 30801;
QString UnconfirmedCopyText(const QList<TCopyFailure> &files, const QString &destination,
                            int textId = kCopyNotConfirmedText);
// The whole message of a copy's outcome (full destination, failures, files not confirmed, in this order,
// each from its line), in the words of a copy or of the norm base; empty when all went well.
QString CopyOutcomeText(const TCopyOutcome &outcome, TCopyWords words = TCopyWords::Copy);
