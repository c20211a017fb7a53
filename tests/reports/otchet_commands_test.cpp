// SAVE, PRINT and the REPORT command of the archive form.
#include "platform/filecalls.h"
#include "platform/filecopy.h"
#include "tests/common/failingdisk.h"
#include "tests/common/fulldisk.h"
#include "tests/platform/filecallhooks.h"
#include "tests/platform/testfiles.h"
#include "tests/reports/otchet_fixture.h"

#include "reports/Ufmotchet.h"
#include "reports/archivecopy.h"
#include "reports/archiveprint.h"
#include "settings/ALControls.h"

#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <sys/stat.h>

namespace {
QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QString PdfText(const QString &pdf)
{
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString &pdf)
{
    QProcess p;
    p.start("pdfinfo", {pdf});
    p.waitForFinished(30000);
    const QRegularExpression re(R"(Pages:\s+(\d+))");
    return re.match(QString::fromUtf8(p.readAllStandardOutput())).captured(1).toInt();
}

class OtchetCommands : public OtchetArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OtchetArchiveTest::SetUp());
        // Anna (code P1.1) with card, attachment list, a picture and a 3D film; Bo without any.
        ReportFile f;
        f.Code = "P1.1";
        tdbAnna = QFileInfo(WriteReportFile(archive, f)).fileName();
        f.Code = "Q7";
        f.Name = "Bo";
        f.Measured = QDate(2014, 12, 4);
        tdbBo = QFileInfo(WriteReportFile(archive, f)).fileName();
        Write(archive + "/P1.crd", "[Card]\r\nName=Anna\r\n");
        Write(archive + "/P1.prt", "[Attachment]\r\nUltrasound_Image_1=C:\\Base\\Attachment\\a.jpg\r\n"
                                   "X-ray_Image_1=gone.jpg\r\nX-ray_Movie_1=../../etc/passwd\r\n");
        Write(archive + "/Attachment/a.jpg", "JPEG");
        attAnna = QFileInfo(tdbAnna).completeBaseName() + ".att";
        Write(archive + "/" + attAnna, "[Attachment]\r\nMovie_1=D:\\x\\3DView\\v.avi\r\nImage_1=/abs/3DView/missing.jpg\r\n");
        Write(archive + "/3DView/v.avi", "RIFF");
        prtBytes = Bytes(archive + "/P1.prt");
        attBytes = Bytes(archive + "/" + attAnna);
    }
    void ExpectArchiveUnchanged()
    {
        EXPECT_EQ(Bytes(archive + "/P1.prt"), prtBytes);
        EXPECT_EQ(Bytes(archive + "/" + attAnna), attBytes);
        EXPECT_EQ(Bytes(archive + "/P1.crd"), "[Card]\r\nName=Anna\r\n");
        EXPECT_EQ(QFileInfo(archive + "/" + tdbAnna).size(), kMeasurementFileSize);
    }
    QString tdbAnna, tdbBo, attAnna;
    QByteArray prtBytes, attBytes;
};
} // namespace

TEST_F(OtchetCommands, SaveIntoAnExistingFolder)
{
    const QString d = dest.path();
    Write(d + "/" + tdbAnna, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(d + "/" + tdbAnna).constData(), 0444), 0);
    TfmOtchet f;
    f.aledDestDir->setText(d);
    ASSERT_TRUE(f.albnSave->isEnabled());
    f.albnSave->click();
    EXPECT_EQ(f.ModalResult, 0); // the form stays open
    EXPECT_EQ(Bytes(d + "/" + tdbAnna), Bytes(archive + "/" + tdbAnna)); // the read-only copy replaced
    EXPECT_EQ(QFileInfo(d + "/" + tdbBo).size(), kMeasurementFileSize);
    EXPECT_EQ(Bytes(d + "/P1.crd"), "[Card]\r\nName=Anna\r\n");
    EXPECT_EQ(Bytes(d + "/P1.prt"), prtBytes);
    EXPECT_EQ(Bytes(d + "/Attachment/a.jpg"), "JPEG");
    EXPECT_EQ(Bytes(d + "/3DView/v.avi"), "RIFF");
    EXPECT_FALSE(QFileInfo::exists(d + "/" + attAnna));
    EXPECT_FALSE(QFileInfo::exists(d + "/Attachment/passwd")); // names outside their folder are never read
    EXPECT_EQ(QDir(d).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString(); // missing files: silence
    EXPECT_TRUE(f.CopyOutcome.Clean());
    ExpectArchiveUnchanged();
}

TEST_F(OtchetCommands, SaveIntoANewFolderAsksFirst)
{
    const QString d = dest.filePath("new");
    for (int answer : {2, 1}) {
        TfmOtchet f;
        f.aledDestDir->setText(d);
        boxes.Answer({answer});
        f.albnSave->click();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Question);
        EXPECT_EQ(boxes.Boxes()[0].Text, LoadText(1506) + " " + LoadText(1510));
        EXPECT_EQ(f.windowOpacity(), 1.0);
        if (answer == 2) {
            EXPECT_EQ(f.ModalResult, 0);
            EXPECT_FALSE(QFileInfo::exists(d));
        } else {
            EXPECT_EQ(f.ModalResult, mrOk);
            EXPECT_TRUE(QFileInfo::exists(d + "/" + tdbAnna));
        }
        boxes.Clear();
    }
    // A folder that cannot be made: 1507, nothing copied, the form stays.
    TfmOtchet f;
    f.aledDestDir->setText(dest.filePath("a/b/c"));
    boxes.Answer({1});
    f.albnSave->click();
    EXPECT_EQ(boxes.Texts().last(), LoadText(1507).replace("%s", dest.filePath("a/b/c")) + '\n' + SystemErrorReason(ENOENT));
    EXPECT_EQ(f.ModalResult, 0);
}

TEST_F(OtchetCommands, SaveOneFailingFileAndOntoTheArchiveItself)
{
    // A FIFO among the attachments: one message at the end, naming it (the source is at fault), the rest copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(archive + "/Attachment/b.jpg").constData(), 0600), 0);
    Write(archive + "/P1.prt", "[Attachment]\r\nUltrasound_Image_1=b.jpg\r\nUltrasound_Image_2=a.jpg\r\n");
    prtBytes = Bytes(archive + "/P1.prt");
    {
        TfmOtchet f;
        f.aledDestDir->setText(dest.path());
        f.albnSave->click();
        ASSERT_EQ(f.CopyOutcome.Failed.size(), 1);
        EXPECT_EQ(f.CopyOutcome.Failed[0].Path, archive + "/Attachment/b.jpg");
        EXPECT_EQ(f.CopyOutcome.Failed[0].Reason, SystemErrorReason(EINVAL));
        EXPECT_EQ(boxes.Texts(), QStringList{"1 file could not be copied:\n" + archive + "/Attachment/b.jpg: " +
                                             SystemErrorReason(EINVAL)});
        EXPECT_EQ(Bytes(dest.filePath("Attachment/a.jpg")), "JPEG");
        EXPECT_TRUE(QFileInfo::exists(dest.filePath(tdbBo)));
    }
    boxes.Clear();
    ::unlink(QFile::encodeName(archive + "/Attachment/b.jpg").constData());
    // The archive as its own destination: nothing truncated, nothing reported, a read-only file left so.
    const QByteArray anna = QFile::encodeName(archive + "/" + tdbAnna);
    ASSERT_EQ(::chmod(anna.constData(), 0444), 0);
    TfmOtchet f;
    f.aledDestDir->setText(archive);
    f.albnSave->click();
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(anna.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ExpectArchiveUnchanged();
    EXPECT_EQ(Bytes(archive + "/Attachment/a.jpg"), "JPEG");
    EXPECT_EQ(Bytes(archive + "/3DView/v.avi"), "RIFF");
}

TEST_F(OtchetCommands, SaveForTheCdAndTheBurn)
{
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    Write(burner.Staging + "/old/stale.tdb", "x");
    QTemporaryDir outside;
    Write(outside.filePath("keep.txt"), "keep");
    ASSERT_TRUE(QFile::link(outside.path(), burner.Staging + "/link"));
    TfmMain *w = Main();
    int burnsSeen = -1;
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmOtchet *>(m);
        ASSERT_TRUE(f);
        f->alchbxRemovableDrive->click();
        ASSERT_TRUE(f->ToCd);
        f->albnSave->click();
        burnsSeen = int(burner.Burns.size());
    });
    w->albnOtchetClick();
    EXPECT_EQ(burnsSeen, 0); // the burn follows the form
    EXPECT_EQ(burner.Burns, QStringList{burner.Staging});
    EXPECT_EQ(QDir(burner.Staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"12_2014"});
    EXPECT_EQ(Bytes(outside.filePath("keep.txt")), "keep"); // the link removed, not followed
    EXPECT_EQ(Bytes(burner.Staging + "/12_2014/3DView/v.avi"), "RIFF");
    EXPECT_FALSE(fmOtchet);
    // A staging folder that is a link is never emptied: 1507 and no burn.
    QDir(burner.Staging).removeRecursively();
    ASSERT_TRUE(QFile::link(outside.path(), burner.Staging));
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmOtchet *>(m);
        f->alchbxRemovableDrive->click();
        f->albnSave->click();
        EXPECT_TRUE(f->isVisible());
        f->albnClose->click();
    });
    w->albnOtchetClick();
    EXPECT_EQ(boxes.Texts().last(), LoadText(1507).replace("%s", burner.Staging));
    EXPECT_EQ(burner.Burns.size(), 1);
    EXPECT_EQ(Bytes(outside.filePath("keep.txt")), "keep");
    // While the main window is busy the command does nothing.
    w->Busy = true;
    w->albnOtchetClick();
    EXPECT_FALSE(fmOtchet);
}

TEST_F(OtchetCommands, BurnAfterFailuresOnlyOnYes)
{
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    // An attachment that cannot be copied.
    ASSERT_EQ(::mkfifo(QFile::encodeName(archive + "/Attachment/b.jpg").constData(), 0600), 0);
    Write(archive + "/P1.prt", "[Attachment]\r\nUltrasound_Image_1=b.jpg\r\n");
    TfmMain *w = Main();
    for (int answer : {2, 1}) {
        boxes.Clear();
        boxes.Answer({answer}); // one question: what could not be copied, and whether to burn
        WhenModalShown([&](QWidget *m) {
            auto *f = qobject_cast<TfmOtchet *>(m);
            f->alchbxRemovableDrive->click();
            f->albnSave->click();
        });
        w->albnOtchetClick();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        // The question offers the files staged, and says how many they are.
        EXPECT_EQ(boxes.Boxes()[0].Text, "1 file could not be copied:\n" + archive + "/Attachment/b.jpg: " +
                                             SystemErrorReason(EINVAL) + "\n" +
                                             "Only the 5 files in the CD's staging folder can be written. Write them "
                                             "to the CD?");
        EXPECT_EQ(burner.Burns.size(), answer == 1 ? 1 : 0);
    }
}

// SAVE onto a failing medium: renames that fail, or a folder flush that fails after the names were given.
// One box at the end for all six files (two measurements, the card, the list, an attachment, a 3D film),
// counted in words that agree, naming the destination's files (never the patient's own in the archive),
// five of them and how many more.
TEST_F(OtchetCommands, SaveOntoAFailingMediumTellsAllFilesInOneBox)
{
    struct Case {
        const char *Name;
        bool RenameFails;
        const char *Words; // %1 the destination
        bool Copied;       // the files are under their names
    } const cases[] = {
        {"renames fail", true, "6 files could not be copied:", false},
        {"the folder flush fails", false,
         "6 files were copied to %1, but the disk did not confirm that they are stored, so they may be missing", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir into;
        const QString d = QFileInfo(into.path()).canonicalFilePath();
        boxes.Clear();
        TfmOtchet f;
        f.aledDestDir->setText(d);
        TFileCallHooks hooks;
        if (c.RenameFails)
            hooks.Rename = RenameFailsWithEio;
        else
            hooks.FsyncFolder = FlushFailsWithEio;
        {
            const TInstalledFileCallHooks seam(hooks);
            f.albnSave->click();
        }
        ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join("\n----\n").toStdString();
        const QStringList lines = boxes.Texts()[0].split('\n');
        EXPECT_EQ(lines[0].left(QString::fromUtf8(c.Words).arg(d).size()), QString::fromUtf8(c.Words).arg(d));
        ASSERT_EQ(lines.size(), 7) << boxes.Texts()[0].toStdString();
        const QStringList files{d + "/" + tdbAnna, d + "/" + tdbBo, d + "/P1.crd", d + "/P1.prt",
                                d + "/Attachment/a.jpg", d + "/3DView/v.avi"};
        for (int i = 1; i <= 5; ++i) {
            EXPECT_TRUE(files.contains(lines[i].section(": ", 0, 0))) << lines[i].toStdString();
            EXPECT_EQ(lines[i].section(": ", 1), SystemErrorReason(EIO));
        }
        EXPECT_EQ(lines[6], "... and 1 more.");
        for (const QString &file : files)
            EXPECT_EQ(QFileInfo(file).isFile(), c.Copied) << file.toStdString();
        // No file reached the destination: the sub-folders the copy made for them are gone too.
        if (!c.Copied) {
            EXPECT_EQ(QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
        EXPECT_EQ(f.ModalResult, 0);
        ExpectArchiveUnchanged();
    }
}

// The REPORT command's SAVE into a new folder on a destination that fills up: one box with the counts and
// the space still needed in KB (less than a megabyte is missing), and the form stays open with its
// destination, so that SAVE can be clicked again once there is room.
TEST_F(OtchetCommands, AFullDestinationKeepsTheFormOpenWithItsDestination)
{
    const QString stick = dest.filePath("stick");
    ASSERT_TRUE(QDir().mkpath(stick));
    TFullDisk disk(stick, "size=700k");
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    const QString d = stick + "/reports";
    TfmMain *w = Main();
    bool seen = false;
    WhenModalShown([&](QWidget *m) {
        auto *f = qobject_cast<TfmOtchet *>(m);
        ASSERT_TRUE(f);
        f->aledDestDir->setText(d);
        boxes.Answer({1}); // make the folder
        f->albnSave->click();
        seen = true;
        EXPECT_TRUE(f->isVisible());
        EXPECT_EQ(f->ModalResult, 0);
        EXPECT_EQ(f->aledDestDir->text(), d);
        EXPECT_TRUE(f->CopyOutcome.NoSpace.Full);
        f->albnClose->click();
    });
    w->albnOtchetClick();
    ASSERT_TRUE(seen);
    ASSERT_EQ(boxes.Texts().size(), 2) << boxes.Texts().join("\n----\n").toStdString();
    const QString text = boxes.Texts()[1];
    const int copied = int(FilesBelow(d).size());
    static const QRegularExpression words(
        R"(^The destination is full, so the copy stopped: (\d+) files? (was|were) copied, (\d+) files? (was|were) not copied\. (\d+) KB more free space is needed for (it|them)\.$)");
    const QRegularExpressionMatch m = words.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), copied);
    EXPECT_EQ(m.captured(2), copied == 1 ? "was" : "were");
    const int notCopied = m.captured(3).toInt();
    EXPECT_EQ(copied + notCopied, 6);
    EXPECT_EQ(m.captured(4), notCopied == 1 ? "was" : "were");
    EXPECT_EQ(m.captured(6), notCopied == 1 ? "it" : "them");
    EXPECT_GT(m.captured(5).toInt(), 0);
    EXPECT_LT(m.captured(5).toInt(), 1024);
    EXPECT_FALSE(fmOtchet);
}

TEST(ArchivePrint, HeaderByCheckedBoxes)
{
    ArchivePrintHeader h;
    h.ArchiveCaption = "Archive";
    h.ArchiveFolder = "/base/12_2014";
    EXPECT_EQ(ArchivePrintHeaderLines(h), (QStringList{"Archive: /base/12_2014", "", ""}));
    h.Date = true;
    h.DateCaption = "Date";
    h.FromCaption = "from";
    h.FromDate = "01/12/2014";
    h.ToCaption = "to";
    h.ToDate = "31/12/2014";
    h.AgeRange = true;
    h.AgeRangeCaption = "Age range";
    h.AgeRangeValue = "21-30";
    h.Images = true;
    h.ImagesCaption = "Selection of pictures";
    h.ImagesValue = "Frontal";
    h.Index = true;
    h.IndexCaption = "Conductivity index";
    h.IndexValue = "More 1.00";
    h.Localisation = true;
    h.LocalisationCaption = "Localisation";
    h.LocalisationValue = "Inside";
    h.AgeScale = true;
    h.AgeScaleCaption = "Age scale";
    h.Above = true;
    h.AboveCaption = "Above 95 percentile";
    h.Below = true;
    h.BelowCaption = "Below 5 percentile";
    h.Divergence = true;
    h.DivergenceCaption = "Distrib.";
    h.MoreCaption = "More";
    h.DivergenceValue = "40";
    EXPECT_EQ(ArchivePrintHeaderLines(h),
              (QStringList{"Archive: /base/12_2014", "Date: from 01/12/2014 to 31/12/2014", "Age range: 21-30",
                           "Selection of pictures: Frontal", "Conductivity index: More 1.00    Localisation: Inside",
                           "Age scale: Above 95 percentile Below 5 percentile ", "Distrib.: More 40 %", "", ""}));
    h.Localisation = false;
    h.Above = false;
    h.Date = false;
    const QStringList lines = ArchivePrintHeaderLines(h);
    EXPECT_EQ(lines[1], "Age range: 21-30");
    EXPECT_EQ(lines[3], "Conductivity index: More 1.00");
    EXPECT_EQ(lines[4], "Age scale: Below 5 percentile ");
    // Pages.
    EXPECT_EQ(LinesPerPage(105, 36, 15), 4);
    EXPECT_EQ(LinesPerPage(95, 36, 15), 3);
    const QList<QStringList> pages = PaginateLines({"1", "2", "3", "4", "5", "6", "7"}, 3);
    EXPECT_EQ(pages, (QList<QStringList>{{"1", "2", "3"}, {"4", "5", "6"}, {"7"}}));
}

TEST_F(OtchetCommands, PrintTheListAsPdf)
{
    const QString pdf = dest.filePath("list.pdf");
    int dialogs = 0;
    // 72 dots an inch: margins 36, lines of 15 (10 + 5) on a page of 90 points: 3 lines a page.
    QString offered; // the print's name as its dialog opens (the name it offers for a file)
    PrintDialog1() = [&](QWidget *, QPrinter &printer) {
        ++dialogs;
        offered = printer.docName();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setResolution(72);
        printer.setPageSize(QPageSize(QSizeF(400, 90), QPageSize::Point));
        printer.setPageMargins(QMarginsF(0, 0, 0, 0));
        return true;
    };
    TfmOtchet f;
    f.alchbxDate->click();
    f.aledFromDay->setText("1");
    f.aledFromMonth->setText("12");
    f.aledFromYear->setText("2014");
    f.aledToDay->setText("31");
    f.aledToMonth->setText("12");
    f.aledToYear->setText("2014");
    f.alchbxRashGist->click();
    f.aledRashGist->setText("0");
    f.alchbxRashGist->click(); // off again: the header names only what is on
    ASSERT_EQ(f.allstbxPatients->count(), 2);
    const QStringList header = f.PrintHeaderLines();
    EXPECT_EQ(header, (QStringList{LoadText(402) + ": " + archive, "Date: from 01/12/2014 to 31/12/2014", "", ""}));
    f.albnPrint->click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(offered, LoadText(245));
    EXPECT_EQ(PdfPages(pdf), 2); // 6 lines at 3 a page
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("Date: from 01/12/2014 to 31/12/2014")) << text.toStdString();
    EXPECT_TRUE(text.contains("P1.1 Anna (" + tdbAnna + ")")) << text.toStdString();
    EXPECT_TRUE(text.contains("Q7 Bo (" + tdbBo + ")")) << text.toStdString();
    // Seven lines at 3 a page make 3 pages.
    f.alchbxVozrDiapazon->click();
    f.alrbn31_40->click(); // both are 34
    ASSERT_EQ(f.allstbxPatients->count(), 2);
    QFile::remove(pdf);
    f.albnPrint->click();
    EXPECT_EQ(PdfPages(pdf), 3);
    // An invalid date stops the command before the dialog.
    f.aledToDay->setText("31");
    f.aledToMonth->setText("2");
    f.albnPrint->click();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(boxes.Texts(), QStringList{"'31/2/2014' is not a valid date."});
}
