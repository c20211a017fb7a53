// The set of open panels: opening a patient, new measurements with their extra views, closing,
// patient groups and band colours, report numbering, captions, and panels closed from the queue.
#include "panel_fixture.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPointer>

#include "measurement/recorddates.h"
#include "tests/common/scriptedmessages.h"
#include "tests/platform/testfiles.h"

namespace {

QList<int32_t> BandColours(const TPatientPanels &set)
{
    QList<int32_t> out;
    for (TIzmerPanel *p : set.PanelList)
        out.append(p->BandColor);
    return out;
}

} // namespace

TEST_F(PanelTest, OpenPatientOpensEveryFileOnce)
{
    WriteFile(MakeRecord("A.1", 1700000000));
    WriteFile(MakeRecord("A.1", 1700000100));
    WriteFile(MakeRecord("A.1", 1700000200));
    WriteFile(MakeRecord("B.2", 1700000300));
    TPatientsList list;
    list.ScanFolder(Base.path());
    const int a = list.IndexOf(QStringLiteral("A.1"));
    ASSERT_GE(a, 0);
    ASSERT_EQ(list.Files(a).size(), 3);

    Panels->OpenPatient(list, a);
    ASSERT_EQ(Panels->PanelList.size(), 3);
    EXPECT_EQ(Panels->CurrentIndex, 2);
    EXPECT_TRUE(Panel(2)->IsCurrent);
    EXPECT_FALSE(Panel(0)->IsCurrent);
    EXPECT_EQ(Panels->PatientCount, 1);
    EXPECT_TRUE(Host.SelectedCodeVisible);
    EXPECT_EQ(Host.SelectedCode, QStringLiteral("A.1"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Panel(i)->FilePath, list.Files(a)[i]);

    // Again: no new panel, the existing ones are clicked, the last stays current.
    Panels->OpenPatient(list, a);
    EXPECT_EQ(Panels->PanelList.size(), 3);
    EXPECT_EQ(Panels->CurrentIndex, 2);

    // A file that cannot be read still gets its panel; the other files open.
    QFile::resize(list.Files(a)[1], 100);
    Panels->CloseAll();
    ScriptedMessages boxes;
    Panels->OpenPatient(list, a);
    EXPECT_EQ(Panels->PanelList.size(), 3);
    EXPECT_EQ(boxes.Texts().size(), 1);
}

TEST_F(PanelTest, PatientGroupsColourTheBands)
{
    const QString a1 = WriteFile(MakeRecord("A.1", 1700000000));
    const QString b = WriteFile(MakeRecord("B.2", 1700000100));
    const QString a2 = WriteFile(MakeRecord("A.1", 1700000200));
    struct Case {
        QStringList order;
        int groups;
        QList<int32_t> colours;
        QList<int> sides;
    };
    using S = TBandBorder;
    const Case cases[] = {
        {{a1, b, a2}, 3, {0, 0x2F2F2F, 0}, {S::AllSides, S::AllSides, S::AllSides}},
        {{a1, a2, b}, 2, {0, 0, 0x2F2F2F}, {S::Left | S::Top | S::Right, S::Left | S::Right | S::Bottom, S::AllSides}},
        {{a1, a2}, 1, {0, 0}, {S::Left | S::Top | S::Right, S::Left | S::Right | S::Bottom}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order.join(',').toStdString());
        Panels->CloseAll();
        for (const QString &path : c.order)
            new TIzmerPanel(path, List.get(), 0);
        Panels->UpdatePatientGroups();
        EXPECT_EQ(Panels->PatientCount, c.groups);
        EXPECT_EQ(BandColours(*Panels), c.colours);
        for (int i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(Panel(i)->Border->Sides, c.sides[i]) << i;
            EXPECT_EQ(Panel(i)->Color(), BgrColor(c.colours[i]));
            const QColor border = c.groups == 1 ? QColor(Qt::white)
                                                : BgrColor(c.colours[i] == 0x2F2F2F ? 0x0000FF : 0xFF0000);
            EXPECT_EQ(Panel(i)->Border->Colour, border) << i;
        }
        EXPECT_EQ(Panels->CurrentIndex, c.order.size() - 1);
        EXPECT_EQ(Host.SelectedCodeVisible, c.groups == 1);
        // With several patients the caption starts with the code.
        const QString code = LoadText(169) + ": A.1. ";
        EXPECT_EQ(Panel(0)->lDescription->text().startsWith(code), c.groups >= 2);
    }
    Panels->CloseAll();
    EXPECT_EQ(Panels->PatientCount, 0);
    EXPECT_EQ(Panels->CurrentIndex, -1);
}

TEST_F(PanelTest, NewMeasurementWithExtraViewsSharesTheResampledLayers)
{
    ProgramSettings->ConductivityScale = 0;
    ProgramSettings->ColorScale = false;
    Panels->ExtraViewOptions = {false, true, true, false}; // contrast and inversion
    const IZMER_DATA d = MakeRecord("C.3", 1700001234);
    Panels->AddNewMeasurement(d);
    ASSERT_EQ(Panels->PanelList.size(), 3);
    EXPECT_EQ(ResampleCalls, 7);
    EXPECT_EQ(Host.ConfirmCalls, 1);
    const QString path = Base.path() + "/1700001234.tdb";
    for (TIzmerPanel *p : Panels->PanelList) {
        EXPECT_TRUE(p->Unconfirmed);
        EXPECT_EQ(p->FilePath, path);
        EXPECT_TRUE(p->Expanded());
        EXPECT_EQ(std::memcmp(p->Data.Bytes(), d.Bytes(), sizeof d), 0);
        EXPECT_EQ(p->Images.ResampledLayers, Panel(0)->Images.ResampledLayers);
    }
    EXPECT_FALSE(QFile::exists(path)); // nothing is written before the patient is confirmed
    TIzmerPanel *primary = Panel(0), *contrast = Panel(1), *inverted = Panel(2);
    EXPECT_EQ(primary->DerivedView, 0);
    EXPECT_EQ(contrast->DerivedView, 1);
    EXPECT_DOUBLE_EQ(contrast->ContrastLeft, 0.3);
    EXPECT_DOUBLE_EQ(contrast->ContrastRight, 1.0);
    EXPECT_FALSE(contrast->InvertingScale);
    EXPECT_TRUE(inverted->InvertingScale);
    EXPECT_DOUBLE_EQ(inverted->ContrastLeft, 0.0);
    EXPECT_EQ(inverted->ColorCount, 0);
    EXPECT_FALSE(inverted->ColorScale);
    EXPECT_EQ(Panels->CurrentIndex, 2);
    // The derived pictures are those of their own display values.
    EXPECT_NE(contrast->imMeasuring[3]->Picture(), primary->imMeasuring[3]->Picture());
    EXPECT_NE(inverted->imMeasuring[3]->Picture(), primary->imMeasuring[3]->Picture());

    // A derived view's caption.
    const QString date = contrast->DateText;
    EXPECT_EQ(contrast->lDescription->text(), LoadText(170) + ": " + date + ". " + LoadText(143) + " " +
                                                  LoadText(144) + "0.30 " + LoadText(145) + "1.00. " + LoadText(2641));
    EXPECT_EQ(inverted->lDescription->text(), LoadText(170) + ": " + date + ". " + LoadText(143) + " " +
                                                  LoadText(144) + "0.00 " + LoadText(145) + "1.00. " +
                                                  LoadText(2641) + ". " + LoadText(25119));
    // The primary panel's caption: date and the comment on one line.
    EXPECT_EQ(primary->lDescription->text(),
              LoadText(170) + ": " + date + ". " + LoadText(503) + ": Left  standing");
    EXPECT_EQ(primary->Caption(), primary->lDescription->text());
}

// A new measurement's stamp may name a file already: one that was there when the panel opened (the panel
// shows the next free stamp at once), or one another workstation saved in the same second while the
// patient was confirmed (the save takes the next free stamp). The other file stays byte for byte, nothing
// asks, and record, name and caption carry the stamp the file got.
TEST_F(PanelTest, ANewMeasurementNeverTakesTheNameOfAnotherFile)
{
    struct Case {
        const char *name;
        bool before;         // the other file exists when the panel opens, else it appears before the save
        int taken;           // files of consecutive stamps from 1700005555 on
    };
    const Case cases[] = {{"there at opening", true, 1}, {"saved meanwhile", false, 1}, {"a run of them", false, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeList(1300);
        for (const QString &f : QDir(Base.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(Base.filePath(f));
        QList<QByteArray> others;
        const auto writeOthers = [&] {
            for (int i = 0; i < c.taken; ++i) {
                WriteFile(MakeRecord("D.4", 1700005555 + i, 0.2f));
                others << ReadAll(Base.filePath(MeasurementFileName(1700005555 + i)));
            }
        };
        if (c.before)
            writeOthers();
        Panels->AddNewMeasurement(MakeRecord("E.5", 1700005555));
        TIzmerPanel *p = Panel(0);
        if (!c.before)
            writeOthers();
        ScriptedMessages boxes;
        EXPECT_TRUE(p->SaveToFile(true));
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join('|').toStdString();
        EXPECT_FALSE(p->Unconfirmed);
        const uint32_t stamp = 1700005555 + c.taken;
        EXPECT_EQ(p->Data.Header.MeasurementStamp.Get(), stamp);
        EXPECT_EQ(p->FilePath, Base.filePath(MeasurementFileName(stamp)));
        EXPECT_EQ(p->DateText, MeasurementDateText(stamp));
        EXPECT_TRUE(p->Caption().contains(MeasurementDateText(stamp)));
        for (int i = 0; i < c.taken; ++i)
            EXPECT_EQ(ReadAll(Base.filePath(MeasurementFileName(1700005555 + i))), others[i]) << i;
        IZMER_DATA back;
        ReadMeasurementFile(p->FilePath, back, nullptr);
        EXPECT_EQ(std::memcmp(back.Bytes(), p->Data.Bytes(), sizeof back), 0);
        EXPECT_EQ(QDir(Base.path()).entryList(QDir::Files | QDir::Hidden).size(), c.taken + 1)
            << "no temporary file is left";
    }
}

TEST_F(PanelTest, ClosingAPrimaryPanelClosesItsViewsAndKeepsAValidCurrentPanel)
{
    const QString other = WriteFile(MakeRecord("E.5", 1700000000));
    new TIzmerPanel(other, List.get(), 0);
    Panels->ExtraViewOptions = {true, false, false, true};
    Panels->AddNewMeasurement(MakeRecord("E.5", 1700009999));
    ASSERT_EQ(Panels->PanelList.size(), 4);

    // A derived view closes alone.
    QPointer<TIzmerPanel> view = Panel(3);
    Panels->ClosePanel(view);
    EXPECT_TRUE(view.isNull());
    ASSERT_EQ(Panels->PanelList.size(), 3);
    EXPECT_EQ(Panels->CurrentIndex, 2);

    // The primary panel takes its remaining view with it.
    QPointer<TIzmerPanel> primary = Panel(1);
    Panels->PanelList.first()->PanelClick();
    Panels->ClosePanel(primary);
    ASSERT_EQ(Panels->PanelList.size(), 1);
    EXPECT_EQ(Panel(0)->FilePath, other);
    EXPECT_EQ(Panels->CurrentIndex, 0);

    // The close button only asks; the panel goes when the queue runs.
    QPointer<TIzmerPanel> last = Panel(0);
    last->albnClose->click();
    EXPECT_FALSE(last.isNull());
    QApplication::processEvents();
    EXPECT_TRUE(last.isNull());
    EXPECT_TRUE(Panels->PanelList.isEmpty());
    EXPECT_EQ(Panels->CurrentIndex, -1);
    EXPECT_EQ(Panels->PatientCount, 0);
}

TEST_F(PanelTest, ClosingOneMeasurementOfAnExaminationClosesAllOfIt)
{
    // The measurements of one examination share the stamp and so the path: two primary panels of one
    // file must not close each other in turn without end.
    const QString other = WriteFile(MakeRecord("M.12", 1700000000));
    new TIzmerPanel(other, List.get(), 0);
    Panels->ExtraViewOptions = {false, true, false, false};
    for (float level : {0.0f, 0.1f, 0.2f})
        Panels->AddNewMeasurement(MakeRecord("M.12", 1700007777, level));
    ASSERT_EQ(Panels->PanelList.size(), 7);
    Panels->ClosePanel(Panel(3));
    ASSERT_EQ(Panels->PanelList.size(), 1);
    EXPECT_EQ(Panel(0)->FilePath, other);
    EXPECT_EQ(Panels->CurrentIndex, 0);
}

TEST_F(PanelTest, LoopsOverThePanelsNeverLetTheQueueRun)
{
    const QString a = WriteFile(MakeRecord("F.6", 1700000000));
    const QString b = WriteFile(MakeRecord("F.6", 1700000100));
    new TIzmerPanel(a, List.get(), 0);
    new TIzmerPanel(b, List.get(), 0);
    Panels->UpdatePatientGroups();
    // Both close buttons are clicked; the closes wait in the queue while the loop over the panels runs.
    Panel(0)->albnClose->click();
    Panel(1)->albnClose->click();
    ProgramSettings->ContrastLeft = 0.25;
    Panels->ApplyDisplaySettings();
    Panels->RecomputeAll();
    ASSERT_EQ(Panels->PanelList.size(), 2);
    EXPECT_DOUBLE_EQ(Panel(0)->ContrastLeft, 0.25);
    EXPECT_DOUBLE_EQ(Panel(1)->ContrastLeft, 0.25);
    QApplication::processEvents();
    EXPECT_TRUE(Panels->PanelList.isEmpty());
    EXPECT_EQ(Panels->CurrentIndex, -1);

    // A panel closed before a new measurement builds its layers goes only after the work is done.
    new TIzmerPanel(a, List.get(), 0);
    Panel(0)->albnClose->click();
    Panels->AddNewMeasurement(MakeRecord("F.6", 1700000200));
    EXPECT_EQ(Panels->PanelList.size(), 2);
    QApplication::processEvents();
    ASSERT_EQ(Panels->PanelList.size(), 1);
    EXPECT_EQ(Panel(0)->FilePath, Base.path() + "/1700000200.tdb");
    EXPECT_EQ(Panels->CurrentIndex, 0);
}

TEST_F(PanelTest, APanelsOwnLayoutNeverRunsItsPendingClose)
{
    // The layout re-applies the main window's mode; a close of the very panel waiting in the queue
    // must not run under its ArrangeControls.
    QPointer<TIzmerPanel> p = new TIzmerPanel(WriteFile(MakeRecord("N.13", 1700000000)), List.get(), 0);
    p->albnClose->click();
    const int before = Host.ApplyModeCalls;
    p->ZoomButtonClick();
    ASSERT_FALSE(p.isNull());
    EXPECT_GT(Host.ApplyModeCalls, before);
    EXPECT_EQ(p->ImageSize, 288);
    QApplication::processEvents();
    EXPECT_TRUE(p.isNull());
    EXPECT_TRUE(Panels->PanelList.isEmpty());
}

TEST_F(PanelTest, PicksAreNumberedForTheReport)
{
    for (uint32_t s : {1700000000u, 1700000100u, 1700000200u, 1700000300u})
        new TIzmerPanel(WriteFile(MakeRecord("H.8", s)), List.get(), 0);
    bool okEnabled = false;
    Panels->EnablePromptOk = [&](bool on) { okEnabled = on; };
    Panel(1)->Picked = true;
    Panel(1)->ReportNumber = 7;
    Panel(3)->Picked = true;
    Panel(3)->ReportNumber = 3;
    Panel(0)->lIzmerenie->setText("old");
    Panels->NumberForReport();
    EXPECT_EQ(Panels->ReportOrder, (QList<int>{3, 1}));
    EXPECT_EQ(Panel(3)->ReportNumber, 1);
    EXPECT_EQ(Panel(1)->ReportNumber, 2);
    EXPECT_EQ(Panel(3)->lIzmerenie->text(), "Page 1 Fig. 1");
    EXPECT_EQ(Panel(1)->lIzmerenie->text(), "Page 1 Fig. 2");
    EXPECT_EQ(Panel(1)->FigureText, "Page 1 Fig. 2");
    EXPECT_EQ(Panel(0)->lIzmerenie->text(), QString());
    EXPECT_TRUE(okEnabled);

    Panel(0)->Picked = true;
    Panel(0)->ReportNumber = 3;
    Panels->NumberForReport();
    EXPECT_EQ(Panels->ReportOrder, (QList<int>{3, 1, 0}));
    EXPECT_EQ(Panel(0)->lIzmerenie->text(), "Page 2 Fig. 1");

    for (TIzmerPanel *p : Panels->PanelList)
        p->Picked = false;
    Panels->NumberForReport();
    EXPECT_TRUE(Panels->ReportOrder.isEmpty());
    EXPECT_FALSE(okEnabled);
}

TEST_F(PanelTest, ApplyDisplaySettingsRendersEveryPanelAnew)
{
    auto *p = new TIzmerPanel(WriteFile(MakeRecord("J.9", 1700000000)), List.get(), 0);
    const QImage before = p->imMeasuring[2]->Picture();
    ProgramSettings->ColorScale = false;
    ProgramSettings->ConductivityScale = 1;
    ProgramSettings->InvertingScale = true;
    p->PanelClick();
    Host.ScalePanel = nullptr;
    Panels->ApplyDisplaySettings();
    EXPECT_FALSE(p->ColorScale);
    EXPECT_EQ(p->ColorCount, 1);
    EXPECT_TRUE(p->InvertingScale);
    EXPECT_NE(p->imMeasuring[2]->Picture(), before);
    EXPECT_EQ(p->algbnColor->Tag, 0);
    // The scale window shows the current panel's values.
    EXPECT_EQ(Host.ScalePanel, p);
    // Without panels it only refreshes the scale window, from the settings.
    Panels->CloseAll();
    const int calls = Host.ScaleInfoCalls;
    Panels->ApplyDisplaySettings();
    EXPECT_EQ(Host.ScaleInfoCalls, calls + 1);
    EXPECT_EQ(Host.ScalePanel, nullptr);
    EXPECT_TRUE(Panels->PanelList.isEmpty());
}

TEST_F(PanelTest, HistogramPlaceholdersAreGreyWithAWhiteGrid)
{
    const QImage &big = Panels->HistogramPlaceholder;
    ASSERT_EQ(big.size(), QSize(288, 120));
    EXPECT_EQ(Panels->HistogramPlaceholderSmall.size(), QSize(144, 60));
    EXPECT_EQ(big.pixel(5, 5) & 0xFFFFFF, 0xA0A0A0u);
    EXPECT_EQ(big.pixel(0, 5) & 0xFFFFFF, 0xFFFFFFu);   // x = 0
    EXPECT_EQ(big.pixel(28, 5) & 0xFFFFFF, 0xFFFFFFu);  // x = 287 * 1 / 10
    EXPECT_EQ(big.pixel(287, 5) & 0xFFFFFF, 0xFFFFFFu); // x = 287
    EXPECT_EQ(big.pixel(5, 11) & 0xFFFFFF, 0xFFFFFFu);  // y = 119 * 1 / 10
    EXPECT_EQ(big.pixel(287, 119) & 0xFFFFFF, 0xA0A0A0u); // line ends excluded
}

TEST_F(PanelTest, ScreenshotOfTwoPatients)
{
    ProgramSettings->ShowIntegralImage = true;
    MakeList(1200);
    List->resize(1200, 760);
    for (auto [code, stamp, level] : {std::tuple{"K.10", 1700000000u, 0.0f}, std::tuple{"K.10", 1700086400u, 0.1f},
                                      std::tuple{"L.11", 1700172800u, -0.1f}})
        new TIzmerPanel(WriteFile(MakeRecord(code, stamp, level)), List.get(), 0);
    Panels->UpdatePatientGroups();
    Panel(2)->ZoomButtonClick();
    QApplication::processEvents();
    ASSERT_EQ(Panels->PatientCount, 2);
    const QImage shot = List->grab().toImage();
    // Into the build folder: ZIRA_BUILD_DIR, else the working folder ctest runs the tests in (build/tests).
    const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR", QDir::currentPath());
    EXPECT_TRUE(shot.save(dir + "/panel_bands.png"));
    // The grey band of the second patient and the black one of the first are both there.
    EXPECT_EQ(QColor(shot.pixel(List->width() / 2, Panel(0)->y() + 10)), BgrColor(0));
    EXPECT_EQ(QColor(shot.pixel(List->width() / 2 + 100, Panel(2)->y() + 12)), BgrColor(0x2F2F2F));
}
