// The protocol form: focus rows, descriptor choices and the scale, typed fields, the file (load, save, close
// question) and the printed page.
#include "platform/filecopy.h"
#include "tests/common/scriptedmessages.h"
#include "tests/common/testjpeg.h"
#include "tests/reports/protocol_fixture.h"

#include "platform/codepage.h"
#include "platform/jpegimage.h"
#include "reports/Ufmreport.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufminisettings.h"
#include "settings/wholetext.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"

#include <cerrno>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

#include <cstdio>
#include <jpeglib.h>

namespace {
class ReportForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedBase = ProgramSettings->PatientsBase;
        ProgramSettings->PatientsBase = base.path();
        form = std::make_unique<TfmReport>();
    }
    void TearDown() override
    {
        form.reset();
        ProgramSettings->PatientsBase = savedBase;
        DecimalSeparator = QLatin1Char('.');
    }
    // Chooses the item of a menu by its caption, as the user does.
    void Choose(int tag, const QString &caption)
    {
        for (QAction *a : form->Menu(tag)->actions())
            if (a->text() == caption) {
                a->trigger();
                return;
            }
        ADD_FAILURE() << "no item " << caption.toStdString() << " in menu " << tag;
    }
    QString F(const char *name) const { return form->FieldText(QString::fromLatin1(name)); }
    bool Enabled(const QString &name) const { return form->Control(name)->isEnabled(); }
    bool SaveEnabled() const { return form->albnSave->isEnabled(); }

    ScriptedMessages boxes;
    QTemporaryDir base;
    QString savedBase;
    std::unique_ptr<TfmReport> form;
};

QRgb FieldColour(TfmReport &f, const char *name)
{
    return f.Control(QString::fromLatin1(name))->palette().color(QPalette::Window).rgb() & 0xFFFFFF;
}
} // namespace

TEST_F(ReportForm, NewFormAndItsFixedTexts)
{
    EXPECT_EQ(form->size(), QSize(995, 635));
    EXPECT_EQ(form->plReport->size(), QSize(977, 1371));
    EXPECT_FALSE(SaveEnabled());
    EXPECT_FALSE(form->albnBIEIM->isVisible());
    EXPECT_EQ(form->albnPrint->text(), LoadText(120));
    EXPECT_EQ(form->albnSave->text(), LoadText(504));
    EXPECT_EQ(form->albnCancel->text(), LoadText(700));
    EXPECT_EQ(F("stSRE_RZH_1PH"), QStringLiteral("(-0.7-0.7)"));
    EXPECT_EQ(F("stRG_RZH_2PH"), QStringLiteral("(-0.10-0.10)"));
    EXPECT_EQ(F("stFE_RZ"), QStringLiteral("(-0.11-0.11)"));
    EXPECT_EQ(F("stRL_mm"), QStringLiteral("mm"));
    EXPECT_EQ(F("stK"), QStringLiteral("Number"));
    EXPECT_EQ(F("stLFIO"), LoadText(168) + QStringLiteral(":"));
    for (const auto &field : ProtocolFields)
        if (QString::fromLatin1(field.Field) != QLatin1String("stFE_RZ")) {
            EXPECT_TRUE(F(field.Field).isEmpty()) << field.Field;
        }
    // Every focus row starts disabled.
    for (int side = 0; side < 2; ++side)
        for (const QString &name : FocusFieldNames(side))
            EXPECT_FALSE(Enabled(name)) << name.toStdString();
    // The screen's two field colours.
    EXPECT_EQ(FieldColour(*form, "edFIO"), 0xFAFAFAu);
    EXPECT_EQ(FieldColour(*form, "stBIEIM_KATEG"), 0xFAFAFAu);
    EXPECT_EQ(FieldColour(*form, "stOIE_L"), 0xD0D0D0u);
    EXPECT_EQ(FieldColour(*form, "edPORAZH"), 0xD0D0D0u);
    EXPECT_EQ(FieldColour(*form, "stSE1_L"), 0xFFFFFFu);

    // With ',' as separator the five references show commas.
    DecimalSeparator = QLatin1Char(',');
    TfmReport comma;
    EXPECT_EQ(comma.FieldText(QStringLiteral("stSRE_RZH_1PH")), QStringLiteral("(-0,7-0,7)"));
    EXPECT_EQ(comma.FieldText(QStringLiteral("stRG_RZH_1PH")), QStringLiteral("(-0,7-0,7)"));
    EXPECT_EQ(comma.FieldText(QStringLiteral("stSRE_RZH_2PH")), QStringLiteral("(-0,10-0,10)"));
    EXPECT_EQ(comma.FieldText(QStringLiteral("stRG_RZH_2PH")), QStringLiteral("(-0,10-0,10)"));
    EXPECT_EQ(comma.FieldText(QStringLiteral("stFE_RZ")), QStringLiteral("(-0,11-0,11)"));
}

TEST_F(ReportForm, FocusRowsFollowTheChangeOfConductivity)
{
    Choose(3, QStringLiteral("focal"));
    EXPECT_EQ(F("stOIE_L"), QStringLiteral("focal"));
    EXPECT_EQ(F("stVE_ZAKL_L"), LoadText(25032));
    for (const QString &name : FocusFieldNames(0))
        EXPECT_TRUE(Enabled(name)) << name.toStdString();
    for (const QString &name : FocusFieldNames(1))
        EXPECT_FALSE(Enabled(name)) << name.toStdString();
    Choose(13, LoadText(4039));
    form->Edit(QStringLiteral("edS_L"))->setText(QStringLiteral("upper outer"));
    // "no" disables the rows again and keeps their texts.
    Choose(3, QStringLiteral("no"));
    EXPECT_EQ(F("stVE_ZAKL_L"), LoadText(25031));
    for (const QString &name : FocusFieldNames(0))
        EXPECT_FALSE(Enabled(name)) << name.toStdString();
    EXPECT_EQ(F("stF_L"), LoadText(4039));
    EXPECT_EQ(F("edS_L"), QStringLiteral("upper outer"));
    // The kept focus descriptor no longer counts.
    EXPECT_EQ(F("stBAL"), QStringLiteral("0 point"));
    // A disabled field's item cannot be chosen.
    Choose(15, LoadText(4042));
    EXPECT_TRUE(F("stKWO_L").isEmpty());
    Choose(4, QStringLiteral("diffuse"));
    EXPECT_EQ(F("stVE_ZAKL_R"), LoadText(4053));
    EXPECT_TRUE(Enabled(QStringLiteral("stVES_R")));
}

TEST_F(ReportForm, EveryChoiceScoresAndEnablesSave)
{
    struct Step {
        int Tag;
        QString Caption;
        const char *Bal;
        int Category;
    };
    const Step steps[] = {
        {5, LoadText(1812), "1 point", 1},         // gland structure changed
        {9, LoadText(4034), "3 point", 2},         // contour deformed
        {4, QStringLiteral("focal"), "3 point", 2}, // the right breast's focus, nothing chosen yet
        {14, LoadText(4039), "3 point", 2},
        {16, LoadText(4042), "4 point", 3},
        {20, LoadText(4052), "6 point", 4},
        {18, LoadText(4046), "9 point", 5},
        {7, LoadText(1834), "9 point", 5}, // sinuses do not count
    };
    for (const Step &s : steps) {
        form->albnSave->setEnabled(false);
        Choose(s.Tag, s.Caption);
        EXPECT_TRUE(SaveEnabled()) << s.Tag;
        EXPECT_EQ(F("stBAL"), QString::fromLatin1(s.Bal)) << s.Tag;
        EXPECT_EQ(F("stBIEIM_KATEG"), QString::number(s.Category) + QStringLiteral(" category BI-RADS")) << s.Tag;
    }
    EXPECT_EQ(F("edZAKL_L"), LoadText(25142));
    EXPECT_TRUE(F("edZAKL_R").isEmpty());
    // Every item of the skin-affection menu, the last included, goes through the same steps.
    form->albnSave->setEnabled(false);
    Choose(2, LoadText(4031));
    EXPECT_EQ(F("edPORAZH"), LoadText(4031));
    EXPECT_TRUE(SaveEnabled());
}

TEST_F(ReportForm, ManualPointsHoldUntilTheNextDescriptorChoice)
{
    Choose(3, QStringLiteral("focal"));
    Choose(13, LoadText(4036)); // 1 point
    Choose(28, QStringLiteral("6"));
    EXPECT_EQ(F("stBAL"), QStringLiteral("6 point"));
    EXPECT_EQ(F("stBIEIM_KATEG"), QStringLiteral("4 category BI-RADS"));
    EXPECT_EQ(F("stBIEIM_DIAGNOZ_S"), LoadText(4057));
    Choose(30, LoadText(4059));
    EXPECT_EQ(F("stRECOM_S"), LoadText(4059));
    EXPECT_EQ(F("stBAL"), QStringLiteral("6 point"));
    // The next descriptor choice: the scale speaks again.
    Choose(15, LoadText(4040));
    EXPECT_EQ(F("stBAL"), QStringLiteral("2 point"));
    EXPECT_EQ(F("stRECOM_S"), LoadText(4059));
    EXPECT_EQ(F("stBIEIM_DIAGNOZ_S"), LoadText(908) + QStringLiteral("."));
    // The double click of the BI-EIM caption ends a manual choice too.
    Choose(29, LoadText(4058));
    EXPECT_EQ(F("stBIEIM_DIAGNOZ_S"), LoadText(4058));
    QTest::mouseDClick(form->Control(QStringLiteral("stBI_EIM")), Qt::LeftButton);
    EXPECT_EQ(F("stBIEIM_DIAGNOZ_S"), LoadText(908) + QStringLiteral("."));
}

TEST_F(ReportForm, TypedFields)
{
    QLineEdit *wes = form->Edit(QStringLiteral("edWES"));
    wes->setFocus();
    QTest::keyClicks(wes, QStringLiteral("6a-,.5"));
    EXPECT_EQ(wes->text(), QStringLiteral("65"));
    QTest::keyClick(wes, Qt::Key_Backspace);
    EXPECT_EQ(wes->text(), QStringLiteral("6"));
    EXPECT_TRUE(SaveEnabled());
    // Each Unicode edit's change enables Save.
    for (const auto &f : ProtocolFields) {
        if (f.Kind != TProtocolFieldKind::UnicodeEdit)
            continue;
        form->albnSave->setEnabled(false);
        form->Edit(QString::fromLatin1(f.Field))->setText(QStringLiteral("\u5f20"));
        EXPECT_TRUE(SaveEnabled()) << f.Field;
    }
}

TEST_F(ReportForm, SaveWritesWhereTheFileBelongs)
{
    // Without a path from the command the name comes from the code: one name inside the base.
    form->SetFieldText(QStringLiteral("stCODE"), QStringLiteral("a/b"));
    form->albnSave->setEnabled(true);
    form->albnSave->click();
    EXPECT_TRUE(QFileInfo::exists(base.filePath(QStringLiteral("a_b.xml"))));
    EXPECT_FALSE(SaveEnabled());
    EXPECT_TRUE(boxes.Texts().isEmpty());

    // A loaded file with another CODE saves over itself.
    const QString own = base.filePath(QStringLiteral("12.xml"));
    TProtocolDocument doc = GoldenDocument();
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stCODE")))] = QStringLiteral("13");
    WriteProtocolFile(own, WriteProtocolXml(doc));
    TfmReport loaded;
    loaded.ProtocolPath = own;
    loaded.LoadProtocolXml(own);
    loaded.Edit(QStringLiteral("edADDR"))->setText(QStringLiteral("changed"));
    loaded.albnSave->click();
    EXPECT_FALSE(QFileInfo::exists(base.filePath(QStringLiteral("13.xml"))));
    EXPECT_TRUE(ReadBytes(own).contains("<ADDR>changed</ADDR>"));
    EXPECT_TRUE(ReadBytes(own).contains("<CODE>13</CODE>"));

    // An empty code names no file: text 157, nothing written.
    TfmReport empty;
    empty.albnSave->setEnabled(true);
    empty.albnSave->click();
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(157), {base.path() + QStringLiteral("/.xml")})});
    EXPECT_TRUE(empty.albnSave->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(base.filePath(QStringLiteral(".xml"))));
}

TEST_F(ReportForm, LoadFillsTheFieldsAndTheLogo)
{
    const QString path = base.filePath(QStringLiteral("7.xml"));
    TProtocolDocument doc = GoldenDocument();
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stOIE_L")))] = QStringLiteral("focal");
    doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stOIE_R")))] = QStringLiteral("no");
    WriteProtocolFile(path, WriteProtocolXml(doc));
    form->LoadProtocolXml(path);
    EXPECT_EQ(form->Document().Values, doc.Values);
    EXPECT_EQ(form->LogoJpeg, doc.LogoJpeg);
    ASSERT_NE(form->imLogo->pixmap().toImage().size(), QSize());
    for (const QString &name : FocusFieldNames(0))
        EXPECT_TRUE(Enabled(name)) << name.toStdString();
    for (const QString &name : FocusFieldNames(1))
        EXPECT_FALSE(Enabled(name)) << name.toStdString();
    // The stored scale shows as it is: the loaded points are not recomputed.
    EXPECT_EQ(F("stBAL"), QStringLiteral("bal 60"));
    // Saving the loaded form gives the file it came from.
    form->SaveProtocolXml(path);
    EXPECT_EQ(ReadBytes(path), WriteProtocolXml(doc));

    // A picture of another kind becomes JPEG; a file that is no picture gives no logo.
    TfmReport other;
    QImage png(300, 100, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(base.filePath(QStringLiteral("logo.png")), "PNG"));
    EXPECT_TRUE(other.LoadLogoFile(base.filePath(QStringLiteral("logo.png"))));
    QImage decoded;
    EXPECT_TRUE(other.LogoJpeg.startsWith("\xFF\xD8"));
    EXPECT_EQ(other.imLogo->pixmap().width(), 200); // scaled down, proportions kept
    EXPECT_NEAR(other.imLogo->pixmap().height(), 67, 1);
    EXPECT_FALSE(other.LoadLogoFile(path));

    // A picture larger than a logo may be is scaled down to fit: the protocol that stores it reads back.
    QImage large(4000, 2500, QImage::Format_RGB32); // 10 megapixels
    large.fill(Qt::blue);
    const QString largePath = base.filePath(QStringLiteral("large.jpg"));
    ASSERT_TRUE(large.save(largePath, "JPG"));
    ASSERT_TRUE(other.LoadLogoFile(largePath));
    ASSERT_TRUE(DecodeJpeg(other.LogoJpeg, decoded, kProtocolLogoMaxPixels));
    EXPECT_LE(qint64(decoded.width()) * decoded.height(), kProtocolLogoMaxPixels);
    EXPECT_NEAR(double(decoded.width()) / decoded.height(), 1.6, 0.01);
    const QString largeProtocol = base.filePath(QStringLiteral("large.xml"));
    other.SaveProtocolXml(largeProtocol);
    TfmReport reopened;
    reopened.LoadProtocolXml(largeProtocol);
    EXPECT_EQ(reopened.LogoJpeg, other.LogoJpeg);
}

TEST_F(ReportForm, BadFilesGiveAMessageAndNoForm)
{
    const QByteArray golden = ReadBytes(ReportsFixture("protocol_golden.xml"));
    // (A logo that is no JPEG costs only the logo: BadLogoCostsOnlyTheLogo.)
    const std::pair<QByteArray, const char *> cases[] = {{golden.left(900), "cut short"}};
    for (const auto &[bytes, what] : cases) {
        const QString path = base.filePath(QStringLiteral("bad.xml"));
        ASSERT_TRUE(WriteBytesTo(path, bytes));
        TfmReport f;
        try {
            f.LoadProtocolXml(path);
            ADD_FAILURE() << what;
        } catch (const EOSError &e) {
            EXPECT_EQ(e.Text, FormatNumberedText(LoadText(2634), {path})) << what;
        }
        EXPECT_EQ(ReadBytes(path), bytes) << what;
    }
}

TEST_F(ReportForm, ClosingAsksBeforeUnsavedChangesAreLost)
{
    form->ProtocolPath = base.filePath(QStringLiteral("5.xml"));
    form->setModal(true);
    form->show();
    // Nothing changed: closes without a question.
    form->albnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // Answer 2: closes, nothing written.
    form->show();
    Choose(3, QStringLiteral("focal"));
    boxes.Answer({2});
    form->albnCancel->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(2050)});
    EXPECT_FALSE(QFileInfo::exists(form->ProtocolPath));
    // Answer 1: saved, closed.
    boxes.Clear();
    form->show();
    Choose(3, QStringLiteral("no"));
    boxes.Answer({1});
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(ReadBytes(form->ProtocolPath).contains("<OIE_L>no</OIE_L>"));
}

TEST_F(ReportForm, FailedSaveKeepsTheFormOpenAndTheOldFile)
{
    form->ProtocolPath = base.filePath(QStringLiteral("5.xml"));
    ASSERT_TRUE(WriteBytesTo(form->ProtocolPath, "old"));
    form->setModal(true);
    form->show();
    for (int i = 0; i < 10; ++i)
        form->Edit(QStringLiteral("edGORM"))->setText(QString(200, QLatin1Char('x')));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    boxes.Answer({1});
    form->albnCancel->click(); // the question, then the save fails
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // The form read no file there: it first asks whether to save over the one another program created (the
    // answer 1 saves).
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(2050), FormatNumberedText(LoadText(30296), {form->ProtocolPath}),
                                          FormatNumberedText(LoadText(157), {form->ProtocolPath}) + '\n' +
                                              SystemErrorReason(EFBIG)}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(SaveEnabled());
    EXPECT_EQ(ReadBytes(form->ProtocolPath), QByteArray("old"));
    form->albnSave->click();
    EXPECT_FALSE(SaveEnabled());
    form->albnCancel->click();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ReportForm, FooterShowsTheWholeDisclaimer)
{
    // The default disclaimer is longer than the 254 bytes every other text is cut to.
    const QString whole = IniToText(LoadWholeText(25038));
    ASSERT_GT(cp936::FromUnicode(whole).size(), 254);
    EXPECT_TRUE(whole.endsWith(QStringLiteral("10-15% of breast cancers."))) << whole.toStdString();
    EXPECT_TRUE(whole.startsWith(IniToText(LoadText(25038)))) << "the cut text is its beginning";
    auto *bottom = qobject_cast<QLabel *>(form->Control(QStringLiteral("lBottom")));
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->text(), whole);
    // Every line of it is inside the footer as the page is printed.
    const QRect need = bottom->fontMetrics().boundingRect(QRect(0, 0, bottom->width(), 10000),
                                                          int(bottom->alignment()) | Qt::TextWordWrap, whole);
    EXPECT_LE(need.height(), bottom->height());
    EXPECT_LE(need.width(), bottom->width());
    // Every other text keeps its cut.
    EXPECT_EQ(LoadWholeText(4000), LoadText(4000));
}

TEST_F(ReportForm, PrintedPage)
{
    form->SetFieldText(QStringLiteral("edFIO"), QStringLiteral("Anna Example"));
    form->resize(995, 635);
    form->show();
    form->ScrollBox->verticalScrollBar()->setValue(0); // the footer is scrolled out of view
    // Painted in print colours: typed and choice fields white, headers grey; the screen keeps its colours.
    QImage page(977, 1371, QImage::Format_RGB32);
    page.fill(Qt::black);
    {
        QPainter p(&page);
        form->PaintPage(p, QRectF(0, 0, 977, 1371));
    }
    const auto pixel = [&](const char *name) {
        const QRect r = form->Control(QString::fromLatin1(name))->geometry();
        return page.pixel(r.right() - 4, r.center().y()) & 0xFFFFFF;
    };
    for (const char *name : {"edFIO", "edWES", "stBIEIM_KATEG", "stOIE_L", "edPORAZH", "stBAL", "stVE_ZAKL_R"})
        EXPECT_EQ(pixel(name), 0xFFFFFFu) << name;
    EXPECT_EQ(pixel("stVHI"), 0xA0A0A4u);
    EXPECT_EQ(FieldColour(*form, "edFIO"), 0xFAFAFAu);
    EXPECT_EQ(FieldColour(*form, "stOIE_L"), 0xD0D0D0u);

    // PRINT on the print dialog's printer, here a PDF file: one page with the whole page, footer included.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("protocol.pdf"));
    const PrintDialogHook saved = PrintDialog1();
    int dialogs = 0;
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(150);
        printer.setOutputFileName(pdf);
        return true;
    };
    form->albnPrint->click();
    PrintDialog1() = [&](QWidget *, QPrinter &) { return false; }; // Cancel prints nothing
    form->albnPrint->click();
    PrintDialog1() = saved;
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
    // The page is printed as one picture of the whole page, as the screen shows it at twice its size.
    QProcess images;
    images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    ASSERT_TRUE(images.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(images.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3); // two header lines and one image
    EXPECT_TRUE(lines[2].simplified().startsWith(QStringLiteral("1 0 image 1954 2742"))) << lines[2].toStdString();
    // The footer, scrolled out of view on the screen, is on the page.
    bool footerInk = false;
    const QRect footer = form->Control(QStringLiteral("lBottom"))->geometry();
    for (int y = footer.top(); y <= footer.bottom(); ++y)
        for (int x = footer.left(); x <= footer.right(); ++x)
            footerInk = footerInk || qGray(page.pixel(x, y)) < 100;
    EXPECT_TRUE(footerInk);
    EXPECT_EQ(FieldColour(*form, "edFIO"), 0xFAFAFAu);
}

// PRINT's dialog opens on the protocol, not on an unnamed print: it is named as the protocol (the name it
// offers for a file), and what the doctor confirms is kept as the protocol's: the next PRINT offers the
// protocol's name in the folder chosen, turned as the doctor turned the last one.
TEST_F(ReportForm, ThePrintDialogOffersTheProtocolsName)
{
    const QString folder = base.filePath(QStringLiteral("prints"));
    ASSERT_TRUE(QDir().mkpath(folder));
    struct TShown {
        QString name, file;
        QPageLayout::Orientation orientation;
    };
    QList<TShown> shown;
    const PrintDialogHook saved = PrintDialog1();
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        shown.append({printer.docName(), printer.outputFileName(), printer.pageLayout().orientation()});
        if (shown.size() > 1)
            return false; // Cancel prints nothing
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(72);
        printer.setOutputFileName(QDir(folder).filePath(QStringLiteral("first.pdf")));
        printer.setPageOrientation(QPageLayout::Landscape);
        return true;
    };
    form->albnPrint->click();
    form->albnPrint->click();
    PrintDialog1() = saved;
    const QString protocol = LoadText(30911);
    ASSERT_EQ(shown.size(), 2);
    for (const TShown &s : shown)
        EXPECT_EQ(s.name, protocol);
    EXPECT_EQ(shown[1].file, QDir(folder).filePath(protocol + QStringLiteral(".pdf")))
        << "the protocol's name in the folder chosen";
    EXPECT_EQ(shown[1].orientation, QPageLayout::Landscape);
    EXPECT_TRUE(SessionPrintChoices().Orientations.contains(protocol));
    EXPECT_FALSE(SessionPrintChoices().Orientations.contains(QString())) << "the protocol kept as an unnamed print";
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("first.pdf"))));
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

namespace {
// The LOGO text of a protocol file as it stands in the file.
QByteArray StoredLogo(const QByteArray &file)
{
    const qsizetype from = file.indexOf("<LOGO>"), to = file.indexOf("</LOGO>");
    return from < 0 || to < from ? QByteArray("<none>") : file.mid(from + 6, to - from - 6);
}
} // namespace

TEST_F(ReportForm, BadLogoCostsOnlyTheLogo)
{
    const QByteArray golden = ReadBytes(ReportsFixture("protocol_golden.xml"));
    const QByteArray jpeg = ReadBytes(ReportsFixture("logo.jpg"));
    // A JPEG whose header declares more pixels than a logo may have (4096 x 4096), its data a small picture's.
    QByteArray large = jpeg;
    const qsizetype sof = large.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    large[sof + 5] = char(0x10), large[sof + 6] = char(0x00), large[sof + 7] = char(0x10), large[sof + 8] = char(0x00);
    const std::pair<QByteArray, const char *> logos[] = {
        {QByteArray(40, 'A'), "no JPEG"},
        {jpeg.left(jpeg.size() / 2).toBase64(), "cut short"},
        {large.toBase64(), "over the picture limits"},
        {"no * base64 & text", "no base64"},
    };
    const TProtocolDocument doc = GoldenDocument();
    for (const auto &[logo, what] : logos) {
        SCOPED_TRACE(what);
        QByteArray bytes = golden;
        const qsizetype at = bytes.indexOf("<LOGO>") + 6;
        bytes.replace(at, bytes.indexOf("</LOGO>") - at, logo == "no * base64 & text" ? "no * base64 &amp; text" : logo);
        const QString path = base.filePath(QStringLiteral("8.xml"));
        ASSERT_TRUE(WriteBytesTo(path, bytes));
        boxes.Clear();
        TfmReport f;
        f.LoadProtocolXml(path);
        // The findings are there, the logo is not, and the user is told once.
        EXPECT_EQ(f.Document().Values, doc.Values);
        EXPECT_TRUE(f.LogoJpeg.isEmpty());
        EXPECT_TRUE(f.imLogo->pixmap().isNull());
        EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30480), {path})});
        // Saving keeps the stored logo as it was.
        f.SetFieldText(QStringLiteral("edADDR"), QStringLiteral("changed"));
        f.SaveProtocolXml(path);
        const QByteArray saved = ReadBytes(path);
        EXPECT_EQ(StoredLogo(saved), StoredLogo(bytes));
        EXPECT_TRUE(saved.contains("<ADDR>changed</ADDR>"));
    }
}

namespace {
// JPEG bytes of a picture without chroma subsampling, as a camera's best setting writes them.
QByteArray FullColourJpeg(const QImage &picture, int quality)
{
    return EncodeTestJpeg(picture, quality, [](jpeg_compress_struct &info) {
        for (int c = 0; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    });
}

QImage Noise(int width, int height, quint32 seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(picture.scanLine(y)), width);
    return picture;
}
} // namespace

TEST_F(ReportForm, LargestPhotographAsLogoReadsBack)
{
    // A photograph's worth of JPEG: its base64 is longer than the XML library takes in one text by default.
    const QByteArray photo = FullColourJpeg(Noise(4000, 2000, 48), 65);
    ASSERT_GT(photo.size() / 3 * 4, 10000000);
    ASSERT_LE(photo.size(), kLogoMaxJpegBytes);
    const QString photoPath = base.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(WriteBytesTo(photoPath, photo));

    // Chosen in the settings: taken as it is.
    {
        QTemporaryDir program;
        CProgramSettings *const saved = ProgramSettings;
        CProgramSettings settings(program.filePath(QStringLiteral("zirastation")), std::nullopt);
        settings.LoadFromIni(true);
        settings.SaveToIni();
        boxes.Clear();
        ProgramSettings = &settings;
        {
            TfmINISettings dialog;
            dialog.ChooseFile = [&](const QString &, const QString &) { return photoPath; };
            dialog.imLogoDblClick();
            EXPECT_EQ(dialog.LogoPath, photoPath);
            EXPECT_FALSE(dialog.imLogo->pixmap().isNull());
            dialog.SaveFormToSettings();
        }
        ProgramSettings = saved;
        CProgramSettings reread(program.filePath(QStringLiteral("zirastation")), std::nullopt);
        reread.LoadFromIni(false);
        EXPECT_EQ(reread.ReportLogo, photoPath);
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    }

    // The protocol takes the settings' logo byte for byte, is saved, closed and opened again.
    ASSERT_TRUE(form->LoadLogoFile(photoPath));
    EXPECT_EQ(form->LogoJpeg, photo);
    const TProtocolDocument doc = GoldenDocument();
    for (int i = 0; i < kProtocolFieldCount; ++i)
        form->SetFieldText(QString::fromLatin1(ProtocolFields[size_t(i)].Field), doc.Values[size_t(i)]);
    const QString path = base.filePath(QStringLiteral("9001.xml"));
    form->ProtocolPath = path;
    form->albnSave->setEnabled(true);
    form->albnSave->click();
    EXPECT_FALSE(SaveEnabled());
    const std::array<QString, kProtocolFieldCount> values = form->Document().Values;
    form.reset();
    EXPECT_LE(QFileInfo(path).size(), kProtocolMaxBytes);

    TfmReport reopened;
    reopened.LoadProtocolXml(path);
    EXPECT_EQ(reopened.Document().Values, values);
    EXPECT_EQ(reopened.LogoJpeg, photo);
    EXPECT_FALSE(reopened.imLogo->pixmap().isNull());
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ReportForm, LogoFileMeetsThePictureLimits)
{
    // A JPEG cut short (which Qt's reader would show, grey at the end) is no logo, and leaves the logo as it was.
    const QByteArray jpeg = EncodeJpeg(Noise(300, 200, 5));
    const QString cut = base.filePath(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(WriteBytesTo(cut, jpeg.left(jpeg.size() / 2)));
    const QString good = base.filePath(QStringLiteral("good.jpg"));
    ASSERT_TRUE(WriteBytesTo(good, jpeg));
    ASSERT_TRUE(form->LoadLogoFile(good));
    EXPECT_FALSE(form->LoadLogoFile(cut));
    EXPECT_EQ(form->LogoJpeg, jpeg);
    // A JPEG within the pixels but larger than a logo's JPEG may be is encoded again, scaled down to fit.
    const QByteArray heavy = FullColourJpeg(Noise(2896, 2896, 6), 85);
    ASSERT_GT(heavy.size(), kLogoMaxJpegBytes);
    ASSERT_LE(heavy.size(), kLogoMaxFileBytes);
    const QString heavyPath = base.filePath(QStringLiteral("heavy.jpg"));
    ASSERT_TRUE(WriteBytesTo(heavyPath, heavy));
    ASSERT_TRUE(form->LoadLogoFile(heavyPath));
    EXPECT_LE(form->LogoJpeg.size(), kLogoMaxJpegBytes);
    QImage decoded;
    ASSERT_TRUE(DecodeJpeg(form->LogoJpeg, decoded, kProtocolLogoMaxPixels));
    EXPECT_EQ(decoded.width(), decoded.height());
}

// A field's menu of descriptors opens under the right button only, as the help page says: the left button
// opens none, on a text field as on the typed skin field; a dimmed focus row opens none at all.
TEST_F(ReportForm, OnlyTheRightButtonOpensAFieldsMenu)
{
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const struct {
        const char *field;
        int tag;
        bool opens;
    } cases[] = {{"stOIE_L", 3, true}, {"edPORAZH", 2, true}, {"stBAL", 28, true}, {"stKWO_L", 15, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        QWidget *field = form->Control(QString::fromLatin1(c.field));
        QMenu *menu = form->Menu(c.tag);
        ASSERT_TRUE(field && menu);
        form->ScrollBox->ensureWidgetVisible(field);
        const QPoint at(field->width() / 2, field->height() / 2);
        QTest::mouseClick(field, Qt::LeftButton, {}, at);
        EXPECT_FALSE(menu->isVisible()) << "the left button";
        QTest::mouseClick(field, Qt::RightButton, {}, at);
        if (qobject_cast<QLineEdit *>(field)) {
            // A typed field hears the right button as the context menu event the window system sends with it.
            QContextMenuEvent e(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
            QApplication::sendEvent(field, &e);
        }
        EXPECT_EQ(menu->isVisible(), c.opens) << "the right button";
        menu->hide();
    }
}
