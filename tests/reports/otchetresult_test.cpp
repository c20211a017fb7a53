// The report lists window and the template: tabs, counts and boxes of the categories, PRINT ALL and PRINT
// SINGLE to PDF, the template's texts with their limits, what OK and CANCEL store, and the pictures.
#include "tests/export/export_fixture.h"
#include "tests/reports/report_fixture.h"
#include "tests/common/typedtexts.h"

#include "platform/codepage.h"
#include "platform/filecopy.h"
#include "tests/common/fulldisk.h"
#include "reports/Ufmotchet.h"
#include "reports/Ufmotchetresult.h"
#include "reports/Ufmotchetshablon.h"
#include "reports/reportpage.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/wholetext.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/texthelpers.h"
#include "platform/ini.h"

#include <QApplication>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <clocale>

namespace {
const QString KA = QStringLiteral("1417600000.tdb"); // Ann, left
const QString KB = QStringLiteral("1417603600.tdb"); // Bob
const QString KC = QStringLiteral("1417607200.tdb"); // Cat, left
const QString KC2 = QStringLiteral("1417610800.tdb"); // Cat, right (focal)
const QString KD = QStringLiteral("1417614400.tdb"); // Dan
const QString KE = QStringLiteral("1417618000.tdb"); // Eve

QString PdfPageText(const QString &pdf, int page)
{
    QProcess p;
    p.start("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), "-layout", pdf, "-"});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString PdfInfo(const QString &pdf, const QString &field)
{
    QProcess p;
    p.start("pdfinfo", {pdf});
    p.waitForFinished(30000);
    const QRegularExpression re(field + R"(:\s+(.*))");
    return re.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).trimmed();
}

QRgb Rgb(const QColor &c) { return c.rgb() & 0xFFFFFFu; }

class OtchetResult : public ExportTest {
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        ProgramSettings->ScreeningMode = true;
        savedPrint = PrintDialog1();
        PrintDialog1() = [this](QWidget *, QPrinter &printer) {
            ++Dialogs;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageMargins(QMarginsF(20, 15, 10, 10), QPageLayout::Millimeter);
            if (Choose)
                Choose(printer);
            return true;
        };
        ArchiveDateLocale() = QLocale(QLocale::English, QLocale::UnitedKingdom);
        pdf = base.filePath("report.pdf");
    }
    void TearDown() override
    {
        PrintDialog1() = savedPrint;
        ArchiveDateLocale() = QLocale::system();
        ExportTest::TearDown();
    }
    OTCHET_DATA *Add(const QString &file, const char *code, const char *name, uint8_t side, float mean)
    {
        auto r = Record(code, name, 2014, 12, 3, side);
        r->Layer2Mean = mean;
        r->Age = 40;
        r->BirthYear = 1974;
        r->BirthMonth = 2;
        r->BirthDay = 1;
        return a.Add(file, std::move(r));
    }
    // Five patients: Ann and Bob in Norm, Cat focal (her right image), Dan risk, Eve violation.
    void FivePatients(TReportLists &lists)
    {
        Add(KA, "A1", "Ann", 1, 0.31f);
        Add(KB, "B2", "Bob", 1, 0.42f);
        Add(KC, "C3", "Cat", 1, 0.33f);
        Add(KC2, "C3", "Cat", 2, 0.77f);
        Add(KD, "D4", "Dan", 1, 0.25f);
        Add(KE, "E5", "Eve", 2, 0.55f);
        const std::pair<const char *, const char *> patients[] = {{"A1", "Ann"}, {"B2", "Bob"}, {"C3", "Cat"},
                                                                  {"C3", "Cat"}, {"D4", "Dan"}, {"E5", "Eve"}};
        const QString keys[] = {KA, KB, KC, KC2, KD, KE};
        for (int i = 0; i < 6; ++i)
            lists.AddToReportLists(LineOf(patients[i].first, patients[i].second, keys[i]), 0);
        lists.AddToReportLists(LineOf("C3", "Cat", KC2), 1);
        lists.AddToReportLists(LineOf("D4", "Dan", KD), 2);
        lists.AddToReportLists(LineOf("E5", "Eve", KE), 3);
    }
    QByteArray IniBytes() const { return FileBytes(ProgramSettings->IniPath()); }
    MemoryArchive a;
    QString pdf;
    int Dialogs = 0;
    std::function<void(QPrinter &)> Choose; // what the person chooses in the dialog besides the file
    PrintDialogHook savedPrint;
};
} // namespace

TEST_F(OtchetResult, ListsWindowShowsTheCategoriesThatHoldLines)
{
    TfmOtchetResult f(&a.List);
    EXPECT_EQ(fmOtchetResult, &f);
    Add(KA, "A1", "Ann", 1, 0.3f);
    Add(KB, "B2", "Bob", 1, 0.3f);
    Add(KC, "C3", "Cat", 1, 0.3f);
    for (const auto &[code, name, key] : {std::tuple{"A1", "Ann", KA}, {"B2", "Bob", KB}, {"C3", "Cat", KC}})
        f.AddToReportLists(LineOf(code, name, key), 0);
    f.AddToReportLists(LineOf("C3", "Cat", KC), 1);
    f.PrepareLists();
    EXPECT_EQ(f.size(), QSize(503, 464));
    EXPECT_EQ(f.rzpctrlOtchet->currentIndex(), 0);
    const bool shown[4] = {true, true, false, false};
    const char *counts[4] = {"2", "1", "0", "0"};
    TALEdit *edits[4] = {f.aledNorma, f.aledOchagIzmenElektropr, f.aledGruppaRiska, f.aledNarushMammShemy};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(f.rzpctrlOtchet->isTabVisible(c), shown[c]) << c;
        EXPECT_EQ(f.IncludeBoxOf(c)->isChecked(), shown[c]) << c;
        EXPECT_EQ(f.IncludeBoxOf(c)->isEnabled(), shown[c]) << c;
        EXPECT_EQ(edits[c]->text(), counts[c]) << c;
        EXPECT_TRUE(edits[c]->isReadOnly());
        EXPECT_EQ(f.rzpctrlOtchet->tabText(c), LoadText(CategoryTitleId(c)));
    }
    EXPECT_EQ(f.allstbxNorma->item(0)->text(), "A1 Ann");
    EXPECT_EQ(f.allstbxNorma->item(1)->text(), "B2 Bob");
    EXPECT_EQ(f.allstbxOchagIzmenElektropr->item(0)->text(), "C3 Cat");
    for (TALButton *b : {f.albnShablon, f.albnPrintCurrent, f.albnPrint, f.albnCancel}) {
        EXPECT_EQ(b->y(), 438) << b->text().toStdString();
        EXPECT_EQ(b->height(), 24);
    }
    EXPECT_EQ(f.albnPrint->text(), "PRINT ALL");
    EXPECT_EQ(f.albnPrintCurrent->text(), "PRINT SINGLE");
    // The strip right of the tabs is see-through.
    f.show();
    const QRect tabs = f.rzpctrlOtchet->tabBar()->geometry();
    EXPECT_FALSE(f.mask().contains(QPoint(500, tabs.center().y())));
    EXPECT_TRUE(f.mask().contains(QPoint(250, 200)));
    f.grab();
    const QImage shot = f.grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + "/otchet_result.png"));
    // Esc closes it.
    f.hide();
    WhenModalShown([](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    EXPECT_EQ(f.ShowModal(), mrCancel);
}

TEST_F(OtchetResult, ArchiveFormEnablesReportPrintingWhileAListHoldsALine)
{
    const QString archive = base.filePath("12_2014");
    ASSERT_TRUE(QDir().mkdir(archive));
    ProgramSettings->PatientsBase = archive;
    ReportFile r;
    WriteReportFile(archive, r);
    TfmOtchet f;
    auto *lists = dynamic_cast<TfmOtchetResult *>(f.ReportLists.get());
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->Categories.LineTexts(0), QStringList{"P1 Anna"});
    EXPECT_TRUE(f.albnPrintOtchet->isEnabled());
    // Another archive without measurements: the old lines go, and with them the command.
    QTemporaryDir empty;
    FolderDialog1() = [&](QWidget *, const QString &) { return empty.path(); };
    f.albnArhivSearch->click();
    EXPECT_FALSE(lists->HasLines());
    EXPECT_FALSE(f.albnPrintOtchet->isEnabled());
}

TEST_F(OtchetResult, PrintAllPrintsOnePagePerIncludedLineInCategoryOrder)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    f.PrintAllReports();
    EXPECT_EQ(Dialogs, 1);
    ASSERT_TRUE(QFileInfo::exists(pdf));
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "5");
    EXPECT_EQ(PdfInfo(pdf, "Title"), LoadText(3500));
    EXPECT_EQ(PdfInfo(pdf, "Page size").contains("595"), true); // portrait A4
    const char *names[5] = {"Ann", "Bob", "Cat", "Dan", "Eve"};
    for (int i = 0; i < 5; ++i) {
        const QString text = PdfPageText(pdf, i + 1);
        EXPECT_TRUE(text.contains(QString("Name : ") + names[i])) << i << text.toStdString();
        for (int j = 0; j < 5; ++j)
            if (j != i) {
                EXPECT_FALSE(text.contains(names[j])) << i << " " << j;
            }
    }
    // Cat's page: both breasts, the right one with local changes.
    const QString cat = PdfPageText(pdf, 3);
    EXPECT_TRUE(cat.contains("0.33")) << cat.toStdString();
    EXPECT_TRUE(cat.contains("0.77"));
    EXPECT_TRUE(cat.contains("YES (right)"));
    EXPECT_TRUE(cat.contains("01/02/1974"));
    // The rule's place on the page matches the printable area (20 mm left, 15 mm top, 10 mm right and bottom).
    const QString png = base.filePath("page");
    ASSERT_EQ(QProcess::execute("pdftoppm", {"-r", "72", "-f", "1", "-l", "1", "-png", "-singlefile", pdf, png}), 0);
    const QImage page(png + ".png");
    ASSERT_FALSE(page.isNull());
    const QRectF area(20 / 25.4 * 72, 15 / 25.4 * 72, (210 - 30) / 25.4 * 72, (297 - 25) / 25.4 * 72);
    const double sx = area.width() / kReportPageWidth, sy = area.height() / kReportPageHeight;
    const int x = int(area.left() + 300 * sx);
    int top = -1, bottom = -1;
    for (int y = int(area.top() + 250 * sy); y < int(area.top() + 290 * sy); ++y) {
        const bool dark = qGray(page.pixel(x, y)) < 100;
        if (dark && top < 0)
            top = y;
        if (dark && top >= 0 && bottom == y - 1)
            bottom = y;
        if (dark && top == y)
            bottom = y;
    }
    EXPECT_NEAR(top, area.top() + 267 * sy, 1.5);
    EXPECT_NEAR(bottom + 1, area.top() + 272 * sy, 1.5);
    int left = -1;
    for (int px = 0; px < page.width() && left < 0; ++px)
        if (qGray(page.pixel(px, (top + bottom) / 2)) < 100)
            left = px;
    EXPECT_NEAR(left, area.left() + 12 * sx, 1.5);
    page.save(QCoreApplication::applicationDirPath() + "/report_page.png");

    // Risk and violation left out.
    QFile::remove(pdf);
    f.alchbxGruppaRiska->setChecked(false);
    f.alchbxNarushMammShemy->setChecked(false);
    f.PrintAllReports();
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "3");
    EXPECT_TRUE(PdfPageText(pdf, 3).contains("Cat"));
    // Nothing included: the dialog, then no job.
    QFile::remove(pdf);
    f.alchbxNorma->setChecked(false);
    f.alchbxOchagIzmenElektropr->setChecked(false);
    f.PrintAllReports();
    EXPECT_EQ(Dialogs, 3);
    EXPECT_FALSE(QFileInfo::exists(pdf));
}

// The dialog's pages 2 to 3 and two copies, not collated: Bob's and Cat's pages twice each, in the document's
// order; pages past the last one print nothing and leave the file that was there.
TEST_F(OtchetResult, PrintAllPrintsTheChosenPagesAndCopies)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    Choose = [](QPrinter &printer) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
        printer.setCopyCount(2);
        printer.setCollateCopies(false);
    };
    f.PrintAllReports();
    ASSERT_TRUE(QFileInfo::exists(pdf));
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "4");
    const char *names[] = {"Bob", "Bob", "Cat", "Cat"};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(PdfPageText(pdf, i + 1).contains(QString("Name : ") + names[i])) << i;
    const QByteArray printed = FileBytes(pdf);
    Choose = [](QPrinter &printer) {
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(6, 7);
    };
    f.PrintAllReports();
    EXPECT_EQ(FileBytes(pdf), printed);
}

// A long PRINT ALL shows the page it is drawing under the wait cursor by repainting that one label: nothing
// waiting in the event queue runs meanwhile, and the label goes when the print ends. Until the delay has
// passed nothing is shown.
TEST_F(OtchetResult, PrintAllShowsThePageItDraws)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    struct Painted {
        QString Text;
        bool Waiting;
    };
    QList<Painted> painted;
    struct Recorder : QObject {
        QList<Painted> *Into;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Paint) {
                const QCursor *c = QApplication::overrideCursor();
                Into->append({static_cast<QLabel *>(o)->text(), c && c->shape() == Qt::WaitCursor});
            }
            return false;
        }
    } recorder;
    recorder.Into = &painted;
    f.lPrintProgress->installEventFilter(&recorder);
    bool queueRan = false;
    QTimer::singleShot(0, &f, [&] { queueRan = true; });

    f.PrintProgressDelayMs = 0;
    f.PrintAllReports();
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "5");
    QStringList texts;
    for (const Painted &p : painted) {
        texts << p.Text;
        EXPECT_TRUE(p.Waiting) << p.Text.toStdString();
    }
    EXPECT_EQ(texts, (QStringList{"Printing page 1 of 5 ...", "Printing page 2 of 5 ...", "Printing page 3 of 5 ...",
                                  "Printing page 4 of 5 ...", "Printing page 5 of 5 ..."}));
    EXPECT_FALSE(queueRan);
    EXPECT_TRUE(f.lPrintProgress->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    painted.clear();
    f.PrintProgressDelayMs = 3600 * 1000;
    f.PrintAllReports();
    EXPECT_TRUE(painted.isEmpty());
    EXPECT_TRUE(f.lPrintProgress->isHidden());
    QTest::qWait(1);
    EXPECT_TRUE(queueRan);
}

TEST_F(OtchetResult, PrintSingleAndPrintAllClosing)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    // No selection: no dialog.
    f.albnPrintCurrent->click();
    EXPECT_EQ(Dialogs, 0);
    EXPECT_FALSE(QFileInfo::exists(pdf));
    f.rzpctrlOtchet->setCurrentIndex(0);
    f.allstbxNorma->item(1)->setSelected(true);
    f.albnPrintCurrent->click();
    EXPECT_EQ(Dialogs, 1);
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "1");
    EXPECT_TRUE(PdfPageText(pdf, 1).contains("Bob"));
    // PRINT ALL closes the window after printing.
    QFile::remove(pdf);
    WhenModalShown([&](QWidget *) { f.albnPrint->click(); });
    EXPECT_EQ(f.ShowModal(), mrOk);
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "5");
}

// The print dialog opens with the choices of the session's last print, whichever command printed it: PRINT
// SINGLE printed grey on A5 into a folder of the doctor's, and PRINT ALL (and PRINT SINGLE again) open grey,
// on A5, with the file in that folder; the print is grey and A5 as the dialog shows. A cancelled dialog
// keeps nothing of what it showed.
TEST_F(OtchetResult, ThePrintDialogOpensWithTheLastPrintsChoices)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    const QString folder = base.filePath("prints");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct TShown {
        QPrinter::ColorMode mode;
        QPageSize::PageSizeId paper;
        QString file;
    };
    QList<TShown> shown;
    bool confirm = true;
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        shown.append({printer.colorMode(), printer.pageLayout().pageSize().id(), printer.outputFileName()});
        if (shown.size() == 1) { // the doctor's choices, once
            printer.setColorMode(QPrinter::GrayScale);
            printer.setPageSize(QPageSize(QPageSize::A5));
            printer.setOutputFileName(QDir(folder).filePath("grey.pdf"));
        }
        return confirm;
    };
    f.rzpctrlOtchet->setCurrentIndex(0);
    f.allstbxNorma->item(1)->setSelected(true);
    f.albnPrintCurrent->click(); // PRINT SINGLE
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].mode, QPrinter::Color) << "the session's first print opens as Qt sets a printer up";
    const QString grey = QDir(folder).filePath("grey.pdf");
    ASSERT_TRUE(QFileInfo::exists(grey));
    EXPECT_TRUE(PdfInfo(grey, "Page size").startsWith("420")) << "A5 upright";

    f.PrintAllReports(); // PRINT ALL: another command
    ASSERT_EQ(shown.size(), 2);
    const QString all = shown[1].file;
    ASSERT_TRUE(QFileInfo::exists(all));
    EXPECT_EQ(PdfInfo(all, "Pages"), "5");
    EXPECT_TRUE(PdfInfo(all, "Page size").startsWith("420")) << "A5 as the dialog showed";
    f.albnPrintCurrent->click();
    ASSERT_EQ(shown.size(), 3);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(shown[i].mode, QPrinter::GrayScale);
        EXPECT_EQ(shown[i].paper, QPageSize::A5);
        EXPECT_EQ(QFileInfo(shown[i].file).absolutePath(), QFileInfo(folder).absoluteFilePath());
    }

    // A cancelled dialog keeps nothing: the next opens as the last print was made.
    confirm = false;
    PrintDialog1() = [&, inner = PrintDialog1()](QWidget *w, QPrinter &printer) {
        const bool ok = inner(w, printer);
        printer.setColorMode(QPrinter::Color);
        printer.setPageSize(QPageSize(QPageSize::Letter));
        return ok;
    };
    f.PrintAllReports();
    confirm = true;
    f.PrintAllReports();
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown[4].mode, QPrinter::GrayScale);
    EXPECT_EQ(shown[4].paper, QPageSize::A5);
}

// The print dialog of PRINT SINGLE and PRINT ALL opens on the report, not on an unnamed print: it is named
// the report (the name it offers for a file) and upright, and what the doctor confirms is kept as the
// report's: the next report's dialog offers the report's name in the folder chosen, the orientation kept
// under the report's name.
TEST_F(OtchetResult, ThePrintDialogOffersTheReportsName)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    const QString folder = base.filePath("prints");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct TShown {
        QString name, file;
        QPageLayout::Orientation orientation;
    };
    QList<TShown> shown;
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        shown.append({printer.docName(), printer.outputFileName(), printer.pageLayout().orientation()});
        if (shown.size() == 1)
            printer.setOutputFileName(QDir(folder).filePath("first.pdf"));
        return true;
    };
    const QString report = LoadText(3500);
    f.rzpctrlOtchet->setCurrentIndex(0);
    f.allstbxNorma->item(1)->setSelected(true);
    f.albnPrintCurrent->click(); // PRINT SINGLE
    f.PrintAllReports();
    ASSERT_EQ(shown.size(), 2);
    for (const TShown &s : shown) {
        EXPECT_EQ(s.name, report);
        EXPECT_EQ(s.orientation, QPageLayout::Portrait);
    }
    EXPECT_EQ(shown[1].file, QDir(folder).filePath(report + ".pdf")) << "the report's name in the folder chosen";
    EXPECT_TRUE(SessionPrintChoices().Orientations.contains(report));
    EXPECT_FALSE(SessionPrintChoices().Orientations.contains(QString())) << "the report kept as an unnamed print";
}

// PRINT ALL to a PDF over an earlier report on a full medium: the earlier file stays byte for byte, the
// box names the file and the reason, and the window stays open with its lists to print again.
TEST_F(OtchetResult, PrintAllToAFullDiskKeepsTheOldFileSaysWhyAndStaysOpen)
{
    QTemporaryDir stick;
    TFullDisk disk(stick.path(), "size=1m");
    if (!disk.Mounted)
        GTEST_SKIP() << "a tmpfs needs root";
    pdf = stick.filePath(QStringLiteral("report.pdf"));
    const QByteArray old = "%PDF-1.4\nthe report of last week\n%%EOF\n";
    {
        QFile file(pdf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    }
    ASSERT_TRUE(disk.Fill());
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    bool stayedOpen = false;
    WhenModalShown([&](QWidget *) {
        f.albnPrint->click();
        stayedOpen = f.isVisible();
        f.albnCancel->click();
    });
    EXPECT_EQ(f.ShowModal(), mrCancel);
    EXPECT_EQ(Dialogs, 1);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(157), {pdf}) + '\n' + SystemErrorReason(ENOSPC)});
    EXPECT_EQ(FileBytes(pdf), old);
    EXPECT_EQ(QDir(stick.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".filler", "report.pdf"}));
}

TEST_F(OtchetResult, TemplateOkStoresTheCommonTextsAndTheTabsCategoryOnly)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    f.rzpctrlOtchet->setCurrentIndex(1);
    ProgramSettings->SaveToIni();
    QString before[12];
    for (int i = 0; i < 12; ++i)
        before[i] = ProgramSettings->ReportTexts[i];
    TfmOtchetShablon *t = f.fmOtchetShablon.get();
    double opacityWhileOpen = 1.0;
    WhenModalShown([&](QWidget *w) {
        ASSERT_EQ(w, t);
        opacityWhileOpen = f.windowOpacity();
        EXPECT_EQ(t->lOtchetForma->text(), LoadText(1822));
        EXPECT_EQ(t->lFIO_Result->text(), "Cat");
        EXPECT_EQ(t->lReference_Result->text(), "YES (right)");
        EXPECT_EQ(t->lRight->palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_EQ(t->lRight_Result->palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_EQ(Rgb(t->lLeft->palette().color(QPalette::WindowText)), look::Grey);
        EXPECT_EQ(t->lLeft_Result->text(), "0.33");
        const std::pair<TTemplateMemo *, QString> texts[] = {
            {t->ntmemOrganization, QStringLiteral("乳腺筛查报告\n第二行")},
            {t->ntmemPribor, "Device X"},
            {t->ntmemLocation, "Room 7"},
            {t->ntmemDoctor, "Dr. Li"},
            {t->ntmemSignature, ""},
            {t->ntmemDisclaimer, "One\nTwo"},
            {t->ntmemNote, "Focal conclusion"},
            {t->ntmemInterpretation, "Focal interpretation"},
            {t->ntmemSuggestion, "Focal suggestion"}};
        for (const auto &[memo, text] : texts)
            memo->setPlainText(text);
        t->albnOk->click();
    });
    f.albnShablon->click();
    EXPECT_LT(opacityWhileOpen, 0.8);
    EXPECT_EQ(f.windowOpacity(), 1.0);
    EXPECT_EQ(ProgramSettings->ReportOrganization, QStringLiteral("乳腺筛查报告;;第二行"));
    EXPECT_EQ(ProgramSettings->ReportDevice, "Device X");
    EXPECT_EQ(ProgramSettings->ReportPlace, "Room 7");
    EXPECT_EQ(ProgramSettings->ReportDoctor, "Dr. Li");
    EXPECT_EQ(ProgramSettings->ReportSignature, "");
    EXPECT_EQ(ProgramSettings->ReportDisclaimer, "One;;Two");
    for (int i = 0; i < 12; ++i) {
        if (i / 3 == 1)
            continue;
        EXPECT_EQ(ProgramSettings->ReportTexts[i], before[i]) << i;
    }
    EXPECT_EQ(ProgramSettings->ReportTexts[3], "Focal conclusion");
    EXPECT_EQ(ProgramSettings->ReportTexts[4], "Focal interpretation");
    EXPECT_EQ(ProgramSettings->ReportTexts[5], "Focal suggestion");
    // The file holds the quoted code page 936 text.
    const QByteArray ini = IniBytes();
    EXPECT_TRUE(ini.contains("=\"" + cp936::FromUnicode(QStringLiteral("乳腺筛查报告;;第二行")) + "\"\r\n"));
    // A reload, with the C library in the C locale, gives the text back.
    const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    CProgramSettings reloaded(ProgramSettings->ProgramFile(), QStringLiteral("5.6.0.0"));
    reloaded.LoadFromIni(false);
    std::setlocale(LC_ALL, savedLocale.c_str());
    EXPECT_EQ(reloaded.ReportOrganization, QStringLiteral("乳腺筛查报告;;第二行"));
    EXPECT_EQ(reloaded.ReportTexts[3], "Focal conclusion");
    // The next page has no signature: the disclaimer moves up.
    EXPECT_TRUE(ReportPageTextsOf(reloaded, 1).Signature.isEmpty());

    // CANCEL stores nothing.
    const QByteArray stored = IniBytes();
    WhenModalShown([&](QWidget *) {
        t->ntmemOrganization->setPlainText("Changed");
        t->ntmemNote->setPlainText("Changed");
        t->albnCancel->click();
    });
    f.albnShablon->click();
    EXPECT_EQ(IniBytes(), stored);
    EXPECT_EQ(ProgramSettings->ReportTexts[3], "Focal conclusion");
    EXPECT_EQ(f.windowOpacity(), 1.0);
}

TEST_F(OtchetResult, TemplateLineAndByteLimits)
{
    TfmOtchetResult f(&a.List);
    TfmOtchetShablon &t = *f.fmOtchetShablon;
    t.show();
    TTemplateMemo *note = t.ntmemNote;
    EXPECT_EQ(note->LineLimit, 3);
    const int limits[9] = {2, 2, 2, 3, 3, 3, 2, 2, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(t.Overlays()[size_t(i)]->LineLimit, limits[i]) << i;
    // Enter at three lines is refused.
    note->setPlainText("one\ntwo\nthree");
    note->setFocus();
    note->moveCursor(QTextCursor::End);
    QTest::keyClick(note, Qt::Key_Return);
    EXPECT_EQ(note->toPlainText(), "one\ntwo\nthree");
    note->setPlainText("one\ntwo");
    note->moveCursor(QTextCursor::End);
    QTest::keyClick(note, Qt::Key_Return);
    EXPECT_EQ(note->toPlainText(), "one\ntwo\n");
    // Pasting four lines keeps three.
    note->clear();
    note->insertPlainText("a\nb\nc\nd");
    EXPECT_EQ(note->toPlainText(), "a\nb\nc");
    // Wrapped lines count: a long line that wraps in two, and two more lines.
    QString longLine;
    while (WrappedLineCount(longLine, note->font(), note->TextWidth()) < 2)
        longLine += QStringLiteral("word ");
    note->setPlainText(longLine + "\nx\ny");
    EXPECT_EQ(note->LineCount(), 3);
    EXPECT_FALSE(note->toPlainText().contains('y'));
    // The overlay's own layout shows the lines we count.
    note->setPlainText(longLine + "\nx");
    int shown = 0;
    for (QTextBlock b = note->document()->begin(); b.isValid(); b = b.next()) {
        note->document()->documentLayout()->blockBoundingRect(b);
        shown += b.layout()->lineCount();
    }
    EXPECT_EQ(shown, note->LineCount());
    // Every line of a limit is in sight.
    for (TTemplateMemo *m : t.Overlays())
        if (m->LineLimit > 0) {
            EXPECT_LE(m->LineLimit * QFontMetrics(m->font()).height(), m->viewport()->height()) << m->LineLimit;
        }
    // The disclaimer takes ten lines.
    t.ntmemDisclaimer->setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    EXPECT_EQ(t.ntmemDisclaimer->toPlainText().count('\n'), 9);
    // 254 bytes of code page 936 in a template text: the 255th is refused, a line break counts two.
    TTemplateMemo plain; // a template text without a line limit
    plain.resize(t.ntmemDisclaimer->size());
    TTemplateMemo *org = &plain;
    org->setFocus();
    org->setPlainText(QString(254, QLatin1Char('x')));
    EXPECT_EQ(TemplateTextBytes(org->toPlainText()), 254);
    org->moveCursor(QTextCursor::End);
    QTest::keyClicks(org, "y");
    EXPECT_EQ(org->toPlainText(), QString(254, QLatin1Char('x')));
    org->setPlainText(QString(126, QChar(0x4E73)) + "a"); // 253 bytes
    org->moveCursor(QTextCursor::End);
    QTest::keyClicks(org, "b");
    EXPECT_EQ(TemplateTextBytes(org->toPlainText()), 254);
    QTest::keyClicks(org, "c");
    EXPECT_EQ(TemplateTextBytes(org->toPlainText()), 254);
    EXPECT_EQ(TemplateTextBytes("a\nb"), 4);
    org->setPlainText(QString(252, QLatin1Char('x')));
    org->moveCursor(QTextCursor::End);
    QTest::keyClick(org, Qt::Key_Return);
    EXPECT_EQ(org->toPlainText(), QString(252, QLatin1Char('x')) + "\n");
    QTest::keyClick(org, Qt::Key_Return);
    EXPECT_EQ(org->toPlainText(), QString(252, QLatin1Char('x')) + "\n");
    // The disclaimer holds more, the default one with room to spare; typing stops at its own limit.
    TTemplateMemo *disclaimer = t.ntmemDisclaimer;
    EXPECT_EQ(disclaimer->ByteLimit, kDisclaimerTextBytes);
    EXPECT_GE(kDisclaimerTextBytes, TemplateTextBytes(IniToText(LoadWholeText(25038))) + 200);
    EXPECT_LT(kDisclaimerTextBytes + 2, IniMaxValueBytes) << "it fits the settings file, quotes included";
    disclaimer->setFocus();
    disclaimer->setPlainText(QString(kDisclaimerTextBytes - 2, QLatin1Char('x')));
    disclaimer->moveCursor(QTextCursor::End);
    QTest::keyClicks(disclaimer, "yzw");
    EXPECT_EQ(disclaimer->toPlainText(), QString(kDisclaimerTextBytes - 2, QLatin1Char('x')) + "yz");
    disclaimer->setPlainText(QString(kDisclaimerTextBytes - 1, QLatin1Char('x')));
    disclaimer->moveCursor(QTextCursor::End);
    disclaimer->insertPlainText(QString(QChar(0x4E73))); // as an input method enters it
    EXPECT_EQ(TemplateTextBytes(disclaimer->toPlainText()), kDisclaimerTextBytes - 1);
    // A longer stored text loads whole; a stored five-line conclusion opens with three.
    org = disclaimer;
    ProgramSettings->ReportDisclaimer = QString(300, QLatin1Char('z'));
    ProgramSettings->ReportTexts[0] = "1;;2;;3;;4;;5";
    t.LoadTexts(*ProgramSettings, 0);
    EXPECT_EQ(org->toPlainText().size(), 300);
    EXPECT_EQ(note->toPlainText(), "1\n2\n3");
    t.StoreTexts(*ProgramSettings, 0);
    EXPECT_EQ(ProgramSettings->ReportTexts[0], "1;;2;;3");
}

TEST_F(OtchetResult, TheDefaultDisclaimerIsWholeOnEveryPageAndAfterTheTemplatesOk)
{
    const QString whole = IniToText(LoadWholeText(25038), true);
    ASSERT_GT(cp936::FromUnicode(whole).size(), 254);
    EXPECT_EQ(ProgramSettings->ReportDisclaimer, LoadWholeText(25038));
    const auto everyPageHoldsIt = [&](int pages) {
        ASSERT_EQ(PdfInfo(pdf, "Pages"), QString::number(pages));
        for (int i = 1; i <= pages; ++i) {
            const QString text = PdfPageText(pdf, i).simplified();
            EXPECT_TRUE(text.contains(QStringLiteral("may not reveal 10-15% of breast cancers."))) << i << " "
                                                                                                    << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("1. ZIRA examination is used as a primary"))) << i;
        }
    };
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    f.PrintAllReports();
    everyPageHoldsIt(5);

    // The template editor shows it whole and its OK stores it whole; the settings file keeps it whole.
    TfmOtchetShablon *t = f.fmOtchetShablon.get();
    QString shown;
    WhenModalShown([&](QWidget *) {
        shown = t->ntmemDisclaimer->toPlainText();
        t->albnOk->click();
    });
    f.albnShablon->click();
    EXPECT_EQ(shown, IniToText(LoadWholeText(25038)).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    EXPECT_EQ(ProgramSettings->ReportDisclaimer, LoadWholeText(25038));
    CProgramSettings reloaded(ProgramSettings->ProgramFile(), QStringLiteral("5.6.0.0"));
    reloaded.LoadFromIni(false);
    EXPECT_EQ(reloaded.ReportDisclaimer, LoadWholeText(25038));
    QFile::remove(pdf);
    f.PrintAllReports();
    everyPageHoldsIt(5);

    // A disclaimer as long as the template lets one type prints whole too.
    QString longest, next;
    for (int i = 0; TemplateTextBytes(next = longest + QStringLiteral("w%1 ").arg(i)) <= kDisclaimerTextBytes; ++i)
        longest = next;
    const QStringList words = longest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GT(words.size(), 100);
    ProgramSettings->ReportDisclaimer = words.join(QLatin1Char(' '));
    QFile::remove(pdf);
    f.PrintAllReports();
    const QString page = PdfPageText(pdf, 1).simplified();
    for (const QString &word : words)
        EXPECT_TRUE(page.contains(QLatin1Char(' ') + word + QLatin1Char(' ')) || page.endsWith(QLatin1Char(' ') + word))
            << word.toStdString();
}

// Typed or pasted texts are either refused (with the critical stop) or come back exactly after OK, the
// settings file and a new template window over the file read again: the template's texts are quoted in
// the file, so blanks and tabs at both ends stay; a line break that was not typed would show.
TEST_F(OtchetResult, TemplateTextsComeBackAsTypedOrAreRefused)
{
    TfmOtchetResult f(&a.List);
    ProgramSettings->SaveToIni();
    TfmOtchetShablon *t = f.fmOtchetShablon.get();
    const int category = f.rzpctrlOtchet->currentIndex();
    CountedBeeps beeps;
    for (const TypedTextCase &c : IniLinesCases()) {
        for (const bool pasted : {false, true}) {
            SCOPED_TRACE(c.What);
            SCOPED_TRACE(pasted ? "pasted" : "key by key");
            const QString kept = pasted ? c.Pasted() : c.Kept;
            beeps.Count = 0;
            WhenModalShown([&](QWidget *) {
                for (TTemplateMemo *m : {t->ntmemOrganization, t->ntmemNote})
                    EXPECT_EQ(EnterText(m, c.Typed, pasted), kept);
                t->albnOk->click();
            });
            f.albnShablon->click();
            EXPECT_EQ(beeps.Count, pasted ? (kept == c.Typed ? 0 : 2) : 2 * c.Refused);
            CProgramSettings reloaded(ProgramSettings->ProgramFile(), QStringLiteral("5.6.0.0"));
            reloaded.LoadFromIni(false);
            TfmOtchetShablon reopened;
            reopened.LoadTexts(reloaded, category);
            EXPECT_EQ(reopened.ntmemOrganization->toPlainText(), kept);
            EXPECT_EQ(reopened.ntmemNote->toPlainText(), kept);
        }
    }
    // Pasted whole: a text that would not come back is refused whole.
    t->show();
    beeps.Count = 0;
    t->ntmemNote->clear();
    t->ntmemNote->insertPlainText(QStringLiteral("x;\ny"));
    EXPECT_EQ(t->ntmemNote->toPlainText(), QString());
    EXPECT_EQ(beeps.Count, 1);
    // A stored text that would not come back as typed now is shown and kept as it is.
    ProgramSettings->ReportOrganization = QStringLiteral("'Clinic;;x'");
    t->LoadTexts(*ProgramSettings, category);
    EXPECT_EQ(t->ntmemOrganization->toPlainText(), QStringLiteral("'Clinic\nx'"));
    t->StoreTexts(*ProgramSettings, category);
    EXPECT_EQ(ProgramSettings->ReportOrganization, QStringLiteral("'Clinic;;x'"));
    // ... and takes changes; once mended, it is held to the rule again.
    t->ntmemOrganization->moveCursor(QTextCursor::End);
    TypeText(t->ntmemOrganization, QStringLiteral("y'"));
    EXPECT_EQ(t->ntmemOrganization->toPlainText(), QStringLiteral("'Clinic\nx'y"));
    EXPECT_EQ(beeps.Count, 2);
    t->hide();
}

TEST_F(OtchetResult, TemplateOnAnEmptyTabAndItsPictures)
{
    TfmOtchetResult f(&a.List);
    FivePatients(f);
    f.PrepareLists();
    TfmOtchetShablon &t = *f.fmOtchetShablon;
    // The empty risk tab of a fresh window: no example values.
    TfmOtchetResult empty(&a.List);
    empty.PrepareLists();
    empty.rzpctrlOtchet->setCurrentIndex(2);
    WhenModalShown([&](QWidget *w) {
        auto *shown = static_cast<TfmOtchetShablon *>(w);
        EXPECT_EQ(shown->lFIO_Result->text(), "");
        EXPECT_EQ(shown->lReference_Result->text(), "");
        EXPECT_EQ(shown->lOtchetForma->text(), LoadText(25141));
        shown->albnCancel->click();
    });
    empty.albnShablonClick();

    // The focal page with one overlay under the mouse.
    f.rzpctrlOtchet->setCurrentIndex(1);
    t.LoadTexts(*ProgramSettings, 1);
    t.ShowValues(FillTemplateResults(f.Categories.Lines(1)[0], 1, f.Categories, &a.List, ArchiveDateLocale()));
    t.show();
    EXPECT_EQ(t.size(), QSize(585, 780));
    EXPECT_FALSE(t.shNote->isVisible());
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(t.ntmemNote, &enter);
    EXPECT_TRUE(t.shNote->isVisible());
    EXPECT_EQ(t.lNote->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(t.ntmemNote->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(Rgb(t.ntmemPribor->palette().color(QPalette::Base)), look::Silver);
    // The overlays stand where the page prints their fields.
    EXPECT_EQ(t.shNote->geometry(), t.Layout.Note);
    EXPECT_EQ(t.ntmemNote->geometry(), t.Layout.Note.adjusted(1, 1, -1, -1));
    EXPECT_EQ(t.lFIO_Result->x(), t.lFIO->x() + t.lFIO->width() + 5);
    t.grab();
    const QImage shot = t.grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + "/otchet_shablon.png"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(t.ntmemNote, &leave);
    EXPECT_FALSE(t.shNote->isVisible());
    EXPECT_EQ(Rgb(t.lNote->palette().color(QPalette::WindowText)), look::Grey);
    t.hide();
}

TEST(TemplateTexts, StoredTextsAreOneLineOfTheSettingsFile)
{
    EXPECT_EQ(OverlayTextToSetting(QStringLiteral("Clinic\nWard 2\r\n")), QStringLiteral("Clinic;;Ward 2;;"));
    // A carriage return of its own, NUL and other control characters would end the line in the file or be
    // lost there; a tab stays.
    EXPECT_EQ(OverlayTextToSetting(QStringLiteral("a\rb\tc")), QStringLiteral("ab\tc"));
    EXPECT_EQ(OverlayTextToSetting(QString::fromUtf16(u"x\u0000\u0001\u007fy\r", 7)), QStringLiteral("xy"));
    EXPECT_EQ(SettingToOverlayText(QStringLiteral("a;;b")), QStringLiteral("a\nb"));
}
