// The archive selection form: criteria controls, keys, destination, hint, list commands, SAVE, PRINT and
// the REPORT command of the main window.
#include "tests/reports/otchet_fixture.h"

#include "export/Ufmcopy.h"
#include "reports/Ufmotchet.h"
#include "reports/archiveprint.h"
#include "settings/ALControls.h"
#include "settings/criticalsound.h"

#include <QPrinter>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {
// Records what the archive form asks of its report lists.
class TRecordingReportLists : public TReportLists {
public:
    struct Added {
        QString Text;
        QString FileName;
        int Category;
    };
    void AddToReportLists(const TReportLine &line, int category) override
    {
        Lines.append({line.Text, line.FileName, category});
    }
    void ClearReportLists() override
    {
        Lines.clear();
        ++Clears;
    }
    bool HasLines() const override { return !Lines.isEmpty(); }
    void ShowReportLists(QWidget *) override { ++Shows; }
    ~TRecordingReportLists() override
    {
        if (Last == this)
            Last = nullptr;
    }
    QList<Added> Lines; // since the last clearing
    int Clears = 0;
    int Shows = 0;
    static inline TRecordingReportLists *Last = nullptr;
};

class OtchetForm : public OtchetArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OtchetArchiveTest::SetUp());
        savedSound = CriticalStopSound();
        CriticalStopSound() = [this] { ++Sounds; };
        savedLists = ReportListsWindowFactory();
        ReportListsWindowFactory() = [](TOtchetPatientsList *, QWidget *) -> std::unique_ptr<TReportLists> {
            auto lists = std::make_unique<TRecordingReportLists>();
            TRecordingReportLists::Last = lists.get();
            return lists;
        };
    }
    void TearDown() override
    {
        CriticalStopSound() = savedSound;
        ReportListsWindowFactory() = savedLists;
        OtchetArchiveTest::TearDown();
    }
    // Two patients: Anna left and right on 3 December, Bo's left image on 4 December.
    void ThreeFiles()
    {
        ReportFile f;
        f.Code = "P1.1";
        f.Values = Layers(0.3f);
        files << WriteReportFile(archive, f);
        f.Side = 2;
        f.Hour = 13;
        f.Values = Layers(0.6f);
        files << WriteReportFile(archive, f);
        f.Code = "Q7";
        f.Name = "Bo";
        f.Side = 1;
        f.Measured = QDate(2014, 12, 4);
        f.Birth = QDate(1990, 1, 1);
        f.Values = Layers(0.9f);
        files << WriteReportFile(archive, f);
    }
    QStringList Lines(const TfmOtchet &f) const
    {
        QStringList lines;
        for (int i = 0; i < f.allstbxPatients->count(); ++i)
            lines << f.allstbxPatients->item(i)->text();
        return lines;
    }
    static void Click(TALButtonBase *b)
    {
        ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
        b->click();
    }
    QStringList files;
    int Sounds = 0;
    std::function<void()> savedSound;
    ReportListsFactory savedLists;
};
} // namespace

TEST_F(OtchetForm, OpensOnThePatientsBaseWithEveryLineInNorm)
{
    ThreeFiles();
    TfmMain *w = Main();
    w->Panels->PatientsList.ScanFolder(archive);
    w->Panels->OpenPatient(w->Panels->PatientsList, 0);
    ASSERT_FALSE(w->Panels->PanelList.isEmpty());
    TfmOtchet f;
    EXPECT_TRUE(w->Panels->PanelList.isEmpty()); // every panel closed
    EXPECT_EQ(f.size(), QSize(696, 594));
    EXPECT_EQ(f.aledCurrentArchive->text(), archive);
    EXPECT_EQ(f.aledIzmerCount->text(), "3");
    EXPECT_EQ(f.aledPatientCount->text(), "2");
    EXPECT_EQ(f.aledResultIzmerCount->text(), "3");
    EXPECT_EQ(f.aledRezultPatientCount->text(), "2");
    const QDate today = QDate::currentDate();
    EXPECT_EQ(f.aledFromDay->text(), QString::number(today.day()));
    EXPECT_EQ(f.aledToYear->text(), QString::number(today.year()));
    EXPECT_EQ(f.aledVerhnZnach->text(), "1.00");
    EXPECT_EQ(f.aledRashGist->text(), "40");
    EXPECT_TRUE(f.alchbxBol95->isChecked() && f.alchbxMen5->isChecked());
    ASSERT_TRUE(TRecordingReportLists::Last);
    const auto &added = TRecordingReportLists::Last->Lines;
    ASSERT_EQ(added.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(added[i].Text, Lines(f)[i]);
        EXPECT_EQ(added[i].Category, kCategoryNorm);
    }
    EXPECT_TRUE(f.albnPrintOtchet->isEnabled());
    EXPECT_TRUE(f.albnPrint->isEnabled());
    EXPECT_FALSE(f.albnSave->isEnabled()); // no destination yet
    EXPECT_FALSE(f.albnDelete->isEnabled());
    EXPECT_FALSE(f.albnPrinyatOtchet->isEnabled());
    EXPECT_FALSE(f.alchbxRemovableDrive->isEnabled()); // no drive, no recorder
    // The picture of the form on its archive.
    f.allstbxPatients->item(1)->setForeground(QColor(Qt::yellow));
    f.alchbxViborSnimkov->click();
    f.grab(); // the controls take their looks at their first painting
    const QImage shot = f.grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + "/otchet_form.png"));
    EXPECT_EQ(shot.size(), QSize(696, 594));
}

TEST_F(OtchetForm, QuantitativeBoxesOneAtATime)
{
    ThreeFiles();
    TfmOtchet f;
    TALCheckBox *boxes[3] = {f.alchbxElectropr, f.alchbxVozrShkala, f.alchbxRashGist};
    for (int i = 0; i < 3; ++i) {
        boxes[i]->click();
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(boxes[j]->isChecked(), i == j) << i << " " << j;
    }
    // The divergence box: Anna's pair differs by more than 40 %, Bo's image is unpaired.
    EXPECT_EQ(Lines(f).size(), 2);
    EXPECT_TRUE(f.albnPrinyatOtchet->isEnabled());
    f.alchbxRashGist->click();
    for (TALCheckBox *b : boxes)
        EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(f.albnPrinyatOtchet->isEnabled());
    EXPECT_EQ(Lines(f).size(), 3);
    // ACCEPT passes every line with the kind of the checked box.
    f.alchbxElectropr->click();
    EXPECT_EQ(Lines(f).size(), 0); // no maximum reaches 1.00
    f.aledVerhnZnach->setText("0.50");
    ASSERT_EQ(Lines(f).size(), 2) << Lines(f).join('|').toStdString(); // Anna's right image (0.6) and Bo's (0.9)
    TRecordingReportLists::Last->Lines.clear();
    Click(f.albnPrinyatOtchet);
    ASSERT_EQ(TRecordingReportLists::Last->Lines.size(), 2);
    EXPECT_EQ(TRecordingReportLists::Last->Lines[0].Category, kCategoryFocal);
    EXPECT_EQ(TRecordingReportLists::Last->Lines[1].Category, kCategoryFocal);
}

TEST_F(OtchetForm, ThresholdKeysAndSound)
{
    TfmOtchet f;
    f.show();
    f.alchbxElectropr->click();
    QLineEdit *e = f.aledVerhnZnach;
    ASSERT_TRUE(e->isEnabled());
    e->setFocus();
    e->clear();
    QTest::keyClicks(e, ".");
    EXPECT_EQ(e->text(), ""); // no point first
    QTest::keyClicks(e, "1.3");
    EXPECT_EQ(e->text(), "1.3");
    EXPECT_EQ(Sounds, 0);
    QTest::keyClicks(e, "5");
    EXPECT_EQ(e->text(), "1.00");
    EXPECT_EQ(Sounds, 1);
    EXPECT_EQ(f.ArchiveList->Criteria.IndexUpperValue, 1.0f);
    e->setText("0.75");
    EXPECT_EQ(f.ArchiveList->Criteria.IndexUpperValue, 0.75f);
    e->end(false);
    QTest::keyClicks(e, "9");
    EXPECT_EQ(e->text(), "0.75"); // a third decimal
    QTest::keyClicks(f.aledRashGist, "abc");
    EXPECT_EQ(f.aledRashGist->text(), "40");
    f.aledRashGist->setText("7");
    EXPECT_EQ(f.ArchiveList->Criteria.DivergenceThreshold, 0.07f);
    EXPECT_EQ(Sounds, 1);
}

TEST_F(OtchetForm, DateEditsAndTheirExits)
{
    ThreeFiles();
    TfmOtchet f;
    f.show();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.alchbxDate->click();
    const QDate today = QDate::currentDate();
    // From 3 to 3 December 2014: Anna's two images.
    f.aledFromYear->setText("2014");
    f.aledFromMonth->setText("12");
    f.aledFromDay->setText("3");
    f.aledToDay->setText("3");
    f.aledToMonth->setText("12");
    f.aledToYear->setText("2014");
    EXPECT_EQ(Lines(f).size(), 2) << Lines(f).join('|').toStdString();
    // 31 February keeps the criterion in force.
    f.aledToDay->setText("31");
    f.aledToMonth->setText("2");
    EXPECT_EQ(Lines(f).size(), 3);
    EXPECT_EQ(f.ArchiveList->Criteria.DateTo[0], 2014);
    EXPECT_EQ(f.ArchiveList->Criteria.DateTo[1], 12);
    EXPECT_EQ(f.ArchiveList->Criteria.DateTo[2], 31);
    // Leaving an edit resets one edit at most: the first that fails, in order.
    f.aledFromDay->setText("32");
    f.aledToDay->setText("40");
    f.aledFromDay->setFocus();
    f.aledToYear->setFocus();
    EXPECT_EQ(f.aledFromDay->text(), QString::number(today.day()));
    EXPECT_EQ(f.aledToDay->text(), "40");
    EXPECT_EQ(Sounds, 1);
    f.aledFromDay->setFocus();
    EXPECT_EQ(f.aledToDay->text(), QString::number(today.day()));
    EXPECT_EQ(Sounds, 2);
    f.aledFromYear->setText(QString::number(today.year() + 1));
    f.aledToYear->setFocus();
    EXPECT_EQ(f.aledFromYear->text(), QString::number(today.year()));
    EXPECT_EQ(Sounds, 3);
    f.aledToYear->setFocus();
    f.aledFromMonth->setFocus();
    EXPECT_EQ(Sounds, 3); // all valid now
}

TEST_F(OtchetForm, TheFilledInDatesAndThresholdsHoldFromTheFirstTick)
{
    // Anna twice today, Bo yesterday: "Date" ticked on the form just opened, nothing typed, keeps today's.
    const QDate today = QDate::currentDate();
    ReportFile f;
    f.Measured = today;
    files << WriteReportFile(archive, f);
    f.Side = 2;
    f.Hour = 13;
    files << WriteReportFile(archive, f);
    f.Code = "Q7";
    f.Name = "Bo";
    f.Side = 1;
    f.Measured = today.addDays(-1);
    files << WriteReportFile(archive, f);
    TfmOtchet form;
    ASSERT_EQ(Lines(form).size(), 3);
    form.alchbxDate->click();
    EXPECT_EQ(Lines(form).size(), 2) << Lines(form).join('|').toStdString();
    for (const QString &line : Lines(form))
        EXPECT_TRUE(line.contains("Anna")) << line.toStdString();
    EXPECT_EQ(form.aledResultIzmerCount->text(), "2");
    EXPECT_EQ(form.aledRezultPatientCount->text(), "1");
    // The thresholds shown are those in force.
    EXPECT_EQ(form.ArchiveList->Criteria.IndexUpperValue, 1.0f);
    EXPECT_EQ(form.ArchiveList->Criteria.DivergenceThreshold, 0.4f);
    // Unticked, every line is back.
    form.alchbxDate->click();
    EXPECT_EQ(Lines(form).size(), 3);
}

TEST_F(OtchetForm, DestinationOnDrivesAndRecorder)
{
    ThreeFiles();
    drives.List = {{"STICK (/media/u/STICK)", "/media/u/STICK"}};
    burner.Device = "/dev/sr0";
    burner.Staging = program.filePath("cdburn");
    TfmOtchet f;
    ASSERT_TRUE(f.alchbxRemovableDrive->isEnabled());
    ASSERT_EQ(f.alcmbxDrives->count(), 2);
    f.alchbxRemovableDrive->click();
    EXPECT_EQ(f.aledDestDir->text(), "/media/u/STICK/12_2014");
    EXPECT_FALSE(f.ToCd);
    EXPECT_TRUE(f.albnSave->isEnabled());
    EXPECT_TRUE(f.alcmbxDrives->isVisibleTo(&f));
    EXPECT_FALSE(f.aledDestDir->isVisibleTo(&f));
    f.alcmbxDrives->setCurrentIndex(1); // takes effect at the next click
    f.alchbxDate->click();
    EXPECT_EQ(f.aledDestDir->text(), burner.Staging + "/12_2014");
    EXPECT_TRUE(f.ToCd);
    f.alchbxRemovableDrive->click();
    EXPECT_FALSE(f.ToCd);
    EXPECT_TRUE(f.aledDestDir->isVisibleTo(&f));
    EXPECT_EQ(f.lDir->text(), LoadText(1503));
}

TEST_F(OtchetForm, HintDelAndDoubleClick)
{
    ThreeFiles();
    TfmMain *w = Main();
    TfmOtchet f;
    f.show();
    // The hint of Bo's line.
    ASSERT_EQ(Lines(f).size(), 3);
    QListWidgetItem *bo = f.allstbxPatients->item(2);
    ASSERT_TRUE(bo->text().startsWith("Q7 Bo ("));
    const QPoint at = f.allstbxPatients->visualItemRect(bo).center();
    const std::optional<QString> hint = f.allstbxPatients->OnHint(at);
    ASSERT_TRUE(hint);
    EXPECT_EQ(*hint, "Code: Q7\nPatient: Bo\nAge: 24\nMeasurement: 04/12/2014\nSide: left\nSegment: \n"
                     "Conductivity index: Max. = 0.90\nAge scale: 0.90 Above 95 percentile\n"
                     "Distrib. discrep. between left and right: ");
    EXPECT_FALSE(f.allstbxPatients->OnHint(QPoint(5, 300)));
    // A double click opens the file in the main window and yellows its line; again, nothing changes.
    f.allstbxPatientsDblClick(bo);
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_EQ(w->Panels->PanelList[0]->FilePath, files[2]);
    EXPECT_TRUE(w->Panels->PanelList[0]->HistogramMode);
    EXPECT_EQ(bo->foreground().color(), QColor(Qt::yellow));
    EXPECT_EQ(f.ViewedLines, QStringList{bo->text()});
    TIzmerPanel *first = w->Panels->PanelList[0];
    f.allstbxPatientsDblClick(bo);
    ASSERT_EQ(w->Panels->PanelList.size(), 1);
    EXPECT_EQ(w->Panels->PanelList[0], first);
    // DEL removes the selected lines and recounts.
    f.allstbxPatients->item(0)->setSelected(true);
    f.allstbxPatients->item(1)->setSelected(true);
    ASSERT_TRUE(f.albnDelete->isEnabled());
    Click(f.albnDelete);
    EXPECT_EQ(Lines(f), QStringList{bo->text()});
    EXPECT_EQ(f.aledResultIzmerCount->text(), "1");
    EXPECT_EQ(f.aledRezultPatientCount->text(), "1");
    EXPECT_FALSE(f.albnDelete->isEnabled());
    EXPECT_EQ(f.ArchiveList->Entries.size(), 3u); // only the list box changed
    // BROWSE to another archive empties the report lists before its lines go to Norm.
    QTemporaryDir other;
    ReportFile r;
    r.Code = "Z9";
    WriteReportFile(other.path(), r);
    FolderDialog1() = [&](QWidget *, const QString &) { return other.path(); };
    Click(f.albnArhivSearch);
    EXPECT_EQ(FolderDialog1Title(), LoadText(136));
    EXPECT_EQ(TRecordingReportLists::Last->Clears, 1);
    ASSERT_EQ(TRecordingReportLists::Last->Lines.size(), 1);
    EXPECT_TRUE(TRecordingReportLists::Last->Lines[0].Text.startsWith("Z9 "));
    EXPECT_EQ(f.aledIzmerCount->text(), "1");
    // REPORT PRINTING shows the lists with the form hidden, then the form again.
    Click(f.albnPrintOtchet);
    EXPECT_EQ(TRecordingReportLists::Last->Shows, 1);
    EXPECT_TRUE(f.isVisible());
}

TEST_F(OtchetForm, ReportPrintingInTheModalRunComesBackToTheRunningForm)
{
    ThreeFiles();
    TfmOtchet *instance = nullptr;
    bool backInTheRun = false;
    int showsBefore = -1, showsAfter = -1;
    const int result = RunModalForm(instance, [&](TfmOtchet &f) {
        QTimer::singleShot(0, &f, [&, form = &f] {
            showsBefore = TRecordingReportLists::Last->Shows;
            Click(form->albnPrintOtchet);
            // Runs in the form's next modal run; a form whose run ended for good is gone and never gets here.
            QTimer::singleShot(0, form, [&, form] {
                backInTheRun = form->isVisible() && QApplication::activeModalWidget() == form;
                showsAfter = TRecordingReportLists::Last->Shows;
                Click(form->albnClose);
            });
        });
    });
    EXPECT_TRUE(backInTheRun);
    EXPECT_EQ(showsBefore, 0);
    EXPECT_EQ(showsAfter, 1);
    EXPECT_EQ(result, mrCancel) << "the command gets the result of the form's own close";
    EXPECT_EQ(instance, nullptr);
}


// A band opened from the form is closed with the form: COPYING afterwards has no patient to copy and offers
// the whole base only (the screening copy page says so).
TEST_F(OtchetForm, BandsOpenedHereCloseWithTheFormSoCopyingOffersTheBaseOnly)
{
    ThreeFiles();
    TfmMain *w = Main();
    {
        TfmOtchet f;
        f.show();
        f.allstbxPatientsDblClick(f.allstbxPatients->item(2));
        ASSERT_EQ(w->Panels->PanelList.size(), 1);
    }
    EXPECT_TRUE(w->Panels->PanelList.isEmpty());
    TfmCopy copy;
    copy.UseScreeningLayout(!w->Panels->PanelList.isEmpty());
    EXPECT_FALSE(copy.alrbnCurrent->isEnabled());
    EXPECT_TRUE(copy.alrbnAll->isChecked());
    EXPECT_EQ(copy.alrbnAll->text(), QStringLiteral("Base"));
}
