// The main window's commands on a real main window over a temporary program folder and patients base:
// the patient dialogs are answered as the user answers them.
#include "tests/platform/filecallhooks.h"
#include "platform/filecopy.h"
#include "platform/filecalls.h"
#include "tests/common/fulldisk.h"
#include "tests/common/lockholder.h"
#include "tests/common/refusedname.h"
#include "tests/common/scriptedmessages.h"
#include "tests/workstation/patient_fixtures.h"
#include "tests/workstation/station_fixture.h"
#include "tests/common/failingdisk.h"

#include "acquisition/Ufmizmersettings.h"
#include "acquisition/Ufmoldizmer.h"
#include "acquisition/Ufmreconstruct.h"
#include "acquisition/Ufmtestcontact.h"
#include "acquisition/Ufmvexobppar.h"
#include "measurement/recorddates.h"
#include "measurement/Ufmparameters.h"
#include "measurement/Ufmselectregion.h"
#include "measurement/Upatientdata.h"
#include "measurement/acquisitionbuffer.h"
#include "measurement/patientpanels.h"
#include "reports/Ufmotchet.h"
#include "reports/Ufmreport.h"
#include "workstation/Ufmmedcard.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/pathline.h"
#include "settings/oserror.h"
#include "workstation/Ufmmain.h"
#include "workstation/Ufmpatientdata.h"
#include "workstation/Ufmpatientsearch.h"
#include "measurement/Ufmpatientselect.h"
#include "settings/commandbutton.h"
#include "workstation/maincommands.h"
#include "measurement/patientchange.h"
#include "measurement/patientlogic.h"
#include "measurement/attachments.h"
#include "measurement/codefilename.h"
#include "platform/regularfile.h"
#include "reports/protocolfile.h"
#include "settings/texthelpers.h"
#include "workstation/Ufminformatia.h"
#include "workstation/patientcard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sys/mount.h>

namespace {
QString Cn(const char *utf8) { return QString::fromUtf8(utf8); }

// The hidden files of a folder (journals and temporary files of unfinished changes).
QStringList Leftovers(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.startsWith('.'))
            found << name;
    return found;
}

QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Esc(QWidget *w)
{
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
}

// Types a folder into the archive dialog's new-folder edit, as the user does.
void TypeFolder(const QString &folder)
{
    fmPatientSearch->aledNewArchive->clear();
    QTest::keyClicks(fmPatientSearch->aledNewArchive, folder);
}

class MainCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = InstallTestSettings(program, base.path(), norm.path());
    }
    void TearDown() override
    {
        CloseTestMainWindow();
        RestoreTestSettings(previous);
    }
    TfmMain *Main() { return NewTestMainWindow(); }
    // The settings file as a new settings object reads it.
    std::unique_ptr<CProgramSettings> Saved() const
    {
        auto s = std::make_unique<CProgramSettings>(program.filePath("zirastation"), QStringLiteral("5.6.0.0"));
        s->LoadFromIni(false);
        return s;
    }
    QString AddPatient(const TestPatient &p, bool withRaw = false)
    {
        auto data = TestRecord(p);
        FillTestLayers(*data);
        const QString path = base.filePath(MeasurementFileName(p.Stamp));
        if (withRaw) {
            auto raw = std::make_unique<int16_t[]>(size_t(kFrames) * kSamplesPerFrame);
            for (int i = 0; i < kFrames * kSamplesPerFrame; ++i)
                raw[i] = int16_t((i * 7 + int(p.Stamp)) % 30000);
            const char version[16] = "vexo test 1.0";
            WriteMeasurementFile(path, *data, reinterpret_cast<const AcquisitionSlot *>(raw.get()), version);
        } else {
            WriteMeasurementFile(path, *data, nullptr, nullptr);
        }
        return path;
    }

    // The main window in multi-window mode with every measurement of each code opened, in this order.
    TfmMain *MainWithPatients(std::initializer_list<const char *> codes)
    {
        TfmMain *w = Main();
        w->Panels->MultiWindowMode = true;
        TPatientsList &list = w->Panels->PatientsList;
        for (const char *code : codes)
            w->Panels->OpenPatient(list, list.IndexOf(code));
        return w;
    }
    // A file of the patients base (a card, a list) with the bytes given.
    void WriteBaseFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(base.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
        f.write(bytes);
    }
    // EDITING with the code changed to code and OK; a dialog that stayed open (the code of another
    // patient) ends the step instead of waiting.
    static void EditCode(TfmMain *w, const char *code)
    {
        WhenModalShown([code](QWidget *) {
            fmPatientData->aledCode->setText(code);
            fmPatientData->albnOk->click();
            if (fmPatientData && fmPatientData->isVisible())
                fmPatientData->albnCancel->click();
        });
        w->Button(Command::PatientEdit)->click();
    }

    ScriptedMessages boxes;
    QTemporaryDir program, base, norm;
    CProgramSettings *previous = nullptr;
};
} // namespace

TEST_F(MainCommands, AnExceptionInsideListLeavesTheCommandsAlive)
{
    AddPatient({"1", "A", 1, 1, 1960, 1000});
    TfmMain *w = Main();
    // A measurement file that cannot be opened makes the list dialog rescan, and the message of that scan
    // fails once: the failure leaves LIST through an exception.
    ASSERT_EQ(::symlink(QFile::encodeName(base.filePath("gone")).constData(),
                        QFile::encodeName(base.filePath("2000.tdb")).constData()), 0);
    bool thrown = false;
    MessageSink scripted = SetMessageSink([&](MessageKind, const QString &text) -> int {
        if (!thrown) {
            thrown = true;
            throw EOSError(text);
        }
        return 1;
    });
    w->Button(Command::PatientList)->click();
    SetMessageSink(scripted);
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(w->Busy);
    // LIST works again: the dialog comes and goes.
    bool shown = false;
    WhenModalShown([&](QWidget *m) {
        shown = fmPatientSelect != nullptr;
        Esc(m);
    });
    w->Button(Command::PatientList)->click();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(w->Busy);
    EXPECT_EQ(fmPatientSelect, nullptr);
}

TEST_F(MainCommands, ListOpensTheChosenPatient)
{
    AddPatient({"5", "A", 1, 1, 1960, 1000});
    AddPatient({"5", "A", 1, 1, 1960, 2000});
    AddPatient({"6", "B", 1, 1, 1960, 3000});
    TfmMain *w = Main();
    WhenModalShown([&](QWidget *) {
        fmPatientSelect->allstbxPatient->setCurrentRow(0);
        fmPatientSelect->albnOk->click();
    });
    w->Button(Command::PatientList)->click();
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    EXPECT_EQ(w->Panels->PatientsList.Strings(w->Panels->PatientsList.SelectedIndex), QStringLiteral("5"));
    EXPECT_EQ(w->lSelectedPaientCode->text(), QStringLiteral("5"));
    EXPECT_TRUE(w->Button(Command::Measuring)->isEnabled());
    // Another patient in one-window mode replaces the open one.
    WhenModalShown([&](QWidget *) {
        fmPatientSelect->allstbxPatient->setCurrentRow(1);
        fmPatientSelect->albnOk->click();
    });
    w->Button(Command::PatientList)->click();
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_EQ(w->Panels->PanelList[0]->PatientCode(), QStringLiteral("6"));
}

TEST_F(MainCommands, NewPatientSetsRecordOneAndOpensAKnownPatient)
{
    AddPatient({"3", "Known", 2, 2, 1962, 1000});
    TfmMain *w = Main();
    auto enter = [](const char *code, const QString &name, const char *d, const char *m, const char *y) {
        WhenModalShown([=](QWidget *) {
            fmPatientData->aledCode->setText(code);
            fmPatientData->ntedFIO->setText(name);
            fmPatientData->aledBirthDate->setText(d);
            fmPatientData->aledBirthMonth->setText(m);
            fmPatientData->aledBirthYear->setText(y);
            fmPatientData->albnOk->click();
        });
    };
    enter("7", Cn("王芳"), "9", "10", "1970");
    w->Button(Command::PatientNew)->click();
    EXPECT_FALSE(w->Busy);
    EXPECT_EQ(w->lSelectedPaientCode->text(), QStringLiteral("7"));
    EXPECT_TRUE(w->lSelectedPaientCode->isVisibleTo(w));
    EXPECT_TRUE(w->Button(Command::Measuring)->isEnabled());
    const IZMER_HEADER &h = w->Measurements[0].Header;
    EXPECT_EQ(FieldText(h.PatientCode), QByteArray("7"));
    EXPECT_EQ(FieldText(h.PatientName), cp936::FromUnicode(Cn("王芳")));
    EXPECT_EQ(h.BirthDay.Get(), 9);
    EXPECT_EQ(h.BirthMonth, 10);
    EXPECT_EQ(h.BirthYear.Get(), 1970);
    EXPECT_TRUE(w->Panels->PanelList.isEmpty());

    // EDITING with no panel open is NEW (the button itself is disabled then).
    EXPECT_FALSE(w->Button(Command::PatientEdit)->isEnabled());
    enter("3", "Known", "2", "2", "1962");
    w->albnPatientEditClick();
    EXPECT_EQ(w->Panels->PanelList.size(), 1) << "the known patient's measurement opens";
    EXPECT_EQ(FieldText(w->Measurements[0].Header.PatientCode), QByteArray("3"));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

TEST_F(MainCommands, EditingRewritesEveryOpenMeasurementOfThePatientAndKeepsTheRawBlocks)
{
    const QString a = AddPatient({"3", "Old", 2, 2, 1962, 1000}, true);
    const QString b = AddPatient({"3", "Old", 2, 2, 1962, 2000}, true);
    const QString other = AddPatient({"8", "Other", 1, 1, 1950, 3000}, true);
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("3.crd", "card"));
    const QByteArray rawA = FileBytes(a).mid(kRawRegionOffset, kRawRegionSize);
    const QByteArray rawB = FileBytes(b).mid(kRawRegionOffset, kRawRegionSize);
    const QByteArray otherBefore = FileBytes(other);
    TfmMain *w = MainWithPatients({"8", "3"});
    TPatientsList &list = w->Panels->PatientsList;
    ASSERT_EQ(w->Panels->PanelList.size(), 3);

    WhenModalShown([](QWidget *) {
        EXPECT_EQ(fmPatientData->aledCode->text(), QStringLiteral("3"));
        fmPatientData->aledCode->setText("4");
        fmPatientData->ntedFIO->setText(Cn("新名"));
        fmPatientData->albnOk->click();
    });
    w->Button(Command::PatientEdit)->click();
    for (const QString &path : {a, b}) {
        const QByteArray bytes = FileBytes(path);
        ASSERT_EQ(bytes.size(), kMeasurementFileSize);
        EXPECT_EQ(bytes.mid(117, 2), QByteArray("4\0", 2));
        EXPECT_EQ(FieldText(bytes.constData() + 12, 98), cp936::FromUnicode(Cn("新名")));
        EXPECT_EQ(bytes.mid(kRawRegionOffset, kRawRegionSize), path == a ? rawA : rawB) << "raw block unchanged";
    }
    EXPECT_EQ(FileBytes(other), otherBefore);
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_TRUE(p->PatientCode() == "4" || p->PatientCode() == "8");
    EXPECT_EQ(list.IndexOf("3"), -1);
    EXPECT_EQ(list.Strings(list.SelectedIndex), QStringLiteral("4"));
    EXPECT_TRUE(QFile::exists(base.filePath("4.crd")));
    EXPECT_FALSE(QFile::exists(base.filePath("3.crd")));
}

// EDITING that cannot write one of the files (the disk full at the second file) changes nothing: files,
// card, captions and the information window keep the old data and one message names the failure. Done
// again with room, the whole patient - the card "12.CRD" found in another letter case included - follows.
TEST_F(MainCommands, EditingChangesThePatientAsOneUnitAndTheScreenFollowsTheDisk)
{
    QStringList files;
    for (uint32_t stamp : {1000u, 2000u, 3000u})
        files << AddPatient({"12", "Old", 2, 2, 1962, stamp}, true);
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("12.CRD", "[card]\n"));
    QHash<QString, QByteArray> before;
    for (const QString &f : files)
        before[f] = FileBytes(f);
    // A second patient's band makes the captions show the codes.
    AddPatient({"8", "Other", 1, 1, 1950, 5000});
    TfmMain *w = MainWithPatients({"8", "12"});
    TPatientsList &list = w->Panels->PatientsList;
    ASSERT_EQ(w->Panels->PanelList.size(), 4);
    w->albnMeasuringInformationClick();
    ASSERT_TRUE(fmInformatia && fmInformatia->isVisible());
    QStringList captions;
    for (TIzmerPanel *p : w->Panels->PanelList)
        captions << p->lDescription->text();
    ASSERT_TRUE(captions.last().contains("12"));

    // failing: the dialog comes back after the failure with the entries typed; its code and name are
    // taken and it is closed.
    QString shownAgain;
    auto edit = [&](bool failing) {
        WhenModalShown([&, failing](QWidget *) {
            fmPatientData->aledCode->setText("13");
            fmPatientData->ntedFIO->setText("New");
            if (failing)
                WhenModalShown([&](QWidget *) {
                    shownAgain = fmPatientData->aledCode->text() + '|' + fmPatientData->ntedFIO->text();
                    fmPatientData->albnCancel->click();
                });
            fmPatientData->albnOk->click();
        });
        w->Button(Command::PatientEdit)->click();
    };
    int writes = 0;
    SetPatientChangeSeam([&](int, const char *what) {
        return QByteArray(what) == "write" && ++writes == 2 ? PatientChangeStep::Fail : PatientChangeStep::Go;
    });
    edit(true);
    SetPatientChangeSeam({});
    ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('|').toStdString();
    EXPECT_TRUE(boxes.Texts().first().startsWith(LoadText(30240)));
    EXPECT_TRUE(boxes.Texts().first().contains(LoadText(157).left(4))) << "names the file that failed";
    EXPECT_TRUE(boxes.Texts().first().endsWith("\nNo space left on device")) << "and why";
    EXPECT_EQ(shownAgain, QStringLiteral("13|New")) << "the dialog came back with the entries";
    for (const QString &f : files)
        EXPECT_EQ(FileBytes(f), before[f]) << f.toStdString();
    EXPECT_TRUE(QFile::exists(base.filePath("12.CRD")));
    EXPECT_FALSE(QFile::exists(base.filePath("13.CRD")));
    EXPECT_EQ(Leftovers(base.path()), QStringList());
    for (int i = 0; i < w->Panels->PanelList.size(); ++i)
        EXPECT_EQ(w->Panels->PanelList[i]->lDescription->text(), captions[i]);
    EXPECT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("12"));
    EXPECT_EQ(fmInformatia->lCode->text(), QStringLiteral("12"));
    EXPECT_GE(list.IndexOf("12"), 0);
    EXPECT_EQ(PatientCardPath(base.path(), w->Panels->Current()->PatientCode()), base.filePath("12.CRD"));

    boxes.Clear();
    edit(false);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    for (const QString &f : files) {
        const QByteArray now = FileBytes(f);
        EXPECT_EQ(now.mid(117, 3), QByteArray("13\0", 3));
        EXPECT_EQ(now.mid(kRawRegionOffset, kRawRegionSize), before[f].mid(kRawRegionOffset, kRawRegionSize));
    }
    EXPECT_FALSE(QFile::exists(base.filePath("12.CRD")));
    EXPECT_EQ(FileBytes(base.filePath("13.CRD")), QByteArray("[card]\n")) << "the card follows the code";
    EXPECT_EQ(Leftovers(base.path()), QStringList());
    for (TIzmerPanel *p : w->Panels->PanelList) {
        if (p->PatientCode() == QStringLiteral("8"))
            continue;
        EXPECT_EQ(p->PatientCode(), QStringLiteral("13"));
        EXPECT_TRUE(p->lDescription->text().contains("13")) << p->lDescription->text().toStdString();
    }
    EXPECT_EQ(fmInformatia->lCode->text(), QStringLiteral("13"));
    EXPECT_EQ(list.Strings(list.SelectedIndex), QStringLiteral("13"));
    EXPECT_EQ(PatientCardPath(base.path(), w->Panels->Current()->PatientCode()), base.filePath("13.CRD"));
}

// EDITING onto a full disk and onto a folder of a file system mounted read-only: the message names the file
// and the system's reason, as a save's does; no file changes; the dialog comes back with the entries typed.
TEST_F(MainCommands, EditingThatCannotWriteSaysWhyAndKeepsTheEntries)
{
    TFullDisk disk(base.path(), "size=8m");
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    for (uint32_t stamp : {1000u, 2000u})
        AddPatient({"12", "Old", 2, 2, 1962, stamp});
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("12.crd", "[card]\n"));
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("12.prt", "[Attachment]\r\n"));
    const auto files = [&] {
        QMap<QString, QByteArray> all;
        for (const QString &name : QDir(base.path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (name != QFileInfo(disk.Filler()).fileName())
                all[name] = FileBytes(base.filePath(name));
        return all;
    };
    const QMap<QString, QByteArray> before = files();
    TfmMain *w = MainWithPatients({"12"});
    const QByteArray at = QFile::encodeName(base.path());
    const struct {
        const char *what, *reason;
    } cases[] = {{"full disk", "No space left on device"}, {"read-only", "Read-only file system"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool full = QByteArray(c.what) == "full disk";
        if (full) {
            ASSERT_TRUE(disk.Fill());
        } else {
            ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        boxes.Clear();
        QString shownAgain;
        WhenModalShown([&](QWidget *) {
            fmPatientData->aledCode->setText("13");
            fmPatientData->ntedFIO->setText("New");
            WhenModalShown([&](QWidget *) {
                shownAgain = fmPatientData->aledCode->text() + '|' + fmPatientData->ntedFIO->text();
                fmPatientData->albnCancel->click();
            });
            fmPatientData->albnOk->click();
        });
        w->Button(Command::PatientEdit)->click();
        ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('|').toStdString();
        const QString told = boxes.Texts().first();
        EXPECT_TRUE(told.startsWith(LoadText(30240) + '\n')) << told.toStdString();
        EXPECT_TRUE(told.contains(base.path())) << "names the file";
        EXPECT_TRUE(told.endsWith('\n' + QString::fromLatin1(c.reason))) << told.toStdString();
        EXPECT_EQ(shownAgain, QStringLiteral("13|New")) << "the dialog came back with the entries typed";
        EXPECT_TRUE(files() == before) << "every file as it was";
        EXPECT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("12"));
        if (full) {
            ASSERT_TRUE(disk.Free());
        } else {
            ASSERT_EQ(::mount("tmpfs", at.constData(), "tmpfs", MS_REMOUNT, nullptr), 0);
        }
    }
}

// EDITING on a failing disk: the folder's flushes fail while the renames work. The change is made and the
// screen follows it, but the dialog does not close as if all were on disk: one box says what was written,
// that the disk did not confirm it, and the system's reason.
TEST_F(MainCommands, EditingWhoseFolderFlushFailsSaysSoWithTheReason)
{
    AddPatient({"12", "Old", 2, 2, 1962, 1000});
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("12.crd", "[card]\n"));
    TfmMain *w = MainWithPatients({"12"});
    WhenModalShown([&](QWidget *) {
        fmPatientData->aledCode->setText("13");
        fmPatientData->ntedFIO->setText("New");
        fmPatientData->albnOk->click();
    });
    {
        TFileCallHooks hooks;
        hooks.FsyncFolder = FlushFailsWithEio;
        const TInstalledFileCallHooks failing(hooks);
        w->Button(Command::PatientEdit)->click();
    }
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30631), {QFileInfo(base.path()).canonicalFilePath()}) +
                                         '\n' + SystemErrorReason(EIO)});
    EXPECT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("13"));
    EXPECT_TRUE(QFileInfo::exists(base.filePath("13.crd")));
}

// EDITING to another code takes the patient's protocol (naming the new code inside) and attachment list
// along with the card, so the panels still show the attachments; when the new code already has a file of
// a kind, both stay and one message says which stayed.
TEST_F(MainCommands, EditingTakesTheProtocolAndTheAttachmentListAlongAndTellsWhatStays)
{
    const auto protocolOf = [](const char *code) {
        TProtocolDocument doc;
        doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stCODE")))] = QString::fromLatin1(code);
        doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("edZAKL_L")))] = Cn("结论");
        return WriteProtocolXml(doc);
    };
    AddPatient({"12", "Old", 2, 2, 1962, 1000}, true);
    AddPatient({"12", "Old", 2, 2, 1962, 2000}, true);
    WriteBaseFile("12.crd", "[card]\n");
    WriteBaseFile("12.xml", protocolOf("12"));
    ASSERT_TRUE(QDir(base.path()).mkdir("Attachment"));
    {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        ASSERT_TRUE(picture.save(base.filePath("Attachment/scan.jpg"), "JPG"));
    }
    WriteBaseFile("12.prt", "[Attachment]\r\nUltrasound_Image_1=scan.jpg\r\n");
    TfmMain *w = MainWithPatients({"12"});
    ASSERT_EQ(w->Panels->PanelList.size(), 2);

    EditCode(w, "13");
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    for (const char *name : {"12.crd", "12.xml", "12.prt"})
        EXPECT_FALSE(QFile::exists(base.filePath(name))) << name;
    EXPECT_EQ(FileBytes(base.filePath("13.crd")), QByteArray("[card]\n"));
    EXPECT_EQ(FileBytes(base.filePath("13.xml")), protocolOf("13"));
    EXPECT_EQ(FileBytes(base.filePath("13.prt")), QByteArray("[Attachment]\r\nUltrasound_Image_1=scan.jpg\r\n"));
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->Attachments->UltrasoundImages, QStringList{base.filePath("Attachment/scan.jpg")});
    EXPECT_EQ(Leftovers(base.path()), QStringList());

    // The new code has a protocol already: the card and the list move, both protocols stay, told once.
    WriteBaseFile("14.xml", protocolOf("14"));
    EditCode(w, "14");
    ASSERT_EQ(boxes.Texts().size(), 1) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(boxes.Texts().first(),
              FormatNumberedText(LoadText(30244), {QStringLiteral("14"), base.filePath("13.xml")}));
    EXPECT_EQ(FileBytes(base.filePath("13.xml")), protocolOf("13"));
    EXPECT_EQ(FileBytes(base.filePath("14.xml")), protocolOf("14"));
    EXPECT_TRUE(QFile::exists(base.filePath("14.crd")) && QFile::exists(base.filePath("14.prt")));
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), QStringLiteral("14"));
}

// EDITING that changes only the letter case of the code (ab12 to AB12) takes the card, the protocol (which
// names the new spelling inside) and the attachment list to the new spelling and says nothing of files of
// another code; the card and the protocol of the patient are found under the new code.
TEST_F(MainCommands, EditingOfTheCodesLetterCaseAloneTakesThePatientsFilesAlong)
{
    const auto protocolOf = [](const char *code) {
        TProtocolDocument doc;
        doc.Values[size_t(ProtocolFieldIndex(QStringLiteral("stCODE")))] = QString::fromLatin1(code);
        return WriteProtocolXml(doc);
    };
    const QString file = AddPatient({"ab12", "Old", 2, 2, 1962, 1000}, true);
    WriteBaseFile("ab12.crd", "[card]\n");
    WriteBaseFile("ab12.xml", protocolOf("ab12"));
    WriteBaseFile("ab12.prt", "[Attachment]\r\n");
    TfmMain *w = MainWithPatients({"ab12"});
    ASSERT_EQ(w->Panels->PanelList.size(), 1);

    EditCode(w, "AB12");
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    QStringList names = QDir(base.path()).entryList({"*.crd", "*.xml", "*.prt"}, QDir::Files);
    names.sort();
    EXPECT_EQ(names, (QStringList{"AB12.crd", "AB12.prt", "AB12.xml"}));
    EXPECT_EQ(FileBytes(base.filePath("AB12.crd")), QByteArray("[card]\n"));
    EXPECT_EQ(FileBytes(base.filePath("AB12.xml")), protocolOf("AB12"));
    EXPECT_EQ(FileBytes(base.filePath("AB12.prt")), QByteArray("[Attachment]\r\n"));
    EXPECT_EQ(PatientCodeInFile(file), QStringLiteral("AB12"));
    EXPECT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("AB12"));
    EXPECT_EQ(PatientCardPath(base.path(), QStringLiteral("AB12")), base.filePath("AB12.crd"));
    EXPECT_EQ(PatientCodeFilePath(base.path(), QStringLiteral("AB12"), QStringLiteral(".xml")), base.filePath("AB12.xml"));
    EXPECT_EQ(Leftovers(base.path()), QStringList());

    // The card and protocol windows, opened through their buttons, read the moved files.
    QString cardRead, protocolRead, protocolCode;
    bool cardExisted = false;
    WhenModalShown([&](QWidget *) {
        cardRead = fmMedCard->ReadCardPath;
        cardExisted = fmMedCard->CardExisted;
        fmMedCard->done(0);
    });
    w->Button(Command::MedCard)->click();
    WhenModalShown([&](QWidget *) {
        protocolRead = fmReport->ProtocolPath;
        protocolCode = fmReport->FieldText(QStringLiteral("stCODE"));
        fmReport->done(0);
    });
    w->Button(Command::Proto)->click();
    EXPECT_EQ(cardRead, base.filePath("AB12.crd"));
    EXPECT_TRUE(cardExisted);
    EXPECT_EQ(protocolRead, base.filePath("AB12.xml"));
    EXPECT_EQ(protocolCode, QStringLiteral("AB12"));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

namespace {
// Every file of a folder (hidden ones included) with its bytes.
QHash<QString, QByteArray> FolderBytes(const QString &folder)
{
    QHash<QString, QByteArray> all;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        all[name] = FileBytes(QDir(folder).filePath(name));
    return all;
}

// The patient code in a measurement file's header.
QByteArray FileCode(const QString &path) { return FieldText(FileBytes(path).constData() + 117, 12); }
} // namespace

// EDITING of a patient whose one measurement the base holds under three names - its own, a second name
// (hard link) and a link to it - each open as a band: the change returns, writes the file once (the link
// leads to the new version), and the question counts the second name, which keeps the old code; that band
// goes on showing its file. A wait for the change's own lock would end here in Busy, not hang.
TEST_F(MainCommands, EditingOfAMeasurementNamedThriceWritesItOnceAndCountsTheNameLeftBehind)
{
    const TSaveLockWait bound(std::chrono::milliseconds(300));
    const QString file = AddPatient({"12", "Old", 2, 2, 1962, 1000}, true);
    const QString second = base.filePath(MeasurementFileName(2000)), link = base.filePath(MeasurementFileName(3000));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    TfmMain *w = MainWithPatients({"12"});
    QStringList bands;
    for (TIzmerPanel *p : w->Panels->PanelList)
        bands << p->FilePath;
    bands.sort();
    QStringList all{file, second, link};
    all.sort();
    ASSERT_EQ(bands, all);

    boxes.Answer({1});
    WhenModalShown([](QWidget *) {
        fmPatientData->aledCode->setText("13");
        fmPatientData->albnOk->click();
        // A change that waited for its own lock would open the dialog again: ended, not waited for.
        WhenModalShown([](QWidget *) { fmPatientData->albnCancel->click(); });
    });
    w->Button(Command::PatientEdit)->click();
    // The second name holds the record of the measurement taken at stamp 1000.
    EXPECT_EQ(boxes.Texts(), QStringList{FormatNumberedText(LoadText(30250), {1, QStringLiteral("12"), QStringLiteral("12")}) +
                                         '\n' + FormatNumberedText(LoadText(30507), {MeasurementDateText(1000), QStringLiteral("12")}) +
                                         '\n' + LoadText(30253)});
    EXPECT_EQ(FileCode(file), QByteArray("13"));
    EXPECT_EQ(FileCode(link), QByteArray("13"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(FileCode(second), QByteArray("12"));
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), p->FilePath == second ? QStringLiteral("12") : QStringLiteral("13"))
            << p->FilePath.toStdString();
    EXPECT_EQ(Leftovers(base.path()), QStringList());
}

// EDITING of one of a patient's two measurements (the other band closed with its x): before anything is
// written one question says how many measurements keep the old code and which of the patient's files
// move; NO changes no byte, YES changes as EDITING always did. EDITING of every measurement of a code then
// asks nothing.
TEST_F(MainCommands, EditingAsksBeforeItLeavesAClosedMeasurementBehind)
{
    const QString open = AddPatient({"9901", "Old", 2, 2, 1962, 1000}, true);
    const QString closed = AddPatient({"9901", "Old", 2, 2, 1962, 2000}, true);
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("9901.crd", "[card]\n"));
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("9901.prt", "[Attachment]\r\n"));
    TfmMain *w = MainWithPatients({"9901"});
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    for (TIzmerPanel *p : QList<TIzmerPanel *>(w->Panels->PanelList))
        if (p->FilePath == closed) {
            p->albnClose->click();
            QCoreApplication::sendPostedEvents(w, WM_PANELS_COMMAND);
        }
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    const QString caption = w->Panels->PanelList[0]->lDescription->text();
    const QString question =
        FormatNumberedText(LoadText(30250), {1, QStringLiteral("9901"), QStringLiteral("9901")}) + '\n' +
        FormatNumberedText(LoadText(30507), {MeasurementDateText(2000), QStringLiteral("9901")}) + '\n' +
        FormatNumberedText(LoadText(30251), {QStringLiteral("9911"),
                                             base.filePath("9901.crd") + '\n' + base.filePath("9901.prt")}) +
        '\n' + LoadText(30253);

    // NO: nothing changes, on disk or on the screen.
    const QHash<QString, QByteArray> before = FolderBytes(base.path());
    boxes.Answer({2});
    EditCode(w, "9911");
    ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Question);
    EXPECT_EQ(boxes.Texts().first(), question);
    EXPECT_EQ(FolderBytes(base.path()), before);
    EXPECT_EQ(w->Panels->PanelList[0]->PatientCode(), QStringLiteral("9901"));
    EXPECT_EQ(w->Panels->PanelList[0]->lDescription->text(), caption);

    // YES: the open measurement and the card and list move; the closed measurement keeps 9901.
    boxes.Clear();
    boxes.Answer({1});
    EditCode(w, "9911");
    EXPECT_EQ(boxes.Texts(), QStringList{question});
    EXPECT_EQ(FileCode(open), QByteArray("9911"));
    EXPECT_EQ(FileCode(closed), QByteArray("9901"));
    EXPECT_EQ(FileBytes(base.filePath("9911.crd")), QByteArray("[card]\n"));
    EXPECT_TRUE(QFile::exists(base.filePath("9911.prt")));
    EXPECT_FALSE(QFile::exists(base.filePath("9901.crd")) || QFile::exists(base.filePath("9901.prt")));
    EXPECT_EQ(w->Panels->PanelList[0]->PatientCode(), QStringLiteral("9911"));
    EXPECT_EQ(Leftovers(base.path()), QStringList());

    // Every measurement of 9911 is open: no question.
    boxes.Clear();
    EditCode(w, "9921");
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(FileCode(open), QByteArray("9921"));
    EXPECT_TRUE(QFile::exists(base.filePath("9921.crd")));
}

// EDITING of every measurement of 9901 while a measurement of 9901.2 (which shares the card) stays in the
// base: the question, NO changes nothing, YES moves the card away from 9901.2. Then nothing of the stem
// but the shared code's own measurement is left: its change asks nothing.
TEST_F(MainCommands, EditingAsksBeforeItTakesTheCardFromACodeOfTheSameStem)
{
    const QString a = AddPatient({"9901", "Old", 2, 2, 1962, 1000}, true);
    const QString b = AddPatient({"9901", "Old", 2, 2, 1962, 2000}, true);
    const QString shared = AddPatient({"9901.2", "Old", 2, 2, 1962, 3000}, true);
    ASSERT_NO_FATAL_FAILURE(WriteBaseFile("9901.crd", "[card]\n"));
    TfmMain *w = MainWithPatients({"9901"});
    TPatientsList &list = w->Panels->PatientsList;
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    const QString question =
        FormatNumberedText(LoadText(30250), {1, QStringLiteral("9901.2"), QStringLiteral("9901")}) + '\n' +
        FormatNumberedText(LoadText(30507), {MeasurementDateText(3000), QStringLiteral("9901.2")}) + '\n' +
        FormatNumberedText(LoadText(30251), {QStringLiteral("9911"), base.filePath("9901.crd")}) + '\n' +
        LoadText(30253);
    const QHash<QString, QByteArray> before = FolderBytes(base.path());
    boxes.Answer({2});
    EditCode(w, "9911");
    EXPECT_EQ(boxes.Texts(), QStringList{question});
    EXPECT_EQ(FolderBytes(base.path()), before);
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), QStringLiteral("9901"));

    boxes.Clear();
    boxes.Answer({1});
    EditCode(w, "9911");
    EXPECT_EQ(boxes.Texts(), QStringList{question});
    EXPECT_EQ(FileCode(a), QByteArray("9911"));
    EXPECT_EQ(FileCode(b), QByteArray("9911"));
    EXPECT_EQ(FileCode(shared), QByteArray("9901.2"));
    EXPECT_TRUE(QFile::exists(base.filePath("9911.crd")));
    EXPECT_FALSE(QFile::exists(base.filePath("9901.crd")));

    w->Panels->OpenPatient(list, list.IndexOf("9901.2"));
    ASSERT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("9901.2"));
    boxes.Clear();
    EditCode(w, "9901.3");
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(FileCode(shared), QByteArray("9901.3"));
}

// EDITING to the code of another patient, the question answered to keep the code (NO): the two are one
// patient from then on. The edited measurement takes the name and birth date that patient's measurements
// carry (one identity per code), and no measurement of that patient is written, open or not: neither the
// join's own scan nor any later one finds the code's files disagreeing.
TEST_F(MainCommands, EditingJoinedToAnExistingCodeTakesThatPatientsIdentityAndRewritesNoneOfItsMeasurements)
{
    const QString li1 = AddPatient({"9002", Cn("李 示例"), 3, 11, 1968, 1000}, true);
    const QString li2 = AddPatient({"9002", Cn("李 示例"), 3, 11, 1968, 2000}, true);
    const QString maria = AddPatient({"9003", "Maria Sample", 28, 7, 1982, 3000}, true);
    const QString other = AddPatient({"9004", "Other", 1, 1, 1950, 4000}, true);
    const QByteArray otherBefore = FileBytes(other), li1Before = FileBytes(li1), li2Before = FileBytes(li2);
    const QByteArray rawMaria = FileBytes(maria).mid(kRawRegionOffset, kRawRegionSize);
    // The other patient's bands open too: they are not among the files the join writes.
    TfmMain *w = MainWithPatients({"9003", "9002"});
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    for (int i = 0; i < w->Panels->PanelList.size(); ++i)
        if (w->Panels->PanelList[i]->PatientCode() == QStringLiteral("9003"))
            w->Panels->CurrentIndex = i;
    ASSERT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("9003"));

    boxes.Answer({2}); // "Patient with such code already exists. Change code?" - no: join
    EditCode(w, "9002");
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(508) + LoadText(509)});
    EXPECT_EQ(FileBytes(li1), li1Before) << "the existing patient's measurements are not written";
    EXPECT_EQ(FileBytes(li2), li2Before);
    PATIENT_KEY key;
    ASSERT_TRUE(ReadPatientKey(maria, key));
    EXPECT_EQ(FieldText(key.PatientCode), QByteArray("9002"));
    EXPECT_EQ(FieldText(key.PatientName), cp936::FromUnicode(Cn("李 示例")));
    EXPECT_EQ(key.BirthDay.Get(), 3);
    EXPECT_EQ(key.BirthMonth, 11);
    EXPECT_EQ(key.BirthYear.Get(), 1968);
    EXPECT_EQ(FileBytes(maria).mid(kRawRegionOffset, kRawRegionSize), rawMaria) << "raw block unchanged";
    EXPECT_EQ(FileBytes(other), otherBefore);
    for (TIzmerPanel *p : w->Panels->PanelList) {
        const StoredPatientIdentity shown = ReadPatientIdentity(p->Data.Header);
        EXPECT_EQ(shown.Code, QStringLiteral("9002"));
        EXPECT_EQ(shown.Name, cp936::FromUnicode(Cn("李 示例"))) << "the band shows the patient it joined";
    }
    TPatientsList &list = w->Panels->PatientsList;
    EXPECT_EQ(list.IndexOf("9003"), -1);
    ASSERT_GE(list.IndexOf("9002"), 0);
    EXPECT_EQ(list.Files(list.IndexOf("9002")).size(), 3);
    EXPECT_EQ(Leftovers(base.path()), QStringList());

    // Later scans and mode choices have nothing to report.
    list.ScanFolder(base.path());
    w->Button(Command::MultiWindowMode)->click();
    w->Button(Command::MultiWindowMode)->click();
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(508) + LoadText(509)});
}

// A join where both patients have a medical card, a protocol and an attachment list (or only the joining
// one has a list): before anything is written the doctor hears which of the joining patient's files keep
// the old code (named, never deleted) and which move; NO changes nothing. YES joins: the existing
// patient's measurements and files stay as they were, every file of the joining patient is either under
// the code now or named in the box afterwards.
TEST_F(MainCommands, AJoinOfTwoPatientsWithFilesTellsWhatBecomesOfEachBeforeAndRewritesNoneOfTheExisting)
{
    const QString li = AddPatient({"9002", Cn("李 示例"), 3, 11, 1968, 1000}, true);
    const QString maria = AddPatient({"9003", "Maria Sample", 28, 7, 1982, 3000}, true);
    QMap<QString, QByteArray> files;
    for (const char *code : {"9002", "9003"}) {
        files[QString("%1.crd").arg(code)] = QByteArray("[card]\nText=of patient ") + code + "\n";
        TProtocolDocument doc;
        doc.Values[size_t(ProtocolFieldIndex("stCODE"))] = QString::fromLatin1(code);
        files[QString("%1.xml").arg(code)] = WriteProtocolXml(doc);
        files[QString("%1.prt").arg(code)] = QByteArray("[Attachment]\r\nUltrasound_Image_1=scan ") + code + ".jpg\r\n";
    }
    for (auto f = files.begin(); f != files.end(); ++f)
        WriteBaseFile(f.key(), f.value());
    // The pictures the lists name are there.
    ASSERT_TRUE(QDir(base.path()).mkpath("Attachment"));
    for (const char *picture : {"Attachment/scan 9002.jpg", "Attachment/scan 9003.jpg", "Attachment/scan 9005.jpg"})
        WriteBaseFile(picture, "picture");
    const QByteArray liBefore = FileBytes(li), mariaBefore = FileBytes(maria);
    const auto shown = [&](const char *name) { return FileNameForDisplay(base.filePath(name)); };
    const QString question = FormatNumberedText(LoadText(30254), {"9002", "9003",
                                                                  QStringList{shown("9003.crd"), shown("9003.xml"), shown("9003.prt")}.join('\n')}) +
                             '\n' + LoadText(30253);
    TfmMain *w = MainWithPatients({"9003"});

    // NO: nothing changes, and the dialog does not come back.
    boxes.Answer({2, 2});
    EditCode(w, "9002");
    EXPECT_EQ(boxes.Texts(), (QStringList{LoadText(508) + LoadText(509), question}));
    EXPECT_EQ(FileBytes(li), liBefore);
    EXPECT_EQ(FileBytes(maria), mariaBefore);
    for (auto f = files.begin(); f != files.end(); ++f)
        EXPECT_EQ(FileBytes(base.filePath(f.key())), f.value()) << f.key().toStdString();
    EXPECT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("9003"));

    // YES: the join; the files that keep the old code are named again afterwards.
    boxes.Clear();
    boxes.Answer({2, 1});
    EditCode(w, "9002");
    ASSERT_EQ(boxes.Texts().size(), 3) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(boxes.Texts()[1], question);
    // The question is whole: it names every file that stays and ends with the question itself.
    for (const char *name : {"9003.crd", "9003.xml", "9003.prt"})
        EXPECT_TRUE(boxes.Texts()[1].contains(shown(name))) << name;
    EXPECT_TRUE(boxes.Texts()[1].contains(QLatin1String("copy what you still need into the files of the new code:")));
    EXPECT_TRUE(boxes.Texts()[1].endsWith(LoadText(30253)));
    for (const char *name : {"9003.crd", "9003.xml", "9003.prt"})
        EXPECT_TRUE(boxes.Texts()[2].contains(shown(name))) << name;
    // The join is done: its notice informs, it is no error.
    EXPECT_EQ(boxes.Boxes()[2].Kind, MessageKind::Info);
    EXPECT_EQ(FileBytes(li), liBefore) << "no measurement of the existing patient rewritten";
    PATIENT_KEY key;
    ASSERT_TRUE(ReadPatientKey(maria, key));
    EXPECT_EQ(FieldText(key.PatientCode), QByteArray("9002"));
    EXPECT_EQ(FieldText(key.PatientName), cp936::FromUnicode(Cn("李 示例")));
    for (auto f = files.begin(); f != files.end(); ++f)
        EXPECT_EQ(FileBytes(base.filePath(f.key())), f.value()) << f.key().toStdString() << " stays as it was";
    EXPECT_EQ(Leftovers(base.path()), QStringList());

    // Only the joining patient has a list: it moves to the code in the same change, and nothing is asked.
    const QString anna = AddPatient({"9005", "Anna Sample", 1, 2, 1990, 5000}, true);
    WriteBaseFile("9005.prt", "[Attachment]\r\nUltrasound_Image_1=scan 9005.jpg\r\n");
    ASSERT_TRUE(QFile::remove(base.filePath("9002.prt")));
    w->Panels->PatientsList.ScanFolder(base.path());
    w->Panels->OpenPatient(w->Panels->PatientsList, w->Panels->PatientsList.IndexOf("9005"));
    for (int i = 0; i < w->Panels->PanelList.size(); ++i)
        if (w->Panels->PanelList[i]->PatientCode() == QStringLiteral("9005"))
            w->Panels->CurrentIndex = i;
    ASSERT_EQ(w->Panels->Current()->PatientCode(), QStringLiteral("9005"));
    boxes.Clear();
    boxes.Answer({2});
    EditCode(w, "9002");
    EXPECT_EQ(boxes.Texts(), QStringList{LoadText(508) + LoadText(509)});
    EXPECT_FALSE(QFile::exists(base.filePath("9005.prt")));
    EXPECT_EQ(FileBytes(base.filePath("9002.prt")), QByteArray("[Attachment]\r\nUltrasound_Image_1=scan 9005.jpg\r\n"));
    EXPECT_EQ(FileBytes(li), liBefore);
    ASSERT_TRUE(ReadPatientKey(anna, key));
    EXPECT_EQ(FieldText(key.PatientCode), QByteArray("9002"));
    EXPECT_EQ(key.BirthYear.Get(), 1968);
}

TEST_F(MainCommands, CancelledPatientOfANewMeasurementClosesItsPanelsAndSavesNothing)
{
    TfmMain *w = Main();
    w->Measurements[0].Clear();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    auto record = TestRecord({"7", "", 0, 0, 0, 1234567});
    FillTestLayers(*record);
    w->Panels->ExtraViewOptions = {true, false, false, true};
    bool okEnabled = false;
    int height = 0;
    WhenModalShown([&](QWidget *) {
        okEnabled = fmPatientData->albnOk->isEnabled();
        height = fmPatientData->height();
        fmPatientData->albnCancel->click();
    });
    w->Panels->AddNewMeasurement(*record);
    EXPECT_TRUE(okEnabled) << "record 1 holds a code";
    EXPECT_EQ(height, 378);
    EXPECT_TRUE(w->Panels->PanelList.isEmpty()) << "extra views included";
    EXPECT_TRUE(QDir(base.path()).entryList({"*.tdb"}, QDir::Files).isEmpty());
    EXPECT_EQ(w->lSelectedPaientCode->text(), QStringLiteral("7"));
    EXPECT_TRUE(w->lSelectedPaientCode->isVisibleTo(w));
    EXPECT_TRUE(w->Button(Command::Measuring)->isEnabled());
}

// CANCEL or Esc in the patient dialog after a measurement asks the question of an unsaved measurement: No
// brings the dialog back with the entries and keeps the band; Yes lets the measurement go.
TEST_F(MainCommands, CancelOrEscAfterAMeasurementAsksBeforeTheMeasurementGoes)
{
    TfmMain *w = Main();
    w->Measurements[0].Clear();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    auto record = TestRecord({"7", "", 0, 0, 0, 1234567});
    FillTestLayers(*record);
    boxes.Answer({2, 2, 1});
    QStringList seen;
    int bandsWhileAsked = -1;
    WhenModalShown([&](QWidget *) {
        fmPatientData->ntedFIO->setText("Li");
        fmPatientData->aledBirthDate->setText("3");
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(fmPatientData->ntedFIO, &esc); // No
        seen << QString::number(fmPatientData->isVisible()) + '|' + fmPatientData->ntedFIO->text() + '|' +
                    fmPatientData->aledBirthDate->text() + '|' + fmPatientData->aledCode->text();
        bandsWhileAsked = int(w->Panels->PanelList.size());
        fmPatientData->albnCancel->click(); // No
        seen << QString::number(fmPatientData->isVisible()) + '|' + fmPatientData->ntedFIO->text();
        QApplication::sendEvent(fmPatientData->ntedFIO, &esc); // Yes
    });
    w->Panels->AddNewMeasurement(*record);
    EXPECT_EQ(boxes.Texts(), QStringList(3, LoadText(30261)));
    EXPECT_EQ(seen, (QStringList{"1|Li|3|7", "1|Li"}));
    EXPECT_GE(bandsWhileAsked, 1) << "the band stays while the dialog is back";
    EXPECT_TRUE(w->Panels->PanelList.isEmpty());
    EXPECT_TRUE(QDir(base.path()).entryList({"*.tdb"}, QDir::Files).isEmpty());
    EXPECT_TRUE(w->Button(Command::Measuring)->isEnabled());

    // NEW and EDITING cancel without a question.
    boxes.Clear();
    WhenModalShown([](QWidget *) { fmPatientData->albnCancel->click(); });
    w->Button(Command::PatientNew)->click();
    EXPECT_TRUE(boxes.Texts().isEmpty());
}

TEST_F(MainCommands, ConfirmedPatientOfANewMeasurementIsSavedWithTheRawBlock)
{
    TfmMain *w = Main();
    for (int f = 0; f < kFrames; ++f)
        for (int s = 0; s < kSamplesPerFrame; ++s)
            AcquisitionBuffer.Slots[0][f][s] = int16_t(f - s);
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    auto record = TestRecord({"7", "", 0, 0, 0, 7654321});
    FillTestLayers(*record);
    WhenModalShown([&](QWidget *) {
        fmPatientData->ntedFIO->setText(Cn("王芳"));
        fmPatientData->aledBirthDate->setText("9");
        fmPatientData->aledBirthMonth->setText("10");
        fmPatientData->aledBirthYear->setText("1970");
        fmPatientData->ntmemComment->setPlainText("left");
        fmPatientData->albnOk->click();
    });
    w->Panels->AddNewMeasurement(*record);
    const QByteArray bytes = FileBytes(base.filePath("7654321.tdb"));
    ASSERT_EQ(bytes.size(), kMeasurementFileSize);
    EXPECT_EQ(FieldText(bytes.constData() + 12, 98), cp936::FromUnicode(Cn("王芳")));
    EXPECT_EQ(FieldText(bytes.constData() + 129, 128), QByteArray("left"));
    EXPECT_EQ(bytes.mid(kRawBlockOffset, 4), QByteArray("\0\0\xff\xff", 4));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_FALSE(w->Panels->PanelList[0]->Unconfirmed);
    EXPECT_GE(w->Panels->PatientsList.IndexOf("7"), 0);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

// Another workstation saves a measurement of the same second while this one confirms its patient: no
// question, that file stays byte for byte, and the new measurement is saved under the next second.
TEST_F(MainCommands, NewMeasurementOverAnExistingFileTakesTheNextSecond)
{
    TfmMain *w = Main();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    auto record = TestRecord({"7", "", 0, 0, 0, 7654322});
    FillTestLayers(*record);
    QString existing;
    QByteArray before;
    WhenModalShown([&](QWidget *) {
        existing = AddPatient({"8", "Other", 1, 1, 1960, 7654322}, true);
        before = FileBytes(existing);
        fmPatientData->ntedFIO->setText("Wang");
        fmPatientData->aledBirthDate->setText("9");
        fmPatientData->aledBirthMonth->setText("10");
        fmPatientData->aledBirthYear->setText("1970");
        fmPatientData->albnOk->click();
    });
    w->Panels->AddNewMeasurement(*record);
    EXPECT_EQ(FileBytes(existing), before);
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    const TIzmerPanel *band = w->Panels->PanelList[0];
    EXPECT_FALSE(band->Unconfirmed);
    EXPECT_EQ(band->FilePath, base.filePath("7654323.tdb"));
    EXPECT_EQ(band->Data.Header.MeasurementStamp.Get(), 7654323u);
    const QByteArray bytes = FileBytes(band->FilePath);
    ASSERT_EQ(bytes.size(), kMeasurementFileSize);
    EXPECT_EQ(FieldText(bytes.constData() + 117, 12), QByteArray("7"));
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
}

namespace {
// Adds a new measurement of patient 7 with the stamp and confirms its patient with OK.
void ConfirmNewMeasurement(TfmMain *w, uint32_t stamp)
{
    auto record = TestRecord({"7", "", 0, 0, 0, stamp});
    FillTestLayers(*record);
    WhenModalShown([&](QWidget *) {
        fmPatientData->ntedFIO->setText("Wang");
        fmPatientData->aledBirthDate->setText("9");
        fmPatientData->aledBirthMonth->setText("10");
        fmPatientData->aledBirthYear->setText("1970");
        fmPatientData->albnOk->click();
    });
    w->Panels->AddNewMeasurement(*record);
}

TIzmerPanel *PanelOfStamp(TfmMain *w, uint32_t stamp)
{
    for (TIzmerPanel *p : w->Panels->PanelList)
        if (p->Data.Header.MeasurementStamp == stamp)
            return p;
    return nullptr;
}
} // namespace

TEST_F(MainCommands, AMeasurementWhoseSaveFailedAwaitsItsFileUntilAConfirmationWritesIt)
{
    TfmMain *w = Main();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    // 1. The patients base is moved away: the save fails and the band keeps awaiting its file.
    const QString away = base.path() + QStringLiteral("_away");
    ASSERT_TRUE(QDir().rename(base.path(), away));
    ConfirmNewMeasurement(w, 7000001);
    ASSERT_TRUE(QDir().rename(away, base.path()));
    QPointer<TIzmerPanel> first = PanelOfStamp(w, 7000001);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Unconfirmed);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Message);
    // 2. The next measurement is written; the first still cannot be (the disk refuses its name): it
    // keeps awaiting its file, the second does not.
    boxes.Clear();
    {
        TRefusedName refused(first->FilePath);
        ConfirmNewMeasurement(w, 7000002);
    }
    EXPECT_TRUE(QFileInfo(base.filePath("7000002.tdb")).isFile());
    ASSERT_NE(PanelOfStamp(w, 7000002), nullptr);
    EXPECT_FALSE(PanelOfStamp(w, 7000002)->Unconfirmed);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Unconfirmed);
    EXPECT_FALSE(QFileInfo(first->FilePath).isFile());
    ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Texts().join('|').toStdString();
    EXPECT_EQ(boxes.Boxes()[0].Kind, MessageKind::Message);
    // 3. The confirmation after that writes it.
    boxes.Clear();
    ConfirmNewMeasurement(w, 7000003);
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->Unconfirmed);
    EXPECT_EQ(FileBytes(first->FilePath).size(), kMeasurementFileSize);
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_FALSE(p->Unconfirmed) << p->FilePath.toStdString();
    EXPECT_EQ(QDir(base.path()).entryList({"*.tdb"}, QDir::Files).size(), 3);
}

// After the confirmation's save, whether its file was written (room on the disk) or failed (a full disk,
// a name the disk refuses), the band's caption and its extra view follow the record
// the doctor confirmed: the comment typed in the dialog, not the one from before the dialog.
TEST_F(MainCommands, TheBandShowsTheConfirmedCommentWhetherItsFileWasWrittenOrNot)
{
    TFullDisk disk;
    const QString folder = disk.Mounted ? disk.Path : base.path();
    ProgramSettings->PatientsBase = folder;
    TfmMain *w = Main();
    w->Panels->ExtraViewOptions = {true, false, false, false};
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    enum class Save { FullDisk, Refused, Written };
    uint32_t stamp = 7500000;
    for (const Save save : {Save::FullDisk, Save::Refused, Save::Written}) {
        ++stamp;
        const QString comment = QStringLiteral("confirmed %1").arg(stamp);
        SCOPED_TRACE(comment.toStdString());
        const QString path = QDir(folder).filePath(MeasurementFileName(stamp));
        boxes.Clear();
        if (save == Save::FullDisk) {
            if (!disk.Mounted) {
                std::cout << "no tmpfs can be mounted here (needs root): the full disk is not tried\n";
                continue;
            }
            ASSERT_TRUE(disk.Fill());
        }
        std::optional<TRefusedName> refused;
        if (save == Save::Refused)
            refused.emplace(path);
        auto record = TestRecord({"7", "", 0, 0, 0, stamp, "before the dialog"});
        FillTestLayers(*record);
        WhenModalShown([&](QWidget *) {
            fmPatientData->ntedFIO->setText("Wang");
            fmPatientData->aledBirthDate->setText("9");
            fmPatientData->aledBirthMonth->setText("10");
            fmPatientData->aledBirthYear->setText("1970");
            fmPatientData->ntmemComment->setPlainText(comment);
            fmPatientData->albnOk->click();
        });
        w->Panels->AddNewMeasurement(*record);
        refused.reset();
        if (save == Save::FullDisk) {
            ASSERT_TRUE(disk.Free());
        }
        EXPECT_EQ(boxes.Texts().size(), save == Save::Written ? 0 : 1) << boxes.Texts().join('|').toStdString();
        TIzmerPanel *band = nullptr, *view = nullptr;
        for (TIzmerPanel *p : w->Panels->PanelList)
            if (p->Data.Header.MeasurementStamp == stamp)
                (p->DerivedView ? view : band) = p;
        ASSERT_TRUE(band && view);
        EXPECT_EQ(band->Unconfirmed, save != Save::Written);
        for (TIzmerPanel *p : {band, view}) {
            EXPECT_EQ(cp936::ToUnicode(FieldText(p->Data.Header.Comment)), comment) << p->DerivedView;
            const QString caption = p->Caption();
            EXPECT_EQ(p->lDescription->text(), caption);
            // The view's caption names its display, no comment; the band's ends with the comment.
            EXPECT_EQ(caption.endsWith(LoadText(503) + ": " + comment), !p->DerivedView) << caption.toStdString();
            EXPECT_FALSE(caption.contains("before the dialog")) << caption.toStdString();
        }
        if (save == Save::Written) {
            EXPECT_EQ(FieldText(FileBytes(path).constData() + 129, 128), comment.toLatin1());
        }
        // The next case starts with no measurement awaiting its file.
        w->Panels->ClosePanel(view);
        w->Panels->ClosePanel(band);
    }
}

TEST_F(MainCommands, ExitCloseAndCancelNeverDropAMeasurementWithoutItsFileUnasked)
{
    TfmMain *w = Main();
    w->show();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    const QString away = base.path() + QStringLiteral("_away");
    ASSERT_TRUE(QDir().rename(base.path(), away));
    ConfirmNewMeasurement(w, 7100001);
    ASSERT_TRUE(QDir().rename(away, base.path()));
    QPointer<TIzmerPanel> first = PanelOfStamp(w, 7100001);
    ASSERT_TRUE(first && first->Unconfirmed);

    // The next measurement's patient dialog cancelled: only that measurement closes.
    WhenModalShown([&](QWidget *) { fmPatientData->albnCancel->click(); });
    auto record = TestRecord({"7", "", 0, 0, 0, 7100002});
    FillTestLayers(*record);
    w->Panels->AddNewMeasurement(*record);
    EXPECT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_TRUE(first && first->Unconfirmed);

    // CLOSE and EXIT ask; neither saved nor given up, everything stays.
    boxes.Clear();
    boxes.Answer({2, 2});
    w->albnClosePatientsClick();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260), LoadText(30261)}));
    EXPECT_TRUE(first);
    boxes.Clear();
    boxes.Answer({2, 2});
    EXPECT_FALSE(w->close());
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260), LoadText(30261)}));
    EXPECT_TRUE(w->isVisible());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Unconfirmed);
    // A save that fails again keeps the window too.
    boxes.Clear();
    boxes.Answer({1});
    {
        TRefusedName refused(first->FilePath);
        EXPECT_FALSE(w->close());
    }
    EXPECT_TRUE(w->isVisible());
    // Saved now: the file is written, then the window closes.
    boxes.Clear();
    boxes.Answer({1});
    const QString path = first->FilePath;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260)}));
    EXPECT_EQ(FileBytes(path).size(), kMeasurementFileSize);
}

TEST_F(MainCommands, AMeasurementWithoutItsFileGivenUpClosesOnlyAfterBothQuestions)
{
    AddPatient({"8", "Other", 1, 1, 1960, 5000});
    TfmMain *w = Main();
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    const QString away = base.path() + QStringLiteral("_away");
    ASSERT_TRUE(QDir().rename(base.path(), away));
    ConfirmNewMeasurement(w, 7200001);
    ASSERT_TRUE(QDir().rename(away, base.path()));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    w->Panels->PatientsList.ScanFolder(base.path());
    // LIST of another patient: not saved, given up: the band closes, the other patient opens.
    boxes.Clear();
    boxes.Answer({2, 1});
    WhenModalShown([&](QWidget *) {
        TALListBox *l = fmPatientSelect->allstbxPatient;
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->data(Qt::UserRole).toString() == QStringLiteral("8"))
                l->setCurrentRow(i);
        fmPatientSelect->albnOk->click();
    });
    w->Button(Command::PatientList)->click();
    EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260), LoadText(30261)}));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_EQ(w->Panels->PanelList[0]->PatientCode(), "8");
    EXPECT_FALSE(QFileInfo::exists(base.filePath("7200001.tdb")));
}

// REPORT closes every band, the band's close button its band with the band's extra views: over a
// measurement whose save failed on a full disk both ask as EXIT does.
TEST_F(MainCommands, ReportAndTheCloseButtonAskBeforeAMeasurementWithoutItsFileGoes)
{
    TFullDisk disk;
    if (!disk.Mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    ProgramSettings->PatientsBase = disk.Path;
    TfmMain *w = Main();
    w->Panels->ExtraViewOptions = {true, false, false, false};
    SetFieldText(w->Measurements[0].Header.PatientCode, QByteArray("7"));
    for (const bool report : {false, true}) {
        SCOPED_TRACE(report ? "REPORT" : "close button");
        ASSERT_TRUE(disk.Fill());
        const uint32_t stamp = report ? 7400002 : 7400001;
        const QString path = QDir(disk.Path).filePath(MeasurementFileName(stamp));
        const QString failed = LoadText(157).replace("%s", path) + "\nNo space left on device";
        boxes.Clear();
        ConfirmNewMeasurement(w, stamp);
        // The failed save says why.
        EXPECT_EQ(boxes.Texts(), QStringList{failed});
        QPointer<TIzmerPanel> band = PanelOfStamp(w, stamp);
        ASSERT_TRUE(band && band->Unconfirmed);
        QPointer<TIzmerPanel> view;
        for (TIzmerPanel *p : w->Panels->PanelList)
            if (p->DerivedView && p->FilePath == path)
                view = p;
        ASSERT_TRUE(view);
        bool opened = false;
        const auto take = [&](TIzmerPanel *closed) {
            if (!report) {
                closed->albnClose->click();
                QCoreApplication::sendPostedEvents(w, WM_PANELS_COMMAND);
                return;
            }
            WhenModalShown([&](QWidget *m) {
                opened = true;
                if (auto *f = qobject_cast<TfmOtchet *>(m))
                    f->albnClose->click();
            });
            w->albnOtchetClick();
            CancelModalHooks();
        };
        if (!report) {
            // An extra view goes alone and unasked: the measurement stays in its own band.
            boxes.Clear();
            take(view);
            EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
            EXPECT_FALSE(view);
            ASSERT_TRUE(band && band->Unconfirmed);
        }
        // 1. Neither saved nor given up: the band stays, the report window does not open.
        boxes.Clear();
        boxes.Answer({2, 2});
        take(band);
        EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260), LoadText(30261)}));
        EXPECT_FALSE(opened);
        ASSERT_TRUE(band);
        EXPECT_TRUE(band->Unconfirmed);
        // 2. Saved now, the disk still full: the save says why and everything stays.
        boxes.Clear();
        boxes.Answer({1});
        take(band);
        EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260), failed}));
        EXPECT_FALSE(opened);
        ASSERT_TRUE(band);
        EXPECT_TRUE(band->Unconfirmed);
        EXPECT_FALSE(QFileInfo::exists(path));
        // 3. Room again: saved, then the band closes or the report window opens (and closes every band).
        ASSERT_TRUE(disk.Free());
        boxes.Clear();
        boxes.Answer({1});
        take(band);
        EXPECT_EQ(boxes.Texts(), QStringList({LoadText(30260)}));
        EXPECT_EQ(FileBytes(path).size(), kMeasurementFileSize);
        EXPECT_EQ(opened, report);
        EXPECT_FALSE(band);
        EXPECT_FALSE(view);
    }
}

TEST_F(MainCommands, NewMonthOfferStoresTheMonthFolderAndRescans)
{
    TfmMain *w = Main();
    w->StartFlags = StartFlag::NewMonth;
    QString proposed;
    WhenModalShown([&](QWidget *) {
        proposed = fmPatientSearch->aledNewArchive->text();
        fmPatientSearch->albnOk->click();
    });
    w->Button(Command::PatientArchive)->click();
    EXPECT_EQ(proposed, NewMonthFolderName(QDate::currentDate()));
    EXPECT_EQ(ProgramSettings->PatientsBase, proposed);
    EXPECT_TRUE(QDir(program.filePath(proposed)).exists()) << "relative to the program folder";
    EXPECT_EQ(w->Panels->PatientsList.Folder, proposed);
    EXPECT_EQ(w->StartFlags & StartFlag::NewMonth, 0);
    EXPECT_EQ(Saved()->PatientsBase, proposed);
    EXPECT_EQ(w->lArchiveDir->text(), "Patients base: " + proposed);
}

// The base lines of a base deep in a folder tree: too long for the line, each shows the end of its path
// (the folder a doctor knows) after an ellipsis, never cut mid-word at its end, and the whole path on hover.
TEST_F(MainCommands, BaseLinesShowTheEndOfALongPathWithTheWholePathOnHover)
{
    TfmMain *w = Main();
    const QString deep = QStringLiteral("/media/clinic/") + QStringLiteral("archive of the screening department/").repeated(6);
    ProgramSettings->PatientsBase = deep + QStringLiteral("December_2026");
    ProgramSettings->NormBase = deep + QStringLiteral("NORM");
    w->UpdateStatus();
    const struct {
        TPathLine *Line;
        QString Head, Path, Last;
    } lines[] = {{w->lArchiveDir, QStringLiteral("Patients base: "), ProgramSettings->PatientsBase, QStringLiteral("/December_2026")},
                 {w->lNormaDir, QStringLiteral("Norm base: "), ProgramSettings->NormBase, QStringLiteral("/NORM")}};
    for (const auto &l : lines) {
        SCOPED_TRACE(l.Head.toStdString());
        const QString shown = l.Line->text();
        EXPECT_LE(l.Line->fontMetrics().horizontalAdvance(shown), l.Line->width()) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(l.Head + QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(l.Last)) << shown.toStdString();
        EXPECT_EQ(l.Line->toolTip(), l.Path);
    }
}

TEST_F(MainCommands, ArchiveChoiceCreatesTheFolderOrReportsWhyNot)
{
    {
        QFile plain(base.filePath("plain"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }
    TfmMain *w = Main();
    const QString blocked = base.filePath("plain/new");
    boxes.Answer({1});
    WhenModalShown([&](QWidget *m) {
        TypeFolder(blocked);
        fmPatientSearch->albnOk->click();
        Esc(m);
    });
    w->Button(Command::PatientArchive)->click();
    EXPECT_EQ(boxes.Texts(), (QStringList{"Archive folder not found. Create new?",
                                          "Creation error of folder " + blocked + "."}));
    EXPECT_EQ(ProgramSettings->PatientsBase, base.path());

    const QString fresh = base.filePath("fresh");
    boxes.Clear();
    boxes.Answer({1});
    WhenModalShown([&](QWidget *) {
        TypeFolder(fresh);
        fmPatientSearch->albnOk->click();
    });
    w->Button(Command::PatientArchive)->click();
    EXPECT_TRUE(QDir(fresh).exists());
    EXPECT_EQ(ProgramSettings->PatientsBase, fresh);
    EXPECT_EQ(Saved()->PatientsBase, fresh);
}

TEST_F(MainCommands, CtrlVariantChangesTheNormBaseInMemoryOnly)
{
    QTemporaryDir otherNorm;
    TfmMain *w = Main();
    w->Button(Command::PatientArchive)->SetCaption(LoadText(1217));
    QString title;
    WhenModalShown([&](QWidget *) {
        title = fmPatientSearch->lSearchArchive->text();
        TypeFolder(otherNorm.path());
        fmPatientSearch->albnOk->click();
    });
    w->Button(Command::PatientArchive)->click();
    EXPECT_EQ(title, QStringLiteral("Selection of norm base"));
    EXPECT_EQ(ProgramSettings->NormBase, otherNorm.path());
    EXPECT_EQ(ProgramSettings->PatientsBase, base.path());
    EXPECT_EQ(Saved()->NormBase, norm.path()) << "the settings file waits for the next save";
    EXPECT_EQ(w->Button(Command::PatientArchive)->Caption(), QStringLiteral("ARCHIVE"));
}

TEST_F(MainCommands, CtrlKeysAreToldApartByTheirNativeCodes)
{
    EXPECT_EQ(CtrlSide(Qt::Key_Control, 0xFFE3), -1);
    EXPECT_EQ(CtrlSide(Qt::Key_Control, 0xFFE4), 1);
    EXPECT_EQ(CtrlSide(Qt::Key_Control, 0), -1) << "a platform that does not tell: the left one";
    EXPECT_EQ(CtrlSide(Qt::Key_A, 0xFFE4), 0);
    EXPECT_TRUE(ArchiveCaptionStaysNorm(true, false));
    EXPECT_FALSE(ArchiveCaptionStaysNorm(true, true));
    EXPECT_FALSE(ArchiveCaptionStaysNorm(false, false));
}

TEST_F(MainCommands, MultiWindowOffKeepsTheFirstBandsPatient)
{
    AddPatient({"1", "A", 1, 1, 1960, 1000});
    AddPatient({"2", "B", 1, 1, 1960, 2000});
    AddPatient({"1", "A", 1, 1, 1960, 3000});
    TfmMain *w = Main();
    w->Button(Command::MultiWindowMode)->click();
    ASSERT_TRUE(w->Panels->MultiWindowMode);
    EXPECT_EQ(w->Button(Command::MultiWindowMode)->Caption(), LoadText(108));
    EXPECT_FALSE(w->Button(Command::PatientNew)->isEnabled());
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("2"));
    w->Panels->OpenPatient(list, list.IndexOf("1"));
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    w->Button(Command::MultiWindowMode)->click();
    EXPECT_FALSE(w->Panels->MultiWindowMode);
    EXPECT_EQ(w->Button(Command::MultiWindowMode)->Caption(), LoadText(109));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_EQ(w->Panels->PanelList[0]->PatientCode(), QStringLiteral("2"));
}

TEST_F(MainCommands, ViewTogglesSaveTheSettings)
{
    TfmMain *w = Main();
    const bool scale = ProgramSettings->ColorScale;
    w->Button(Command::ColorScale)->click();
    EXPECT_EQ(ProgramSettings->ColorScale, !scale);
    EXPECT_EQ(Saved()->ColorScale, !scale);
    EXPECT_EQ(w->Button(Command::ColorScale)->Caption(), LoadText(scale ? 112 : 113));
    const bool graph = ProgramSettings->HistogramGraphType;
    w->Button(Command::HistogrammSettings)->setEnabled(true);
    w->Button(Command::HistogrammSettings)->click();
    EXPECT_EQ(Saved()->HistogramGraphType, !graph);
    const bool params = ProgramSettings->ShowParameters;
    w->Button(Command::ShowParemeters)->click();
    EXPECT_EQ(Saved()->ShowParameters, !params);
    // The busy guard: nothing happens while a command runs, and the window does not close under it
    // (a close from the window manager while one of the command's modal dialogs is up).
    w->Busy = true;
    w->Button(Command::ColorScale)->click();
    EXPECT_EQ(ProgramSettings->ColorScale, !scale);
    w->albnExitClick();
    EXPECT_FALSE(w->close());
    EXPECT_EQ(fmMain, w);
    EXPECT_NE(w->Panels, nullptr);
    w->Busy = false;
}

TEST_F(MainCommands, ScreeningContrastLineSwitchesTheImages)
{
    ProgramSettings->ScreeningMode = true;
    ProgramSettings->ContrastLeft = 0.5;
    ProgramSettings->ContrastRight = 1.3;
    TfmMain *w = Main();
    QTest::mouseClick(w->lContrast, Qt::LeftButton);
    EXPECT_EQ(ProgramSettings->ContrastLeft, 1.30);
    EXPECT_EQ(ProgramSettings->ContrastRight, 1.30);
    EXPECT_EQ(w->lContrast->text(), QStringLiteral("Image: No"));
    QTest::mouseClick(w->lContrast, Qt::LeftButton);
    EXPECT_EQ(ProgramSettings->ContrastLeft, 0.0);
    EXPECT_EQ(ProgramSettings->ContrastRight, 1.0);
    EXPECT_EQ(w->lContrast->text(), QStringLiteral("Image: Yes"));
    EXPECT_EQ(Saved()->ContrastRight, 1.0);
}

TEST_F(MainCommands, ContrastAndHighlightingForAllBands)
{
    AddPatient({"1", "A", 1, 1, 1960, 1000});
    AddPatient({"1", "A", 1, 1, 1960, 2000});
    TfmMain *w = Main();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("1"));
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    const QString ini = program.filePath("zirastation.ini");
    const QByteArray before = FileBytes(ini);
    ASSERT_FALSE(before.isEmpty());

    // Cancel: nothing written, nothing changed.
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        ASSERT_TRUE(f);
        f->alrbnKista->click();
        f->albnCancel->click();
    });
    w->Button(Command::Contrast)->click();
    EXPECT_EQ(FileBytes(ini), before);
    EXPECT_EQ(ProgramSettings->ContrastLeft, 0.0);
    EXPECT_EQ(w->Panels->PanelList[0]->ContrastLeft, 0.0);
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        ASSERT_TRUE(f);
        f->alchbxSelectRegion->click();
        f->albnCancel->click();
    });
    w->Button(Command::SelectRegion)->click();
    EXPECT_EQ(FileBytes(ini), before);

    // OK: the settings file and every band take the values.
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmParameters *>(m);
        f->alrbnKista->click();
        f->alchbxInvertScale->click();
        f->albnOK->click();
    });
    w->Button(Command::Contrast)->click();
    EXPECT_EQ(Saved()->ContrastLeft, 0.3);
    EXPECT_TRUE(Saved()->InvertingScale);
    for (TIzmerPanel *p : w->Panels->PanelList) {
        EXPECT_EQ(p->ContrastLeft, 0.3);
        EXPECT_TRUE(p->InvertingScale);
        EXPECT_EQ(p->Images.RenderedState->ContrastLeft, 0.3);
    }
    const bool highlight = ProgramSettings->HighlightArea;
    WhenModalShown([](QWidget *m) {
        auto *f = qobject_cast<TfmSelectRegion *>(m);
        f->alchbxSelectRegion->click();
        f->albnOK->click();
    });
    w->Button(Command::SelectRegion)->click();
    EXPECT_EQ(Saved()->HighlightArea, !highlight);
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->Images.RenderedState->HighlightArea, !highlight);
    EXPECT_EQ(w->Button(Command::SelectRegion)->isChecked(), !highlight);
}

// ---- click orders: a click only ever arrives between commands

namespace {
// Clicks a command button from the event queue, as a click that arrives while another command runs.
void QueueClick(TfmMain *w, Command c)
{
    QPointer<TCommandButton> b = w->Button(c);
    QMetaObject::invokeMethod(
        b,
        [b] {
            if (b)
                b->click();
        },
        Qt::QueuedConnection);
}
} // namespace

TEST_F(MainCommands, ExitClickedDuringColorScaleWaitsUntilTheCommandHasEnded)
{
    AddPatient({"1", "A", 1, 1, 1960, 1000});
    AddPatient({"1", "A", 1, 1, 1960, 2000});
    QPointer<TfmMain> w = Main();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("1"));
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    ASSERT_TRUE(w->Button(Command::Exit)->isEnabled());
    QueueClick(w, Command::Exit);
    w->Button(Command::ColorScale)->click();
    // COLOR SCALE went through every panel; EXIT has not come yet.
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(fmMain, w.data());
    ASSERT_NE(w->Panels, nullptr);
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->ColorScale, ProgramSettings->ColorScale);
    Settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(fmMain, nullptr);
}

TEST_F(MainCommands, CloseSessionClickedDuringABandsZoomWaitsUntilTheZoomHasEnded)
{
    AddPatient({"2", "B", 1, 1, 1960, 1000});
    TfmMain *w = Main();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("2"));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    QPointer<TIzmerPanel> band = w->Panels->PanelList.first();
    ASSERT_TRUE(w->Button(Command::ClosePatients)->isEnabled());
    QueueClick(w, Command::ClosePatients);
    band->algbnZoom->click();
    ASSERT_FALSE(band.isNull());
    EXPECT_EQ(band->ImageSize, 288);
    Settle();
    EXPECT_TRUE(band.isNull());
    EXPECT_TRUE(w->Panels->PanelList.isEmpty());
    EXPECT_FALSE(w->Button(Command::ClosePatients)->isEnabled());
    EXPECT_EQ(fmMain, w);
}

TEST_F(MainCommands, MultiWindowOffClickedDuringGraphTypeEndsWithTheFirstBandsPatient)
{
    AddPatient({"1", "A", 1, 1, 1960, 1000});
    AddPatient({"2", "B", 1, 1, 1960, 2000});
    AddPatient({"2", "B", 1, 1, 1960, 3000});
    TfmMain *w = Main();
    w->Button(Command::MultiWindowMode)->click();
    ASSERT_TRUE(w->Panels->MultiWindowMode);
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("2"));
    w->Panels->OpenPatient(list, list.IndexOf("1"));
    ASSERT_EQ(w->Panels->PanelList.size(), 3);
    const bool graph = ProgramSettings->HistogramGraphType;
    QueueClick(w, Command::MultiWindowMode);
    w->Button(Command::HistogrammSettings)->setEnabled(true);
    w->Button(Command::HistogrammSettings)->click();
    EXPECT_EQ(ProgramSettings->HistogramGraphType, !graph);
    EXPECT_TRUE(w->Panels->MultiWindowMode) << "MULTIWINDOW waits until GRAPH TYPE has ended";
    EXPECT_EQ(w->Panels->PanelList.size(), 3);
    Settle();
    EXPECT_FALSE(w->Panels->MultiWindowMode);
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    for (TIzmerPanel *p : w->Panels->PanelList)
        EXPECT_EQ(p->PatientCode(), QStringLiteral("2"));
}

TEST_F(MainCommands, ABandsCloseButtonPostsThePanelsCommandToTheMainWindow)
{
    AddPatient({"3", "C", 1, 1, 1960, 1000});
    AddPatient({"3", "C", 1, 1, 1960, 2000});
    TfmMain *w = Main();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("3"));
    ASSERT_EQ(w->Panels->PanelList.size(), 2);
    struct Counter : QObject {
        int Posted = 0;
        void *Panel = nullptr;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == WM_PANELS_COMMAND) {
                ++Posted;
                Panel = static_cast<TPanelsCommandEvent *>(e)->Panel;
            }
            return false;
        }
    } counter;
    w->installEventFilter(&counter);
    QPointer<TIzmerPanel> band = w->Panels->PanelList.first();
    TIzmerPanel *const address = band.data();
    band->albnClose->click();
    // Never freed inside its own handler: the band is still there when the click has returned.
    ASSERT_FALSE(band.isNull());
    EXPECT_EQ(counter.Posted, 0);
    Settle();
    EXPECT_EQ(counter.Posted, 1);
    EXPECT_EQ(counter.Panel, address);
    EXPECT_TRUE(band.isNull());
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_EQ(w->Panels->CurrentIndex, 0);
    // A second message for the band that has gone (or for anything that is no band) changes nothing.
    QCoreApplication::postEvent(w, new TPanelsCommandEvent(address));
    QCoreApplication::postEvent(w, new TPanelsCommandEvent(nullptr));
    Settle();
    EXPECT_EQ(counter.Posted, 3);
    EXPECT_EQ(w->Panels->PanelList.size(), 1);
    w->removeEventFilter(&counter);
}

TEST_F(MainCommands, FirstBandOfAnEmptyWindowIsLaidOutForTheListsRealWidth)
{
    AddPatient({"4", "D", 1, 1, 1960, 1000});
    // Seven pictures of 144 (1040 pixels) fit into a band of 1152 - 25.
    ProgramSettings->ShowIntegralImage = false;
    auto *w = new TfmMain(QSize(1280, 1024));
    w->ArchiveCommand = nullptr;
    w->show();
    Settle();
    ASSERT_FALSE(w->jvscrmaxPatientData->isVisible()) << "an empty window hides its band list";
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("4"));
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    // As laid out when it opened, before anything re-arranges it.
    TIzmerPanel *p = w->Panels->PanelList.first();
    const int width = 1280 - CommandColumnWidth;
    EXPECT_EQ(p->width(), width);
    EXPECT_EQ(p->plImagesScroll->width(), width - 25);
    EXPECT_FALSE(p->ImagesOverflow());
    EXPECT_EQ(p->imMeasuring[0]->y(), 2);
    EXPECT_TRUE(p->lLayer[0]->isHidden());
    EXPECT_TRUE(p->alscbrImages->isHidden());
    EXPECT_EQ(p->ExpandedHeight(), 24 + 148 + 2);
    // Shown, the list keeps that layout.
    Settle();
    EXPECT_TRUE(w->jvscrmaxPatientData->isVisible());
    EXPECT_EQ(w->jvscrmaxPatientData->viewport()->width(), width);
    EXPECT_EQ(p->width(), width);
    EXPECT_EQ(p->ExpandedHeight(), 24 + 148 + 2);
}

TEST_F(MainCommands, AWheelStepAnywhereInTheWindowMovesTheBandListBy15)
{
    for (int i = 0; i < 6; ++i)
        AddPatient({"5", "E", 1, 1, 1960, uint32_t(1000 + i)});
    TfmMain *w = Main();
    w->show();
    TPatientsList &list = w->Panels->PatientsList;
    w->Panels->OpenPatient(list, list.IndexOf("5"));
    Settle();
    QScrollBar *bar = w->jvscrmaxPatientData->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 60) << "the bands overflow the list";
    auto wheel = [](QWidget *target, int delta) {
        QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    TIzmerPanel *p = w->Panels->PanelList.first();
    bar->setValue(0);
    struct Case {
        QWidget *target;
        int delta, expected;
    } const cases[] = {
        {p->imMeasuring[2], -120, 15},         // over a layer picture
        {p, -120, 30},                          // over a band
        {w->jvscrmaxPatientData->viewport(), -120, 45},
        {p->alscbrImages, -120, 60},            // over a band's own scroll bar
        {w->Button(Command::Exit), 120, 45},    // over the command column, upwards
        {w, 120, 30},
    };
    for (const Case &c : cases) {
        wheel(c.target, c.delta);
        EXPECT_EQ(bar->value(), c.expected) << c.target->objectName().toStdString();
    }
}

TEST_F(MainCommands, MeasurementWithoutAConnectedReaderEndsWithNothingOpened)
{
    // No device on this machine and no simulated one chosen: the road ends after the contact test's
    // construction, every window of it freed, the commands free again.
    TfmMain *w = Main();
    w->Button(Command::Measuring)->setEnabled(true);
    bool conditionsShown = false;
    WhenModalShown([&](QWidget *) {
        conditionsShown = fmIzmerSettings != nullptr;
        if (!fmIzmerSettings)
            return;
        fmIzmerSettings->alrbnPositionStand->click();
        fmIzmerSettings->alrbnSideRight->click();
        fmIzmerSettings->albnStart->click();
    });
    w->ReconstructionVariant = 0;
    w->Button(Command::Measuring)->click();
    EXPECT_TRUE(conditionsShown);
    EXPECT_FALSE(w->Busy);
    EXPECT_EQ(fmIzmerSettings, nullptr);
    EXPECT_EQ(fmTestContact, nullptr);
    EXPECT_EQ(fmOldIzmer, nullptr);
    EXPECT_EQ(fmVexoBPPar2, nullptr);
    EXPECT_EQ(fmReconstruct, nullptr);
    EXPECT_EQ(w->ReconstructionVariant, 0) << "no variant was chosen";
    EXPECT_TRUE(w->Panels->PanelList.isEmpty());
    EXPECT_EQ(w->Measurements[0].Header.DataPresent, 0);
    // The conditions were written into the examination's records all the same.
    EXPECT_EQ(w->Measurements[0].Header.Position, 1);
    EXPECT_EQ(w->Measurements[0].Header.Side, 2);
}
