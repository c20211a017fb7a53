#include "settings/copyoutcome.h"

#include "settings/Ucommon.h"
#include "settings/texthelpers.h"

#include <QDir>

#include <algorithm>

namespace {
constexpr int kFilesNotCopied = 30101; // "%d {file|files} could not be copied:"
constexpr int kAndMore = 30220;        // "... and %d more."
constexpr int kDestinationFull = 30660; // "The destination is full, so the copy stopped: ..."
constexpr int kNormBaseFull = 30805;    // "The disk of the norm base %s is full, so adding to it stopped: ..."
constexpr int kNotAddedToNorm = 30806;  // "%d {measurement was|measurements were} not added to the norm base %s:"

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

QString CopyFailuresText(const QList<TCopyFailure> &failures, TCopyWords words, const QString &destination)
{
    if (failures.isEmpty())
        return {};
    const QString head =
        words == TCopyWords::NormBase
            ? FormatNumberedText(LoadText(kNotAddedToNorm), {int(failures.size()), QDir::toNativeSeparators(destination)})
            : FormatNumberedText(LoadText(kFilesNotCopied), {int(failures.size())});
    return head + FileLines(failures);
}

QString NoSpaceText(const TCopyNoSpace &noSpace, TCopyWords words, const QString &destination)
{
    if (!noSpace.Full)
        return {};
    const QVariant needed = QVariant::fromValue(TByteAmount{std::max(1LL, noSpace.BytesNeeded)});
    if (words == TCopyWords::NormBase)
        return FormatNumberedText(LoadText(kNormBaseFull), {QDir::toNativeSeparators(destination), int(noSpace.Copied),
                                                            int(noSpace.NotCopied), needed});
    return FormatNumberedText(LoadText(kDestinationFull), {int(noSpace.Copied), int(noSpace.NotCopied), needed});
}

QString UnconfirmedCopyText(const QList<TCopyFailure> &files, const QString &destination, int textId)
{
    if (files.isEmpty())
        return {};
    return FormatNumberedText(LoadText(textId), {int(files.size()), QDir::toNativeSeparators(destination)}) +
           FileLines(files);
}

QString CopyOutcomeText(const TCopyOutcome &outcome, TCopyWords words)
{
    const int unconfirmedTextId = words == TCopyWords::NormBase ? kNormNotConfirmedText : kCopyNotConfirmedText;
    QStringList parts;
    for (const QString &part : {NoSpaceText(outcome.NoSpace, words, outcome.Destination),
                                CopyFailuresText(outcome.Failed, words, outcome.Destination),
                                UnconfirmedCopyText(outcome.Unconfirmed, outcome.Destination, unconfirmedTextId)})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QLatin1Char('\n'));
}
