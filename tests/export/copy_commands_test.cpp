// The copy destination dialog and the copy and add-to-norm commands on a real main window; the dialogs are
// answered as the user answers them.
#include "platform/filecopy.h"
#include "tests/common/failingdisk.h"
#include "tests/export/export_fixture.h"
#include "tests/platform/filecallhooks.h"
#include "tests/common/testscratch.h"

#include "export/copying.h"
#include "platform/xls.h"
#include "export/normbase.h"
#include "platform/filecalls.h"
#include "settings/ALControls.h"
#include "settings/Ufmsetproto.h"
#include "settings/commandbutton.h"
#include "settings/longwork.h"
#include "workstation/mainlogic.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }

// Answers the choice of image or measurement copying (or cancels it), then lets act work on the copy
// dialog, which closes with its OK or Cancel (act clicks one of them).
void AnswerCopy(std::function<void(TfmSetProto &)> choice, std::function<void(TfmCopy &)> act)
{
    if (choice) {
        WhenModalShown([choice, act](QWidget *w) {
            auto *f = qobject_cast<TfmSetProto *>(w);
            ASSERT_TRUE(f);
            if (act)
                AnswerCopy(nullptr, act);
            choice(*f);
        });
        return;
    }
    WhenModalShown([act](QWidget *w) {
        auto *f = qobject_cast<TfmCopy *>(w);
        ASSERT_TRUE(f);
        act(*f);
        if (f->isVisible())
            f->albnCancel->click();
    });
}

void ImageCopying(TfmSetProto &f) { f.albnOk->click(); }
void MeasurementCopying(TfmSetProto &f)
{
    f.alrbnManual->click();
    f.albnOk->click();
}

QStringList Files(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

struct Layout {
    QSize Size;
    bool TitleShown, EMailShown, DiagnosisShown, PanelShown;
    QString Title, Current, All;
    int CurrentLeft, AllLeft, OkTop;
};
Layout LayoutOf(const TfmCopy &f)
{
    return {f.size(),
            !f.lSelecrIzmer->isHidden(),
            !f.alrbnEMail->isHidden(),
            !f.alrbnRak->isHidden(),
            !f.plSelectDir->isHidden(),
            f.lSelecrIzmer->text(),
            f.alrbnCurrent->text(),
            f.alrbnAll->text(),
            f.alrbnCurrent->x(),
            f.alrbnAll->x(),
            f.albnOk->y()};
}
} // namespace

class CopyCommands : public ExportTest {
protected:
    TfmMain *MainWith(std::initializer_list<const char *> codes)
    {
        TfmMain *w = Main();
        w->Panels->MultiWindowMode = codes.size() > 1;
        for (const char *c : codes)
            Open(w, c);
        return w;
    }
    void ThreeOfOnePatient()
    {
        AddPatient({"12", Cn("王丽"), 1, 1, 1960, 1000});
        AddPatient({"12", Cn("王丽"), 1, 1, 1960, 2000});
        AddPatient({"12", Cn("王丽"), 1, 1, 1960, 3000});
        WriteBytes(base.filePath("12.crd"), "card");
        WriteBytes(base.filePath("12.prt"), "list");
    }
};

TEST_F(CopyCommands, FourCallerLayouts)
{
    ThreeOfOnePatient();
    TfmMain *w = MainWith({"12"});
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    std::vector<Layout> seen;
    // Pictures of the layouts go beside the test program for a person to look at.
    auto grab = [&](TfmCopy &f) {
        seen.push_back(LayoutOf(f));
        f.aledDestDir->setText(dest.path());
        EXPECT_TRUE(f.grab().save(QCoreApplication::applicationDirPath() +
                                  QStringLiteral("/copy_dialog_%1.png").arg(seen.size())));
    };
    AnswerCopy(ImageCopying, grab);
    w->albnCopyClick();
    AnswerCopy(MeasurementCopying, grab);
    w->albnCopyClick();
    AnswerCopy(nullptr, grab);
    w->albnCopyNormaClick();
    ProgramSettings->ScreeningMode = true;
    AnswerCopy(nullptr, grab);
    w->albnCopyClick();
    ASSERT_EQ(seen.size(), 4u);
    const Layout image = seen[0], measurement = seen[1], normLayout = seen[2], screening = seen[3];
    EXPECT_EQ(image.Size, QSize(383, 216));
    EXPECT_TRUE(image.TitleShown && image.EMailShown && image.DiagnosisShown && image.PanelShown);
    EXPECT_EQ(image.Title, LoadText(1500));
    EXPECT_EQ(image.OkTop, 190);
    EXPECT_EQ(measurement.Title, LoadText(1511));
    EXPECT_FALSE(measurement.EMailShown);
    EXPECT_EQ(normLayout.Size, QSize(383, 60));
    EXPECT_EQ(normLayout.Title, LoadText(155));
    EXPECT_FALSE(normLayout.PanelShown);
    EXPECT_EQ(normLayout.OkTop, 34);
    EXPECT_EQ(screening.Size, QSize(383, 180));
    EXPECT_FALSE(screening.TitleShown || screening.DiagnosisShown);
    EXPECT_EQ(screening.Current, LoadText(401));
    EXPECT_EQ(screening.All, LoadText(25100));
    EXPECT_EQ(screening.CurrentLeft, 10);
    EXPECT_EQ(screening.AllLeft, 150);
    EXPECT_EQ(screening.OkTop, 154) << "the lower controls and the buttons move 36 pixels up";
}

TEST_F(CopyCommands, DestinationChoicesAndOnePanel)
{
    AddPatient({"12", "Li", 1, 1, 1960, 1000});
    drives.List = {{"STICK (/media/u/STICK)", "/media/u/STICK"}};
    TfmMain *w = MainWith({"12"});
    bool checked = false;
    AnswerCopy(ImageCopying, [&](TfmCopy &f) {
        checked = true;
        // One panel: nothing to choose, the title grey.
        EXPECT_FALSE(f.alrbnCurrent->isEnabled() || f.alrbnAll->isEnabled());
        EXPECT_TRUE(f.alrbnCurrent->isChecked());
        // Other: the edit and BROWSE; OK only with a path.
        EXPECT_TRUE(f.alrbnOther->isChecked());
        EXPECT_TRUE(f.aledDestDir->isVisible() && f.albnSearch->isEnabled() && f.alcmbxDrives->isHidden());
        EXPECT_EQ(f.lDir->text(), LoadText(1503));
        EXPECT_FALSE(f.albnOk->isEnabled());
        FolderDialog1() = [&](QWidget *, const QString &) { return dest.path(); };
        f.albnSearch->click();
        EXPECT_EQ(f.aledDestDir->text(), dest.path());
        EXPECT_TRUE(f.albnOk->isEnabled());
        f.aledDestDir->clear();
        EXPECT_FALSE(f.albnOk->isEnabled());
        // A diagnosis: its bare folder name, read-only, BROWSE disabled.
        f.alrbnFibradenoma->click();
        EXPECT_EQ(f.aledDestDir->text(), LoadText(22));
        EXPECT_TRUE(f.aledDestDir->isReadOnly());
        EXPECT_FALSE(f.albnSearch->isEnabled());
        EXPECT_TRUE(f.albnOk->isEnabled());
        EXPECT_EQ(f.DestinationFolder(), QDir(ProgramSettings->ProgramFolder()).filePath(LoadText(22)));
        // A drive: the list and its path.
        EXPECT_TRUE(f.albnRemovableDrive->isEnabled());
        f.albnRemovableDrive->click();
        EXPECT_TRUE(f.alcmbxDrives->isVisible() && f.aledDestDir->isHidden() && f.albnSearch->isHidden());
        EXPECT_EQ(f.lDir->text(), LoadText(1509));
        EXPECT_EQ(f.aledDestDir->text(), QStringLiteral("/media/u/STICK/Li"));
        EXPECT_FALSE(f.CdTargetChosen);
        // E-mail: nothing but OK.
        f.alrbnEMail->click();
        EXPECT_TRUE(f.lDir->isHidden() && f.aledDestDir->isHidden() && f.alcmbxDrives->isHidden());
        EXPECT_TRUE(f.albnOk->isEnabled());
        // Typed characters never reach the drive list.
        EXPECT_EQ(f.alcmbxDrives->count(), 1);
    });
    w->albnCopyClick();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(CopyCommands, DrivePathsAreSafeAndTheRecorderUsesTheStagingFolder)
{
    const QString archive = dest.filePath("12_2014");
    ASSERT_TRUE(QDir().mkpath(archive));
    ProgramSettings->PatientsBase = archive;
    const struct {
        const char *name, *code, *folder;
    } patients[] = {{"a/b", "1", "a_b"}, {"..", "2.5", "2"}, {"", "3", "3"}};
    uint32_t stamp = 1000;
    for (const auto &p : patients) {
        auto d = TestRecord({p.code, Cn(p.name), 1, 1, 1960, stamp++});
        FillTestLayers(*d);
        WriteMeasurementFile(QDir(archive).filePath(MeasurementFileName(d->Header.MeasurementStamp)), *d, nullptr,
                             nullptr);
    }
    drives.List = {{"STICK (/media/u/STICK)", "/media/u/STICK"}};
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    TfmMain *w = Main();
    w->Panels->MultiWindowMode = true;
    TPatientsList &list = w->Panels->PatientsList;
    list.ScanFolder(archive);
    for (const auto &p : patients)
        w->Panels->OpenPatient(list, list.IndexOf(p.code));
    for (int i = 0; i < 3; ++i) {
        w->Panels->PanelList[i]->PanelClick();
        QString path, staged;
        AnswerCopy(ImageCopying, [&](TfmCopy &f) {
            f.albnRemovableDrive->click();
            path = f.aledDestDir->text();
            f.alcmbxDrives->setCurrentIndex(1);
            EXPECT_TRUE(f.CdTargetChosen);
            EXPECT_EQ(f.alcmbxDrives->currentText(), LoadText(30100).replace("%s", "/dev/sr0"));
            staged = f.aledDestDir->text();
        });
        w->albnCopyClick();
        const QString code = w->Panels->Current()->PatientCode();
        const char *folder = code == "1" ? "a_b" : code == "2.5" ? "2" : "3";
        EXPECT_EQ(path, QStringLiteral("/media/u/STICK/") + folder);
        EXPECT_EQ(staged, program.filePath("cdburn/") + folder);
    }
    // Screening, Base: the archive's folder name.
    ProgramSettings->ScreeningMode = true;
    QString path;
    AnswerCopy(nullptr, [&](TfmCopy &f) {
        f.alrbnAll->click();
        f.albnRemovableDrive->click();
        path = f.aledDestDir->text();
        // Switching back to Patient leaves the computed path; choosing the drive again recomputes it.
        f.alrbnCurrent->click();
        EXPECT_EQ(f.aledDestDir->text(), path);
        f.albnRemovableDrive->click();
        EXPECT_NE(f.aledDestDir->text(), path);
    });
    w->albnCopyClick();
    EXPECT_EQ(path, QStringLiteral("/media/u/STICK/12_2014"));
}

TEST_F(CopyCommands, MissingFolderIsAskedForAndCdOkEmptiesTheStagingFolder)
{
    AddPatient({"12", "Li", 1, 1, 1960, 1000});
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    ASSERT_TRUE(QDir().mkpath(burner.Staging + "/old/sub"));
    WriteBytes(burner.Staging + "/old/sub/x.tdb", "x");
    TfmMain *w = MainWith({"12"});
    const QString missing = dest.filePath("new");
    // No: the dialog stays with every choice; yes: created; a folder that cannot be made: 1507, stays open.
    boxes.Answer({2, 1, 1});
    AnswerCopy(ImageCopying, [&](TfmCopy &f) {
        f.aledDestDir->setText(missing);
        f.albnOk->click();
        EXPECT_TRUE(f.isVisible());
        EXPECT_TRUE(f.alrbnOther->isChecked());
        EXPECT_EQ(f.aledDestDir->text(), missing);
        EXPECT_FALSE(QFileInfo::exists(missing));
        f.aledDestDir->setText(dest.filePath("a/b"));
        f.albnOk->click();
        EXPECT_TRUE(f.isVisible());
        f.aledDestDir->setText(missing);
        f.albnOk->click();
        EXPECT_FALSE(f.isVisible());
    });
    w->albnCopyClick();
    const QString ask = LoadText(1506) + ' ' + LoadText(1510);
    EXPECT_EQ(boxes.Texts(), (QStringList{ask, ask, LoadText(1507).replace("%s", dest.filePath("a/b")) + '\n' + SystemErrorReason(ENOENT), ask}));
    EXPECT_TRUE(QFileInfo(missing).isDir());
    EXPECT_EQ(Files(missing), (QStringList{"1000.tdb"}));
    // The recorder: OK empties the staging folder with its sub-folders, the copy lands in it, one burn follows.
    boxes.Clear();
    AnswerCopy(ImageCopying, [&](TfmCopy &f) {
        f.albnRemovableDrive->click();
        f.albnOk->click();
    });
    w->albnCopyClick();
    EXPECT_TRUE(boxes.Texts().isEmpty());
    EXPECT_EQ(QDir(burner.Staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Li"});
    EXPECT_EQ(Files(burner.Staging + "/Li"), QStringList{"1000.tdb"});
    EXPECT_EQ(burner.Burns, QStringList{burner.Staging});
}

// COPYING into a folder the "Create new?" question made, on a stick where every name fails to be given: the
// images copied, and the measurements exported to the XLS workbook, reach nothing, and the folder made for
// them goes again; the box tells the failure. On a sound stick the folder and its copy stay.
TEST_F(CopyCommands, AFolderMadeByCreateNewGoesAgainWhenNothingReachesIt)
{
    AddPatient({"12", "Li", 1, 1, 1960, 1000});
    TfmMain *w = MainWith({"12"});
    for (TIzmerPanel *p : w->Panels->PanelList)
        p->NormComparison = true; // no norm question in the way
    const QString ask = LoadText(1506) + ' ' + LoadText(1510);
    const struct {
        const char *What;
        void (*Choice)(TfmSetProto &);
        const char *Copied; // what a sound stick gets
    } kinds[] = {{"image copying", ImageCopying, "1000.tdb"}, {"measurement copying", MeasurementCopying, "new.xls"}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.What);
        const QString made = dest.filePath("new");
        for (const bool failing : {true, false}) {
            SCOPED_TRACE(failing ? "every name fails" : "a sound stick");
            ASSERT_FALSE(QFileInfo::exists(made));
            boxes.Clear();
            AnswerCopy(k.Choice, [&](TfmCopy &f) {
                f.aledDestDir->setText(made);
                f.albnOk->click();
            });
            {
                const TInstalledFileCallHooks seam(failing ? kFailingSaves[1].Hooks : TFileCallHooks{});
                w->albnCopyClick();
            }
            ASSERT_FALSE(boxes.Texts().isEmpty());
            EXPECT_EQ(boxes.Texts().first(), ask);
            if (failing) {
                EXPECT_FALSE(QFileInfo::exists(made)) << "the folder made for the copy stays empty on the stick";
                EXPECT_TRUE(boxes.Texts().last().contains(SystemErrorReason(EIO))) << boxes.Texts().last().toStdString();
            } else {
                EXPECT_EQ(Files(made), QStringList{k.Copied});
                ASSERT_TRUE(QDir(made).removeRecursively());
            }
        }
    }
}

TEST_F(CopyCommands, CdOkNeedsAStagingFolderThatIsARealFolder)
{
    // A staging folder that is a link (or a file) is never emptied nor written through: 1507 names it, the
    // dialog stays open, nothing is copied or burnt.
    AddPatient({"12", "Li", 1, 1, 1960, 1000});
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    QTemporaryDir outside;
    WriteBytes(outside.filePath("keep.txt"), "keep");
    TfmMain *w = MainWith({"12"});
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "file");
        QFile::remove(burner.Staging);
        if (link) {
            ASSERT_TRUE(QFile::link(outside.path(), burner.Staging));
        } else {
            WriteBytes(burner.Staging, "not a folder");
        }
        boxes.Clear();
        bool stayed = false;
        AnswerCopy(ImageCopying, [&](TfmCopy &f) {
            f.albnRemovableDrive->click();
            ASSERT_TRUE(f.CdTargetChosen);
            f.albnOk->click();
            stayed = f.isVisible();
        });
        w->albnCopyClick();
        EXPECT_TRUE(stayed);
        EXPECT_EQ(boxes.Texts(), QStringList{LoadText(1507).replace("%s", burner.Staging)});
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"keep.txt"});
        EXPECT_TRUE(burner.Burns.isEmpty());
    }
}

TEST_F(CopyCommands, CopyingAllPanelsBringsEachPatientsCard)
{
    ThreeOfOnePatient();
    AddPatient({"7", "B", 1, 1, 1970, 4000});
    WriteBytes(base.filePath("7.crd"), "card 7");
    TfmMain *w = MainWith({"12"});
    const QString to = dest.filePath("folder");
    auto allTo = [&](const QString &path) {
        return [path](TfmCopy &f) {
            f.alrbnAll->click();
            f.aledDestDir->setText(path);
            f.albnOk->click();
        };
    };
    boxes.DefaultAnswer = 1;
    AnswerCopy(ImageCopying, allTo(to));
    w->albnCopyClick();
    EXPECT_EQ(Files(to), (QStringList{"1000.tdb", "12.crd", "2000.tdb", "3000.tdb"}));
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(1506) + ' ' + LoadText(1510)});
    boxes.Clear();
    // To a drive the attachment list goes too; "no" to 154 skips that panel only; a read-only card is replaced.
    const QString stick = dest.filePath("stick");
    ASSERT_TRUE(QDir().mkpath(stick + "/" + Cn("王丽")));
    drives.List = {{"STICK", stick}};
    WriteBytes(stick + "/" + Cn("王丽") + "/2000.tdb", "older");
    WriteBytes(stick + "/" + Cn("王丽") + "/12.crd", "old card");
    QFile::setPermissions(stick + "/" + Cn("王丽") + "/12.crd", QFile::ReadOwner);
    boxes.Answer({2});
    AnswerCopy(ImageCopying, [&](TfmCopy &f) {
        f.alrbnAll->click();
        f.albnRemovableDrive->click();
        f.albnOk->click();
    });
    w->albnCopyClick();
    const QString onStick = stick + "/" + Cn("王丽");
    EXPECT_EQ(Files(onStick), (QStringList{"1000.tdb", "12.crd", "12.prt", "2000.tdb", "3000.tdb"}));
    EXPECT_EQ(FileBytes(onStick + "/2000.tdb"), QByteArray("older"));
    EXPECT_EQ(FileBytes(onStick + "/12.crd"), QByteArray("card"));
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(154)}) << boxes.Texts().join('|').toStdString();
    // Two patients in multi-window mode: both cards.
    w->albnClosePatientsClick();
    w->Panels->MultiWindowMode = true;
    Open(w, "12");
    Open(w, "7");
    const QString two = dest.filePath("two");
    AnswerCopy(ImageCopying, allTo(two));
    w->albnCopyClick();
    EXPECT_EQ(Files(two), (QStringList{"1000.tdb", "12.crd", "2000.tdb", "3000.tdb", "4000.tdb", "7.crd"}));
}

TEST_F(CopyCommands, MeasurementCopyingExportsAndEMailCopiesNothing)
{
    ThreeOfOnePatient();
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    TfmMain *w = MainWith({"12"});
    // E-mail: the archive of the current panel, no copy, no burn (no mail tool here: 10200).
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dest.path()));
    AnswerCopy(ImageCopying, [&](TfmCopy &f) {
        f.alrbnEMail->click();
        f.albnOk->click();
    });
    w->albnCopyClick();
    qputenv("PATH", oldPath);
    EXPECT_TRUE(QFileInfo::exists(program.filePath("mail/1/measurements.zip")));
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(10200)});
    EXPECT_TRUE(burner.Burns.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(burner.Staging));
    // Measurement copying never copies files nor burns.
    AnswerCopy(MeasurementCopying, [&](TfmCopy &f) {
        f.albnRemovableDrive->click();
        f.albnOk->click();
    });
    w->albnCopyClick();
    // Measurement copying writes the current measurement as a row of the destination's workbook, and
    // nothing else there.
    const QString folder = burner.Staging + "/" + Cn("王丽");
    EXPECT_EQ(Files(folder), QStringList{Cn("王丽.xls")});
    const CXlsWorkbook book = CXlsWorkbook::FromBytes(FileBytes(folder + "/" + Cn("王丽.xls")));
    EXPECT_EQ(book.GetAsString(0, 5), "1");
    EXPECT_EQ(book.GetAsString(1, 5), "12");
    EXPECT_EQ(book.GetAsString(0, 6), "");
    EXPECT_TRUE(w->XlsBase); // made by the first export, freed when the window closes
    EXPECT_TRUE(burner.Burns.isEmpty());
    // The main window's close removes this session's archives.
    w->close();
    EXPECT_FALSE(QFileInfo::exists(program.filePath("mail")));
}

// Measurement copying of eight bands of two patients whose protocols PROTOCOL saved, without cards: one card
// question per patient and no protocol question, in each export.
TEST_F(CopyCommands, MeasurementCopyingAsksAboutAPatientsFilesOncePerPatient)
{
    for (int i = 0; i < 4; ++i) {
        AddPatient({"12", Cn("王丽"), 1, 1, 1960, uint32_t(1000 * (i + 1))});
        AddPatient({"7", "B", 1, 1, 1970, uint32_t(100000 + 1000 * i)});
    }
    WriteBytes(base.filePath("12.xml"), "<?xml version=\"1.0\"?><PROTOCOL/>");
    WriteBytes(base.filePath("7.xml"), "<?xml version=\"1.0\"?><PROTOCOL/>");
    TfmMain *w = MainWith({"12", "7"});
    ASSERT_EQ(w->Panels->PanelList.size(), 8);
    for (TIzmerPanel *p : w->Panels->PanelList)
        p->NormComparison = true; // no norm question in the way
    const QString card = LoadText(173) + '\n' + LoadText(2704);
    for (const char *folder : {"first", "second"}) {
        SCOPED_TRACE(folder);
        const QString into = dest.filePath(folder);
        ASSERT_TRUE(QDir().mkpath(into));
        boxes.Clear();
        AnswerCopy(MeasurementCopying, [&](TfmCopy &f) {
            f.alrbnAll->click();
            f.aledDestDir->setText(into);
            f.albnOk->click();
        });
        w->albnCopyClick();
        EXPECT_EQ(boxes.Texts().join('|').toStdString(), QStringList({card, card}).join('|').toStdString());
        const CXlsWorkbook book = CXlsWorkbook::FromBytes(FileBytes(into + "/" + folder + ".xls"));
        EXPECT_EQ(book.GetAsString(0, 12), "8");
        EXPECT_EQ(book.GetAsString(0, 13), "");
    }
}

TEST_F(CopyCommands, CancelledChoiceRestoresTheLooks)
{
    AddPatient({"12", "A", 1, 1, 1960, 1000});
    AddPatient({"7", "B", 1, 1, 1970, 2000});
    TfmMain *w = MainWith({"12", "7"});
    w->Panels->PanelList[0]->PanelClick();
    const bool expanded1 = w->Panels->PanelList[1]->Expanded();
    QColor during;
    bool duringExpanded = true;
    WhenModalShown([&](QWidget *m) {
        during = w->Panels->PanelList[1]->Color();
        duringExpanded = w->Panels->PanelList[1]->Expanded();
        EXPECT_EQ(w->Panels->PanelList[0]->Color(), QColor(Qt::black));
        qobject_cast<TfmSetProto *>(m)->albnCancel->click();
    });
    w->albnCopyClick();
    EXPECT_EQ(during, QColor(0xC0, 0xC0, 0xC0));
    EXPECT_FALSE(duringExpanded);
    EXPECT_EQ(w->Panels->PanelList[1]->Expanded(), expanded1);
    EXPECT_EQ(fmCopy, nullptr);
}

TEST_F(CopyCommands, ScreeningBaseCopiesTheArchiveAndAsksBeforeBurningAnIncompleteCopy)
{
    ProgramSettings->ScreeningMode = true;
    AddPatient({"12", "A", 1, 1, 1960, 1000});
    ASSERT_TRUE(QDir().mkpath(base.filePath("Attachment")));
    WriteBytes(base.filePath("Attachment/.x"), "x");
    WriteBytes(base.filePath("12.xml"), "<protocol/>");
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    TfmMain *w = Main();
    const QString baseName = QFileInfo(base.path()).fileName();
    auto toCd = [](TfmCopy &f) {
        EXPECT_FALSE(f.alrbnCurrent->isEnabled()) << "no open panel";
        EXPECT_TRUE(f.alrbnAll->isChecked());
        f.albnRemovableDrive->click();
        f.albnOk->click();
    };
    AnswerCopy(nullptr, toCd);
    w->albnCopyClick();
    const QString staged = burner.Staging + "/" + baseName;
    EXPECT_EQ(Files(staged), (QStringList{"1000.tdb", "12.xml"}));
    EXPECT_EQ(FileBytes(staged + "/Attachment/.x"), QByteArray("x"));
    EXPECT_EQ(burner.Burns.size(), 1);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // A file that cannot be copied: the count, and no burn without a yes.
    ASSERT_EQ(mkfifo(QFile::encodeName(base.filePath("pipe")).constData(), 0600), 0);
    boxes.Answer({2});
    AnswerCopy(nullptr, toCd);
    w->albnCopyClick();
    // The question offers what was staged, and says how much that is.
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30101), {1}) + '\n' + base.filePath("pipe") +
                                         ": " + LoadText(30221) + '\n' +
                                         "Only the 3 files in the CD's staging folder can be written. Write them "
                                         "to the CD?"});
    EXPECT_EQ(burner.Burns.size(), 1);
    boxes.Answer({1});
    AnswerCopy(nullptr, toCd);
    w->albnCopyClick();
    EXPECT_EQ(burner.Burns.size(), 2);
    // Nothing reaches the staging folder (its renames fail): no question, no burn; the box says why.
    ASSERT_TRUE(QFile::remove(base.filePath("pipe")));
    boxes.Clear();
    boxes.DefaultAnswer = 1;
    TFileCallHooks hooks;
    hooks.Rename = [](const char *, const char *) {
        errno = EIO;
        return -1;
    };
    AnswerCopy(nullptr, toCd);
    {
        const TInstalledFileCallHooks seam(hooks);
        w->albnCopyClick();
    }
    ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Texts().join("\n----\n").toStdString();
    EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Message);
    EXPECT_TRUE(boxes.Texts()[0].startsWith("3 files could not be copied:\n" + staged + '/'))
        << boxes.Texts()[0].toStdString();
    EXPECT_TRUE(boxes.Texts()[0].endsWith('\n' + LoadText(30105))) << boxes.Texts()[0].toStdString();
    EXPECT_EQ(burner.Burns.size(), 2);
}

TEST_F(CopyCommands, AddingToTheNormBase)
{
    ThreeOfOnePatient();
    auto d = TestRecord({"N4", "", 1, 1, 1960, 99});
    WriteMeasurementFile(norm.filePath("99.tdb"), *d, nullptr, nullptr);
    TfmMain *w = MainWith({"12"});
    AnswerCopy(nullptr, [](TfmCopy &f) {
        f.alrbnAll->click();
        f.aledDestDir->setText("/whatever");
        f.albnOk->click();
    });
    w->albnCopyNormaClick();
    for (const auto &[file, code] : {std::pair{"1000.tdb", "N5"}, {"2000.tdb", "N6"}, {"3000.tdb", "N7"}})
        EXPECT_EQ(FileBytes(norm.filePath(file)).mid(117, 12), QByteArray(code).leftJustified(12, '\0')) << file;
    EXPECT_TRUE(boxes.Texts().isEmpty());
    // No norm folder: 133 and no dialog.
    ProgramSettings->NormBase = dest.filePath("missing");
    bool shown = false;
    WhenModalShown([&](QWidget *m) {
        shown = qobject_cast<TfmCopy *>(m) != nullptr;
        m->close();
    }, 20);
    w->albnCopyNormaClick();
    Settle();
    EXPECT_FALSE(shown);
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(133)});
}

// ---- long copies: the dialog gone, the wait cursor, a progress that moves, no event queue

namespace {
// Watches the paints of the whole program while a command runs: the texts the long work's bar showed, each
// under the wait cursor or not, whether the main window was drawn again under the wait cursor before the bar
// (the closed dialog's picture gone), whether a copy dialog still existed then, and whether anything of the
// event queue ran between the bar's first and last paint.
class WorkWatch : public QObject {
public:
    explicit WorkWatch(QWidget *main) : Main(main) { qApp->installEventFilter(this); }
    ~WorkWatch() override { qApp->removeEventFilter(this); }
    QWidget *Main;
    QStringList Texts;
    bool AllWaiting = true;
    bool MainRepaintedFirst = false;
    bool DialogAtFirst = false;
    bool QueueRan = false, QueueRanDuring = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Paint)
            return false;
        const QCursor *c = QApplication::overrideCursor();
        const bool waiting = c && c->shape() == Qt::WaitCursor;
        if (o == Main && waiting && Texts.isEmpty())
            MainRepaintedFirst = true;
        auto *bar = qobject_cast<QProgressBar *>(o);
        if (!bar || bar->objectName() != QLatin1String("LongWorkProgress"))
            return false;
        if (Texts.isEmpty()) {
            DialogAtFirst = fmCopy != nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                DialogAtFirst = DialogAtFirst || (w != Main && w->isVisible());
            QTimer::singleShot(0, this, [this] { QueueRan = true; });
        } else if (QueueRan) {
            QueueRanDuring = true;
        }
        Texts << bar->text();
        AllWaiting = AllWaiting && waiting;
        return false;
    }
};

// The numbers "done" of texts "<words>: done of total", in order.
QList<int> DoneCounts(const QStringList &texts, const QString &words, int total)
{
    QList<int> done;
    for (const QString &t : texts) {
        const QString head = words + QStringLiteral(": ");
        const QString tail = QStringLiteral(" of %1").arg(total);
        if (!t.startsWith(head) || !t.endsWith(tail))
            return {-1};
        done << t.mid(head.size(), t.size() - head.size() - tail.size()).toInt();
    }
    return done;
}

void ExpectMovingProgress(const WorkWatch &watch, const QString &words, int total)
{
    ASSERT_FALSE(watch.Texts.isEmpty()) << "no progress shown";
    EXPECT_TRUE(watch.MainRepaintedFirst) << "the main window was not drawn again where the dialog was";
    EXPECT_FALSE(watch.DialogAtFirst) << "a dialog was still there when the work began";
    EXPECT_TRUE(watch.AllWaiting);
    EXPECT_FALSE(watch.QueueRanDuring) << "the event queue ran during the work";
    const QList<int> done = DoneCounts(watch.Texts, words, total);
    ASSERT_FALSE(done.contains(-1)) << watch.Texts.join(" | ").toStdString();
    EXPECT_GE(done.size(), std::min(total, 3)) << "the text changes while the work goes on";
    for (qsizetype i = 1; i < done.size(); ++i)
        EXPECT_GT(done[i], done[i - 1]);
    EXPECT_EQ(done.last(), total);
    EXPECT_LE(done.size(), 102) << "repainted at most once a hundredth";
}
} // namespace

// The whole-base copy of screening: a few thousand files (sparse ones, as large as measurements are, with
// no bytes on the disk) are copied after the dialog is gone, under the wait cursor, with a count of the
// files that moves, repainted alone; nothing of the event queue runs; the copy is whole.
TEST_F(CopyCommands, WholeBaseCopyShowsTheFilesCopiedAfterTheDialogIsGone)
{
    ProgramSettings->ScreeningMode = true;
    // In memory where the system has such a place: every copied file is flushed to its disk.
    const TTestScratch memory(QString::fromLatin1(kMemoryFolder), kMemoryScratchPrefix, 0700);
    const QString parent = memory.Path.isEmpty() ? QDir::tempPath() : memory.Path;
    QTemporaryDir from(parent + "/zira-base-XXXXXX");
    QTemporaryDir to(parent + "/zira-copy-XXXXXX");
    ASSERT_TRUE(from.isValid() && to.isValid());
    ProgramSettings->PatientsBase = from.path();
    const int files = 2500;
    ASSERT_TRUE(QDir().mkpath(from.filePath("Extra")));
    for (int i = 0; i < files; ++i) {
        QFile f(from.filePath(QStringLiteral("Extra/f%1.dat").arg(i, 4, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3000 + i));
    }
    TfmMain *w = Main();
    w->show();
    Settle();
    boxes.Clear(); // the test folder has no help file
    EXPECT_EQ(TLongWork::ProgressDelayMs, 1000) << "a work shows its progress after a second";
    const QScopedValueRollback delay(TLongWork::ProgressDelayMs, 0);
    WorkWatch watch(w);
    AnswerCopy(nullptr, [&](TfmCopy &f) {
        EXPECT_TRUE(f.alrbnAll->isChecked());
        f.aledDestDir->setText(to.path());
        f.albnOk->click();
    });
    w->albnCopyClick();
    ExpectMovingProgress(watch, QStringLiteral("Copying the files"), files);
    EXPECT_EQ(w->findChild<QProgressBar *>(QStringLiteral("LongWorkProgress")), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    const QStringList copied = Files(to.filePath("Extra"));
    ASSERT_EQ(copied.size(), files);
    for (int i = 0; i < files; i += 97)
        EXPECT_EQ(QFileInfo(to.filePath("Extra/" + copied[i])).size(), 3000 + i);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('\n').toStdString();
    Settle();
    EXPECT_TRUE(watch.QueueRan);
}

// The copies of many bands: their measurement files, their rows of the XLS base workbook, their norm-base
// copies and the e-mail archive of them each show the measurements done of all.
TEST_F(CopyCommands, ManyBandsCopiesShowTheMeasurementsDone)
{
    const int bands = 8;
    for (int i = 0; i < bands; ++i)
        AddPatient({"12", Cn("王丽"), 1, 1, 1960, uint32_t(1000 * (i + 1))});
    WriteBytes(base.filePath("12.crd"), "card");
    TfmMain *w = MainWith({"12"});
    ASSERT_EQ(w->Panels->PanelList.size(), bands);
    w->show();
    const QScopedValueRollback delay(TLongWork::ProgressDelayMs, 0);
    const QString into = dest.filePath("into");
    ASSERT_TRUE(QDir().mkpath(into));
    auto all = [&](TfmCopy &f) {
        f.alrbnAll->click();
        f.aledDestDir->setText(into);
        f.albnOk->click();
    };
    auto mail = [&](TfmCopy &f) {
        f.alrbnAll->click();
        f.alrbnEMail->click();
        f.albnOk->click();
    };
    const QByteArray oldPath = qgetenv("PATH");
    struct Case {
        const char *name;
        std::function<void()> run;
        QString words;
    } const cases[] = {
        {"image copying", [&] { AnswerCopy(ImageCopying, all); w->albnCopyClick(); }, "Copying the measurements"},
        {"measurement copying", [&] { AnswerCopy(MeasurementCopying, all); w->albnCopyClick(); },
         "Writing the measurements to the workbook"},
        {"e-mail", [&] { qputenv("PATH", QFile::encodeName(dest.path())); AnswerCopy(ImageCopying, mail);
                         w->albnCopyClick(); qputenv("PATH", oldPath); },
         "Packing the measurements for e-mail"},
        {"add to norm", [&] { AnswerCopy(nullptr, all); w->albnCopyNormaClick(); },
         "Adding the measurements to the norm base"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorkWatch watch(w);
        c.run();
        ExpectMovingProgress(watch, c.words, bands);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    QStringList measurements;
    for (int i = 0; i < bands; ++i)
        measurements << MeasurementFileName(uint32_t(1000 * (i + 1)));
    measurements.sort();
    QStringList copied = Files(into);
    EXPECT_TRUE(copied.removeOne("12.crd"));
    EXPECT_TRUE(copied.removeOne("into.xls"));
    EXPECT_EQ(copied, measurements);
    const CXlsWorkbook book = CXlsWorkbook::FromBytes(FileBytes(into + "/into.xls"));
    // Column 0 numbers the rows, from row 5 on.
    EXPECT_EQ(book.GetAsString(0, 5 + bands - 1), QString::number(bands));
    EXPECT_EQ(book.GetAsString(0, 5 + bands), "");
    EXPECT_EQ(Files(norm.path()).size(), bands);
    EXPECT_TRUE(QFileInfo::exists(program.filePath("mail/1/measurements.zip")));
    EXPECT_TRUE(boxes.Texts().contains(LoadText(10200))); // no mail program here
}

// The choice of what to copy is never left empty: a click on the chosen one keeps it, in each layout.
TEST_F(CopyCommands, TheChosenWhatToCopyStaysChosenWhenClickedAgain)
{
    AddPatient({"12", "A", 1, 1, 1960, 1000});
    AddPatient({"7", "B", 1, 1, 1970, 2000});
    struct Case {
        const char *name;
        bool screening, bandOpen;
    } const cases[] = {{"screening, no band", true, false}, {"screening, a band", true, true},
                       {"diagnostics", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseTestMainWindow();
        ProgramSettings->ScreeningMode = c.screening;
        TfmMain *w = c.bandOpen ? MainWith({"12", "7"}) : Main();
        QList<std::pair<bool, bool>> seen; // (current, all) after each click
        AnswerCopy(c.screening ? nullptr : ImageCopying, [&](TfmCopy &f) {
            for (TALRadioButton *r : {f.alrbnAll, f.alrbnAll, f.alrbnCurrent, f.alrbnCurrent}) {
                if (r->isEnabled())
                    r->click();
                seen << std::pair{f.alrbnCurrent->isChecked(), f.alrbnAll->isChecked()};
            }
        });
        w->albnCopyClick();
        using P = std::pair<bool, bool>;
        const QList<P> expected = c.bandOpen ? QList<P>{{false, true}, {false, true}, {true, false}, {true, false}}
                                             : QList<P>{{false, true}, {false, true}, {false, true}, {false, true}};
        EXPECT_EQ(seen, expected);
    }
}
