#include "settings/copyoutcome.h"

#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QDir>

#include <algorithm>

namespace {
constexpr int kFilesNotCopied = 30101; // "%d {file|files} could not be copied:"
constexpr int kAndMore = 30220;        // "... and %d more."
constexpr int kDestinationFull = 30660; // "The destination is full, so the copy stopped: ..."

// The first kCopyFailuresNamed files, each on its line with its reason, then how many more.
QString FileLines(const QList<TCopyFailure> &files)
{
    QString text;
    const int named = int(std::min<qsizetype>(files.size(), kCopyFailuresNamed));
    for (int i = 0; i < named; ++i)
        text += QLatin1Char('\n') + FailedFileLine(files[i].Path, files[i].Reason);
    if (files.size() > named)
        text += QLatin1Char('\n') + FormatNumberedText(LoadText(kAndMore), {int(files.size() - named)});
    return text;
}
} // namespace

QString CopyFailuresText(const QList<TCopyFailure> &failures)
{
    if (failures.isEmpty())
        return {};
    return FormatNumberedText(LoadText(kFilesNotCopied), {int(failures.size())}) + FileLines(failures);
}

QString NoSpaceText(const TCopyNoSpace &noSpace)
{
    if (!noSpace.Full)
        return {};
    return FormatNumberedText(LoadText(kDestinationFull),
                              {int(noSpace.Copied), int(noSpace.NotCopied),
                               QVariant::fromValue(TByteAmount{std::max(1LL, noSpace.BytesNeeded)})});
}

QString UnconfirmedCopyText(const QList<TCopyFailure> &files, const QString &destination, int textId)
{
    if (files.isEmpty())
        return {};
    return FormatNumberedText(LoadText(textId), {int(files.size()), QDir::toNativeSeparators(destination)}) +
           FileLines(files);
}

QString CopyOutcomeText(const TCopyOutcome &outcome, int unconfirmedTextId)
{
    QStringList parts;
    for (const QString &part : {NoSpaceText(outcome.NoSpace), CopyFailuresText(outcome.Failed),
                                UnconfirmedCopyText(outcome.Unconfirmed, outcome.Destination, unconfirmedTextId)})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QLatin1Char('\n'));
}
