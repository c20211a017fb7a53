#pragma once
// A band list with its set of panels over a temporary patients base, a stand-in main window and
// measurement files made on the spot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <array>
#include <functional>
#include <optional>
#include <memory>
#include <utility>
#include <vector>

#include "measurement/Upatientdata.h"
#include "measurement/bandlist.h"
#include "measurement/measurementfile.h"
#include "measurement/panelglyphs.h"
#include "measurement/patientpanels.h"
#include "settings/Ucommon.h"
#include "platform/vexo/vexo.h"

// The main window as the panels see it: column captions, the compound-histogram button, counters.
class FakeMainWindow : public TPanelsHost {
public:
    FakeMainWindow()
    {
        // Layer i takes text 125 + i, so layers 0 to 6 use 125 to 131, and 132 is the integral
        // caption's.
        for (int i = 0; i < 7; ++i) {
            Captions[i] = std::make_unique<QLabel>(LoadText(125 + i));
            Captions[i]->setGeometry(0, 4, 100, 16);
        }
        Integral = std::make_unique<QLabel>(LoadText(132));
    }
    // The host keeps ownership of the label. The index is unchecked and must be 0 to 6.
    QLabel *ColumnCaption(int layer) override { return Captions[layer].get(); }
    QLabel *IntegralCaption() override { return Integral.get(); }
    bool HistogrStatDown() const override { return StatDown; }
    void SetHistogrStatDown(bool down) override { StatDown = down; }
    void ApplyMode() override { ++ApplyModeCalls; }
    void ConfirmNewMeasurementPatient() override { ++ConfirmCalls; }
    QMenu *AttachmentMenu() override { return &Menu; }
    // A plain window stands in for the 3D view.
    QWidget *OpenView3D(TIzmerPanel *) override
    {
        auto *w = new QWidget;
        // The window has no parent, so it goes either by being closed, which deletes it, or
        // through ReleaseView3D; a pointer to a closed one must not be released again.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        ++View3DOpened;
        return w;
    }
    void ReleaseView3D(QWidget *view) override { delete view; }
    void ShowSelectedPatientCode(const QString &code, bool visible) override
    {
        SelectedCode = code;
        SelectedCodeVisible = visible;
    }
    void UpdateScaleInfo(TIzmerPanel *current) override
    {
        ++ScaleInfoCalls;
        ScalePanel = current;
    }

    bool SelectingMeasurement() const override { return Selecting; }
    bool WhatThisDown() const override { return WhatThis; }
    void CompareWithNorma(TIzmerPanel *, int firstColumn, int lastRow, int lastColumn, int firstRow) override
    {
        // Kept in parameter order, which does not pair rows with rows: {firstColumn, lastRow,
        // lastColumn, firstRow}.
        NormCalls.push_back({firstColumn, lastRow, lastColumn, firstRow});
    }
    void PanelDisplayChanged(TIzmerPanel *panel, unsigned fields) override
    {
        // Recorded before the hook runs, so the hook already finds its own call as the last entry.
        DisplayChanges.push_back({panel, fields});
        if (OnDisplayChanged)
            OnDisplayChanged(panel, fields);
    }
    void ShowLayerHistogram(TIzmerPanel *panel, int layer, std::optional<QPoint> topLeft) override
    {
        // The position is not recorded; only the hook receives it.
        HistogramRequests.push_back({panel, layer});
        if (OnShowLayerHistogram)
            OnShowLayerHistogram(panel, layer, topLeft);
    }
    QWidget *MainWindow() override { return Main; }
    bool SelectNormFilters(TIzmerPanel *) override
    {
        ++NormFormCalls;
        return NormFormAnswer;
    }
    void RecomputeLayerHistograms(TIzmerPanel *) override { ++RecomputeCalls; }

    // What the workstation does for these hooks, where a test installs it.
    std::function<void(TIzmerPanel *, unsigned)> OnDisplayChanged;
    std::function<void(TIzmerPanel *, int, std::optional<QPoint>)> OnShowLayerHistogram;
    std::vector<std::pair<TIzmerPanel *, int>> HistogramRequests;
    QWidget *Main = nullptr;
    bool Selecting = false;
    bool WhatThis = false;
    std::vector<std::array<int, 4>> NormCalls;
    // Nothing here clears these pointers when a panel is destroyed; after that an entry may be
    // counted or compared but not dereferenced.
    std::vector<std::pair<TIzmerPanel *, unsigned>> DisplayChanges;
    int NormFormCalls = 0;
    bool NormFormAnswer = false;
    int RecomputeCalls = 0;
    QMenu Menu;
    std::unique_ptr<QLabel> Captions[7];
    std::unique_ptr<QLabel> Integral;
    bool StatDown = false;
    int ApplyModeCalls = 0;
    int ConfirmCalls = 0;
    int View3DOpened = 0;
    QString SelectedCode;
    bool SelectedCodeVisible = false;
    int ScaleInfoCalls = 0;
    TIzmerPanel *ScalePanel = nullptr;
};

// Counts the library's resampling calls made by new panels.
inline int ResampleCalls = 0;
// Passes the library's result through unchanged, so counting does not alter the pictures. An
// opened band makes seven calls, one for each layer.
inline int CountingResample(float *dst, int dw, int dh, const float *src, int sw, int sh)
{
    ++ResampleCalls;
    return vexo_resample(dst, dw, dh, src, sw, sh);
}

// A record of patient `code` with a smooth conductivity pattern and a few electrodes without contact.
inline IZMER_DATA MakeRecord(const char *code, uint32_t stamp, float level = 0.0f)
{
    IZMER_DATA d;
    d.Clear();
    SetIzmerMagic(d.Header);
    SetFieldText(d.Header.PatientCode, QByteArray(code));
    // The line break reaches the captions as two spaces, one each for CR and LF: "Left  standing".
    SetFieldText(d.Header.Comment, QByteArray("Left\r\nstanding"));
    d.Header.MeasurementStamp = stamp;
    d.Header.DataPresent = 1;
    for (int l = 0; l < 7; ++l)
        for (int r = 0; r < 36; ++r)
            for (int c = 0; c < 36; ++c) {
                // A dome peaking at row 20, column 18. With level 0, layer 0 has 0.15 + 0.5 = 0.65
                // at the peak and about 0.09 at cell (0, 0); each further layer adds 0.1, so layer
                // 6 peaks at 1.25.
                const float dx = float(c - 18) / 18.0f, dy = float(r - 20) / 18.0f;
                d.LayerImages[l][r][c] = level + 0.15f + 0.1f * float(l) + 0.5f * (1.0f - (dx * dx + dy * dy) / 2.0f);
            }
    float preview[kLayerCells];
    // Integer division makes i / 36 the row, so the value changes only from row to row: 0.1 in row
    // 0, 0.5 in row 18. The level argument does not shift it.
    for (int i = 0; i < kLayerCells; ++i)
        preview[i] = 0.5f + 0.4f * float((i / 36) - 18) / 18.0f;
    d.SetPreview(preview);
    // Flag 0 goes to (row 9, column 4), (9, 13) and (3, 8); the other 321 electrodes get 1.
    for (int r = 0; r < 18; ++r)
        for (int c = 0; c < 18; ++c)
            d.ElectrodeFlags[r][c] = (r == 9 && (c == 4 || c == 13)) || (r == 3 && c == 8) ? 0 : 1;
    return d;
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Base.isValid());
        CProgramSettings &st = *ProgramSettings;
        // Filled by position, so the order must match the members of Snapshot; two swapped doubles
        // would still compile. A further setting needs a member there, a value here and a line in
        // TearDown.
        Saved = std::make_unique<Snapshot>(Snapshot{st.PatientsBase, st.ContrastLeft, st.ContrastRight, st.ScaleMin,
                                                    st.ScaleMax, st.ColorScale, st.ConductivityScale,
                                                    st.ShowIntegralImage, st.ScreeningMode, st.InvertingScale});
        st.PatientsBase = Base.path();
        st.ContrastLeft = 0.0;
        st.ContrastRight = 1.0;
        st.ScaleMin = 0.0;
        st.ScaleMax = 1.0;
        st.ColorScale = true;
        st.ConductivityScale = 2;
        st.ShowIntegralImage = false;
        st.ScreeningMode = false;
        st.InvertingScale = false;
        ResampleCalls = 0;
        // Installed before the list and its panels are made, so that none of their resampling goes
        // uncounted.
        PanelLayerResampler.Resample = &CountingResample;
        MakeList(1300);
    }
    void TearDown() override
    {
        // The panels were given raw pointers to the list and the host, so they must go while both
        // still exist.
        Panels.reset();
        List.reset();
        PanelLayerResampler = LibraryResampler();
        CProgramSettings &st = *ProgramSettings;
        st.PatientsBase = Saved->PatientsBase;
        st.ContrastLeft = Saved->ContrastLeft;
        st.ContrastRight = Saved->ContrastRight;
        st.ScaleMin = Saved->ScaleMin;
        st.ScaleMax = Saved->ScaleMax;
        st.ColorScale = Saved->ColorScale;
        st.ConductivityScale = Saved->ConductivityScale;
        st.ShowIntegralImage = Saved->ShowIntegralImage;
        st.ScreeningMode = Saved->ScreeningMode;
        st.InvertingScale = Saved->InvertingScale;
    }

    // A test may call this again for another width; the panels made so far are dropped first,
    // because they refer to the list being replaced.
    void MakeList(int width)
    {
        Panels.reset();
        List = std::make_unique<TBandList>();
        List->resize(width, 900);
        List->show();
        // Delivers the pending show and resize events, so the panels start on a list already laid
        // out at its width.
        QApplication::processEvents();
        Panels = std::make_unique<TPatientPanels>(List.get(), &Host);
    }

    // Writes a measurement file into the patients base and returns its path.
    QString WriteFile(const IZMER_DATA &d)
    {
        // The name depends on the stamp alone, so records meant to be separate files need
        // different stamps.
        const QString path = Base.filePath(MeasurementFileName(d.Header.MeasurementStamp));
        WriteMeasurementFile(path, d, nullptr, nullptr);
        return path;
    }

    TIzmerPanel *Panel(int i) const { return Panels->PanelList.at(i); }

    struct Snapshot {
        QString PatientsBase;
        double ContrastLeft, ContrastRight, ScaleMin, ScaleMax;
        bool ColorScale;
        int ConductivityScale;
        bool ShowIntegralImage, ScreeningMode, InvertingScale;
    };
    // Declared first and so destroyed last: the folder is removed only after the panels and the
    // list are gone.
    QTemporaryDir Base;
    std::unique_ptr<Snapshot> Saved;
    // Holds widgets, so a QApplication must exist before the fixture is constructed.
    FakeMainWindow Host;
    std::unique_ptr<TBandList> List;
    std::unique_ptr<TPatientPanels> Panels;
};
