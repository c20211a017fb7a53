// The print dialog opens with the choices of the session's last confirmed print: colour mode, paper,
// the folder of the PDF (or the printer), and each kind of print's orientation.
#include <gtest/gtest.h>

#include "settings/commondialogs.h"
#include "settings/printchoices.h"

#include <QDir>
#include <QPrinter>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {
// What the dialog showed when it opened.
struct TShown {
    QPrinter::ColorMode Mode;
    QPageSize::PageSizeId Paper;
    QPageLayout::Orientation Orientation;
    QString File;
};
} // namespace

TEST(PrintChoices, TheDialogOpensWithTheLastConfirmedPrintsChoices)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("prints"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const PrintDialogHook saved = PrintDialog1();
    const auto restore = qScopeGuard([&] { PrintDialog1() = saved; });
    QList<TShown> shown;
    std::function<bool(QPrinter &)> choose;
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        shown.append({printer.colorMode(), printer.pageLayout().pageSize().id(), printer.pageLayout().orientation(),
                      printer.outputFileName()});
        return choose(printer);
    };
    // PRINT: landscape by its own rule; the doctor prints grey on A5, upright, into a folder. (Double-sided
    // printing, kept too, is a printer's: a PDF has none, and this machine may have no printer.)
    QPrinter first(QPrinter::HighResolution);
    first.setPageOrientation(QPageLayout::Landscape);
    first.setDocName(QStringLiteral("ZIRA measurement"));
    choose = [&](QPrinter &p) {
        p.setColorMode(QPrinter::GrayScale);
        p.setPageSize(QPageSize(QPageSize::A5));
        p.setPageOrientation(QPageLayout::Portrait);
        p.setOutputFileName(QDir(folder).filePath(QStringLiteral("first.pdf")));
        return true;
    };
    ASSERT_TRUE(ChoosePrinter(nullptr, first));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].Mode, QPrinter::Color);
    EXPECT_EQ(shown[0].Orientation, QPageLayout::Landscape);

    // A report (another print, upright by its own rule) and PRINT again: grey, A5, the file in
    // the folder named as the print; the orientation chosen for PRINT comes back to PRINT only.
    choose = [](QPrinter &) { return true; };
    QPrinter report(QPrinter::HighResolution);
    ASSERT_TRUE(ChoosePrinter(nullptr, report));
    QPrinter again(QPrinter::HighResolution);
    again.setPageOrientation(QPageLayout::Landscape);
    again.setDocName(QStringLiteral("ZIRA measurement"));
    ASSERT_TRUE(ChoosePrinter(nullptr, again));
    ASSERT_EQ(shown.size(), 3);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].Mode, QPrinter::GrayScale);
        EXPECT_EQ(shown[i].Paper, QPageSize::A5);
    }
    EXPECT_EQ(shown[1].File, QDir(folder).filePath(QStringLiteral("print.pdf")));
    EXPECT_EQ(shown[1].Orientation, QPageLayout::Portrait) << "the report as it sets itself up";
    EXPECT_EQ(shown[2].File, QDir(folder).filePath(QStringLiteral("ZIRA measurement.pdf")));
    EXPECT_EQ(shown[2].Orientation, QPageLayout::Portrait) << "PRINT as the doctor turned it";

    // A cancelled dialog keeps nothing of what was changed in it.
    choose = [](QPrinter &p) {
        p.setColorMode(QPrinter::Color);
        p.setPageSize(QPageSize(QPageSize::Letter));
        return false;
    };
    QPrinter cancelled(QPrinter::HighResolution);
    EXPECT_FALSE(ChoosePrinter(nullptr, cancelled));
    choose = [](QPrinter &) { return true; };
    QPrinter next(QPrinter::HighResolution);
    ASSERT_TRUE(ChoosePrinter(nullptr, next));
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[4].Mode, QPrinter::GrayScale);
    EXPECT_EQ(shown[4].Paper, QPageSize::A5);

    // Without a dialog nothing is printed.
    PrintDialog1() = nullptr;
    QPrinter none(QPrinter::HighResolution);
    EXPECT_FALSE(ChoosePrinter(nullptr, none));
}

// A print to a printer is kept as such: the next dialog opens on that printer with no file named (a file
// named would print to the file), the colour mode and paper kept all the same.
TEST(PrintChoices, APrintToAPrinterIsOfferedThatPrinterAgain)
{
    TPrintChoices choices;
    QPrinter printed(QPrinter::HighResolution);
    printed.setOutputFileName(QString());
    printed.setColorMode(QPrinter::GrayScale);
    printed.setPageSize(QPageSize(QPageSize::A5));
    choices.Keep(printed, QString());
    QPrinter next(QPrinter::HighResolution);
    choices.ApplyTo(next, QString());
    EXPECT_TRUE(next.outputFileName().isEmpty());
    EXPECT_EQ(next.printerName(), printed.printerName());
    EXPECT_EQ(next.colorMode(), QPrinter::GrayScale);
    EXPECT_EQ(next.pageLayout().pageSize().id(), QPageSize::A5);
}
