// Opening many patients' bands at once: the same bands, order, groups and captions as opening them patient
// after patient; the regrouping and the main window's mode once, not once per band; the progress of long
// work shown without letting the event queue run.
#include "panel_fixture.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include "tests/common/scriptedmessages.h"

namespace {

// Everything a band shows of its place among the others.
struct BandLook {
    QString FilePath;
    int32_t BandColor;
    int Sides;
    QColor BorderColour;
    QString Caption, Description;
    bool Current;
    QRect Place;
    QColor Colour, FontColour;
    bool operator==(const BandLook &) const = default;
};

struct SetLook {
    QList<BandLook> Bands;
    int CurrentIndex, PatientCount;
    QString SelectedCode;
    bool SelectedCodeVisible;
    int ContainerHeight;
    bool operator==(const SetLook &) const = default;
};

std::ostream &operator<<(std::ostream &out, const SetLook &s)
{
    out << "current " << s.CurrentIndex << ", groups " << s.PatientCount << ", code " << s.SelectedCode.toStdString()
        << (s.SelectedCodeVisible ? " shown" : " hidden") << ", height " << s.ContainerHeight << "\n";
    for (const BandLook &b : s.Bands)
        out << "  " << QFileInfo(b.FilePath).fileName().toStdString() << " colour " << b.BandColor << " sides "
            << b.Sides << " border " << b.BorderColour.name().toStdString() << (b.Current ? " current" : "") << " at "
            << b.Place.y() << "+" << b.Place.height() << " w" << b.Place.width() << " '" << b.Caption.toStdString()
            << "'\n";
    return out;
}

} // namespace

class PanelOpeningTest : public PanelTest {
protected:
    SetLook Look() const
    {
        SetLook s{{}, Panels->CurrentIndex, Panels->PatientCount, Host.SelectedCode, Host.SelectedCodeVisible,
                  List->Container()->height()};
        for (TIzmerPanel *p : Panels->PanelList)
            s.Bands.append({p->FilePath, p->BandColor, p->Border->Sides, p->Border->Colour, p->Caption(),
                            p->lDescription->text(), p->IsCurrent, p->geometry(), p->Color(), p->FontColor()});
        return s;
    }

    // Four patients, their files interleaved: P.1 three files, Q.2 two, R.3 one, S.4 two.
    void WriteBase()
    {
        const char *codes[] = {"P.1", "Q.2", "P.1", "R.3", "S.4", "Q.2", "P.1", "S.4"};
        uint32_t stamp = 1700000000;
        for (const char *code : codes)
            WriteFile(MakeRecord(code, stamp += 3600));
        Patients.ScanFolder(Base.path());
        ASSERT_EQ(Patients.Count(), 4);
    }
    int Index(const char *code) const { return Patients.IndexOf(QString::fromLatin1(code)); }

    TPatientsList Patients;
};

TEST_F(PanelOpeningTest, ManyPatientsAtOnceGiveTheBandsOfOpeningThemOneByOne)
{
    WriteBase();
    struct Case {
        QStringList openBefore;
        QStringList chosen;
        int bands;
    };
    const Case cases[] = {
        {{}, {"P.1", "Q.2", "R.3", "S.4"}, 8},
        {{"Q.2"}, {"P.1", "Q.2", "S.4"}, 7}, // a patient whose bands are open already keeps them
        {{"R.3", "S.4"}, {"R.3"}, 3},
        {{}, {"S.4", "P.1", "S.4"}, 5},      // chosen twice: opened once
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.openBefore.join(',') + " then " + c.chosen.join(',')).toStdString());
        // Patient after patient, each regrouping clicking every band in band order (as it does while a
        // select prompt is up, and always did).
        Panels->CloseAll();
        Host.Selecting = true;
        for (const QString &code : c.openBefore)
            Panels->OpenPatient(Patients, Patients.IndexOf(code));
        for (const QString &code : c.chosen)
            Panels->OpenPatient(Patients, Patients.IndexOf(code));
        Host.Selecting = false;
        const SetLook oneByOne = Look();
        ASSERT_EQ(oneByOne.Bands.size(), c.bands);

        Panels->CloseAll();
        for (const QString &code : c.openBefore)
            Panels->OpenPatient(Patients, Patients.IndexOf(code));
        QList<int> indexes;
        for (const QString &code : c.chosen)
            indexes << Patients.IndexOf(code);
        Panels->OpenPatients(Patients, indexes);
        EXPECT_EQ(Look(), oneByOne);
    }
}

TEST_F(PanelOpeningTest, FourPatientsOpenInGroupsWithTheirCodesInTheCaptions)
{
    WriteBase();
    Panels->OpenPatients(Patients, {Index("P.1"), Index("Q.2"), Index("R.3"), Index("S.4")});
    const SetLook look = Look();
    ASSERT_EQ(look.Bands.size(), 8);
    using S = TBandBorder;
    const struct {
        const char *code;
        int32_t colour;
        int sides;
    } expected[] = {
        {"P.1", 0, S::Left | S::Top | S::Right}, {"P.1", 0, S::Left | S::Right}, {"P.1", 0, S::Left | S::Right | S::Bottom},
        {"Q.2", 0x2F2F2F, S::Left | S::Top | S::Right}, {"Q.2", 0x2F2F2F, S::Left | S::Right | S::Bottom},
        {"R.3", 0, S::AllSides},
        {"S.4", 0x2F2F2F, S::Left | S::Top | S::Right}, {"S.4", 0x2F2F2F, S::Left | S::Right | S::Bottom},
    };
    int y = 0;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const BandLook &b = look.Bands[i];
        EXPECT_EQ(Panel(i)->PatientCode(), QLatin1String(expected[i].code));
        EXPECT_EQ(b.FilePath, Patients.Files(Index(expected[i].code))[i - (i < 3 ? 0 : i < 5 ? 3 : i < 6 ? 5 : 6)]);
        EXPECT_EQ(b.BandColor, expected[i].colour);
        EXPECT_EQ(b.Sides, expected[i].sides);
        EXPECT_EQ(b.BorderColour, BgrColor(expected[i].colour ? 0x0000FF : 0xFF0000));
        EXPECT_EQ(b.Caption, MeasurementCaption(QLatin1String(expected[i].code), 4, Panel(i)->DateText,
                                                QStringLiteral("Left  standing")));
        EXPECT_TRUE(b.Caption.startsWith(QStringLiteral("Code: ") + QLatin1String(expected[i].code)));
        EXPECT_EQ(b.Description, b.Caption);
        EXPECT_EQ(b.Current, i == 7);
        EXPECT_EQ(b.Colour, BgrColor(expected[i].colour));
        EXPECT_EQ(b.FontColour, i == 7 ? QColor(Qt::white) : QColor(Qt::gray));
        // Stacked in band order, each as tall as it is expanded, as wide as the list.
        EXPECT_TRUE(Panel(i)->Expanded());
        EXPECT_EQ(b.Place, QRect(0, y, List->BandWidth(), Panel(i)->ExpandedHeight()));
        y += Panel(i)->ExpandedHeight();
    }
    EXPECT_EQ(look.ContainerHeight, y);
    EXPECT_EQ(look.CurrentIndex, 7);
    EXPECT_EQ(look.PatientCount, 4);
    EXPECT_FALSE(look.SelectedCodeVisible);
}

TEST_F(PanelOpeningTest, TheOpenBandsAreRegroupedOnceWhateverTheNumberOfNewBands)
{
    WriteBase();
    // What is done for the bands already open: the main window's mode, the current band (the scale window
    // follows it); the same for two new bands as for eight.
    struct Case {
        QStringList chosen;
        int bands;
    };
    const Case cases[] = {{{"Q.2"}, 2}, {{"P.1", "Q.2", "R.3", "S.4"}, 8}};
    QList<std::pair<int, int>> counts;
    for (const Case &c : cases) {
        Panels->CloseAll();
        QList<int> indexes;
        for (const QString &code : c.chosen)
            indexes << Patients.IndexOf(code);
        const int modes = Host.ApplyModeCalls, scales = Host.ScaleInfoCalls;
        Panels->OpenPatients(Patients, indexes);
        ASSERT_EQ(Panels->PanelList.size(), c.bands);
        counts << std::pair{Host.ApplyModeCalls - modes, Host.ScaleInfoCalls - scales};
    }
    EXPECT_EQ(counts[0], (std::pair{1, 1}));
    EXPECT_EQ(counts[1], (std::pair{1, 1}));
}

namespace {
// A resampling slow enough that four bands take more than a second; it looks at the progress each time.
struct SlowOpening {
    static inline TBandList *List = nullptr;
    static inline QList<int> Values;  // the progress shown at each resampling (-1: none shown)
    static inline QList<int> Cursors; // the override cursor then
    static inline int Paints = 0;

    class PaintCounter : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++Paints;
            return false;
        }
    };

    static int Resample(float *dst, int dw, int dh, const float *src, int sw, int sh)
    {
        QThread::msleep(60);
        auto *bar = List->findChild<QProgressBar *>(QStringLiteral("OpeningProgress"));
        if (bar && !bar->findChild<PaintCounter *>())
            bar->installEventFilter(new PaintCounter(bar));
        Values << (bar && bar->isVisible() ? bar->value() : -1);
        Cursors << (QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1);
        return CountingResample(dst, dw, dh, src, sw, sh);
    }
};
} // namespace

TEST_F(PanelOpeningTest, LongOpeningShowsItsProgressUnderTheWaitCursorWithoutRunningTheQueue)
{
    WriteBase();
    PanelLayerResampler.Resample = &SlowOpening::Resample;
    SlowOpening::List = List.get();
    struct Case {
        QStringList chosen;
        bool progress;
    };
    const Case cases[] = {{{"R.3"}, false}, {{"Q.2", "S.4"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen.join(',').toStdString());
        Panels->CloseAll();
        SlowOpening::Values.clear();
        SlowOpening::Cursors.clear();
        SlowOpening::Paints = 0;
        QList<int> indexes;
        for (const QString &code : c.chosen)
            indexes << Patients.IndexOf(code);
        bool queueRan = false;
        QTimer::singleShot(0, List.get(), [&queueRan] { queueRan = true; });
        Panels->OpenPatients(Patients, indexes);
        EXPECT_FALSE(queueRan);
        const int bands = int(Panels->PanelList.size());
        ASSERT_EQ(SlowOpening::Values.size(), 7 * bands);
        EXPECT_EQ(SlowOpening::Cursors, QList<int>(7 * bands, int(Qt::WaitCursor)));
        // The first band is never under a progress; once the work shows to take more than a second, every
        // later band's layers are made under the count of the bands done before it.
        QList<int> expected(7 * bands, -1);
        if (c.progress)
            for (int band = 1; band < bands; ++band)
                for (int layer = 0; layer < 7; ++layer)
                    expected[7 * band + layer] = band;
        EXPECT_EQ(SlowOpening::Values, expected);
        EXPECT_EQ(SlowOpening::Paints > 0, c.progress);
        EXPECT_EQ(List->findChild<QProgressBar *>(QStringLiteral("OpeningProgress")), nullptr);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        QApplication::processEvents();
        EXPECT_TRUE(queueRan);
    }
}

TEST_F(PanelOpeningTest, OpenedBandsKeepThePicturesOfTheSizeTheyShowAndDrawTheLargeOnesWhenAsked)
{
    WriteBase();
    Panels->OpenPatients(Patients, {Index("Q.2")});
    ASSERT_EQ(Panels->PanelList.size(), 2);
    // The same file in a band that keeps every picture.
    auto *full = new TIzmerPanel(Panel(0)->FilePath, List.get(), 0);
    TIzmerPanel *opened = Panel(0);
    auto expectSamePictures = [&](const char *when) {
        SCOPED_TRACE(when);
        for (int layer = 0; layer < 7; ++layer) {
            EXPECT_FALSE(full->Images.LayerBitmaps288[size_t(layer)].isNull());
            EXPECT_EQ(opened->Images.LayerBitmaps144[size_t(layer)], full->Images.LayerBitmaps144[size_t(layer)]);
            EXPECT_EQ(opened->imMeasuring[size_t(layer)]->Picture(), full->imMeasuring[size_t(layer)]->Picture());
            EXPECT_EQ(opened->LargeLayerPicture(layer), full->Images.LayerBitmaps288[size_t(layer)]);
            EXPECT_EQ(full->LargeLayerPicture(layer), full->Images.LayerBitmaps288[size_t(layer)]);
        }
    };
    for (const QImage &large : opened->Images.LayerBitmaps288)
        EXPECT_TRUE(large.isNull());
    expectSamePictures("opened");

    // Another look: both draw again; the opened band still keeps only its small pictures.
    ProgramSettings->ContrastLeft = 0.2;
    ProgramSettings->ContrastRight = 0.7;
    ProgramSettings->ColorScale = false;
    Panels->ApplyDisplaySettings();
    EXPECT_TRUE(opened->Images.LayerBitmaps288[3].isNull());
    expectSamePictures("new contrast");

    // Shown at 288 pixels, the band keeps its large pictures from then on.
    opened->ZoomButtonClick();
    full->ZoomButtonClick();
    for (int layer = 0; layer < 7; ++layer) {
        EXPECT_FALSE(opened->Images.LayerBitmaps288[size_t(layer)].isNull());
        EXPECT_EQ(opened->imMeasuring[size_t(layer)]->Picture(), opened->Images.LayerBitmaps288[size_t(layer)]);
    }
    expectSamePictures("zoomed");
}
