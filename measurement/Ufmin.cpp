/*
 * Reads one panel's raw file, works out the heterogeneity map and shows it in a frameless window
 * that draws its own frame and close button. LoadIndexMap runs Compute under a guard; Compute
 * fills the grid, the stretched image and the three statistics labels and ends in PaintIndexMap.
 * MapPanel therefore has to be set before LoadIndexMap, and the code and date texts before
 * SetIndexMapTitle. A new band colour goes through PaintIndexMap alone, which works from the kept
 * image and flags without reading the file again.
 */
#include "measurement/Ufmin.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "measurement/Upatientdata.h"
#include "measurement/patientpanels.h"
#include "measurement/statisticsreadout.h"
#include "measurement/vexocall.h"
#include "settings/windowlisting.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "settings/helpcontexts.h"
#include "settings/windowstacking.h"

namespace {
// Ink and frame colour while another window is active; FrameColour starts with the same value.
constexpr QRgb kInactiveGrey = 0x808080;

// Works on a copy of the palette, so the other colour roles of the widget stay as they are.
void SetInk(QWidget *w, QRgb colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgb(colour));
    w->setPalette(p);
}

void FillBlack(QWidget *w)
{
    // A plain child widget such as plIN paints its Window colour only with this flag.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Qt::black);
    w->setPalette(p);
}
} // namespace

std::function<std::optional<int32_t>(int32_t, QWidget *)> TfmIN::ChooseColour =
    [](int32_t current, QWidget *parent) -> std::optional<int32_t> {
    const QColor c = QColorDialog::getColor(BgrColor(current), parent);
    // An invalid colour is how QColorDialog reports Cancel.
    if (!c.isValid())
        return std::nullopt;
    // Red goes into the lowest byte: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023,
    // which is 0x000080FF.
    return int32_t(c.red() | c.green() << 8 | c.blue() << 16);
};

std::function<void(float *, const float *, int, int)> TfmIN::Resample = &VexoResample288;

TIndexBandPanel::TIndexBandPanel(QWidget *parent, int tag) : QWidget(parent), Tag(tag)
{
    setAutoFillBackground(true);
}

// Colour keeps the number that PaintIndexMap and the settings read, the palette only shows it;
// both must change together.
void TIndexBandPanel::SetColour(int32_t bgr)
{
    Colour = bgr;
    QPalette p = palette();
    p.setColor(QPalette::Window, BgrColor(bgr));
    setPalette(p);
    update();
}

void TIndexBandPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    // An accepted double click does not travel on to plIN and the window.
    event->accept();
    emit doubleClicked(this);
}

// IndexImage gets its full 288 * 288 floats here because Resample writes through a bare pointer
// and cannot enlarge it.
TfmIN::TfmIN(QWidget *owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), IndexImage(288 * 288, 0.0f)
{
    KeepAboveMainWindow(this);
    setObjectName(QStringLiteral("fmIN"));
    setWindowTitle(WindowTitleOf(this));
    setProperty("HelpContext", HelpContexts::BandList); // the band list's page tells the window
    setAttribute(Qt::WA_DeleteOnClose); // released from the event queue after closing
    // 290 is the map's 288 pixels plus one pixel of frame on either side.
    setFixedSize(290, 398);
    FillBlack(this);

    lDescription = new QLabel(this);
    lDescription->setObjectName(QStringLiteral("lDescription"));
    lDescription->setGeometry(3, 1, 268, 16);
    albnClose = new TALButton(this);
    albnClose->setObjectName(QStringLiteral("albnClose"));
    albnClose->setText(QStringLiteral("x"));
    albnClose->setFocusPolicy(Qt::NoFocus);
    albnClose->setGeometry(272, 1, 17, 16);
    albnClose->setToolTip(LoadText(2631));
    albnClose->OnClick = [this] { albnCloseClick(); };
    imMeasuring = new TImageBox(this);
    imMeasuring->setObjectName(QStringLiteral("imMeasuring"));
    imMeasuring->setGeometry(1, 18, 288, 288);
    // Without tracking, moves arrive only while a button is held, and the cursor line would not
    // follow the free pointer.
    imMeasuring->setMouseTracking(true);
    imMeasuring->installEventFilter(this);
    plIN = new QWidget(this);
    plIN->setObjectName(QStringLiteral("plIN"));
    // The panel reaches past the window's lower edge (306 + 111 = 417 of 398), so 92 of its rows
    // show; shIN ends on the last of them (53 + 39 = 92).
    plIN->setGeometry(1, 306, 288, 111);
    FillBlack(plIN);
    static const char *const bandNames[kIndexBands] = {"pl0_25",    "pl25_50",   "pl50_75",   "pl75_100",
                                                       "pl100_125", "pl125_150", "pl150_175", "pl175_200"};
    // j is the panel's Tag, its place in Bands and its index in HeterogeneityColors. Eight panels
    // of 36 pixels span the map's 288; band 3 starts at 108 and stands for 0.75 to 1.00.
    for (int j = 0; j < kIndexBands; ++j) {
        auto *b = new TIndexBandPanel(plIN, j);
        b->setObjectName(QLatin1String(bandNames[j]));
        b->setGeometry(36 * j, 0, 36, 13);
        connect(b, &TIndexBandPanel::doubleClicked, this, Guarded([this](TIndexBandPanel *p) { pl0_25DblClick(p); }));
        Bands[size_t(j)] = b;
    }
    static const char *const ticks[9] = {"0", "0.25", "0.50", "0.75", "1.00", "1.25", "1.50", "1.75", "2"};
    static const char *const tickNames[9] = {"lIN000", "lIN025", "lIN050", "lIN075", "lIN100",
                                             "lIN125", "lIN150", "lIN175", "lIN200"};
    for (int i = 0; i < 9; ++i) {
        auto *l = new QLabel(QLatin1String(ticks[i]), plIN);
        l->setObjectName(QLatin1String(tickNames[i]));
        const int w = 30;
        // A tick is centred on the border between two bands: tick 4 gets left 36 * 4 - 15 = 129
        // and its centre at 144. The first and last would jut out by 15 pixels, so they are held
        // at the edges, 0 and 258.
        const int left = i == 0 ? 0 : i == 8 ? 288 - w : 36 * i - w / 2;
        l->setGeometry(left, 13, w, 14);
        l->setAlignment((i == 0 ? Qt::AlignLeft : i == 8 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignTop);
        TickLabels[size_t(i)] = l;
    }
    lCoordinateIN = new QLabel(plIN);
    lCoordinateIN->setObjectName(QStringLiteral("lCoordinateIN"));
    lCoordinateIN->setGeometry(7, 31, 278, 16);
    shIN = new TShape(plIN);
    shIN->setObjectName(QStringLiteral("shIN"));
    shIN->setGeometry(0, 53, 288, 39);
    shIN->BrushColor = look::Black;
    lAverageIN = new QLabel(plIN);
    lAverageIN->setObjectName(QStringLiteral("lAverageIN"));
    lAverageIN->setGeometry(7, 56, 150, 16);
    lMinIN = new QLabel(plIN);
    lMinIN->setObjectName(QStringLiteral("lMinIN"));
    lMinIN->setGeometry(7, 72, 150, 16);
    lMaxIN = new QLabel(plIN);
    lMaxIN->setObjectName(QStringLiteral("lMaxIN"));
    lMaxIN->setGeometry(167, 72, 115, 16);
    for (QLabel *l : {lAverageIN, lMinIN, lMaxIN})
        l->raise(); // over the frame

    // 1. Every label in the form font; the title in bold Arial.
    for (QLabel *l : findChildren<QLabel *>())
        SetFormFont(l);
    // Has to follow the loop, which also reaches lDescription and would replace this font.
    QFont title(QStringLiteral("Arial"));
    title.setPixelSize(12);
    title.setBold(true);
    lDescription->setFont(title);
    EnableBackgroundDrag(this, {imMeasuring, plIN});

    // 3. Listed with the set of panels.
    if (PatientPanels)
        PatientPanels->IndexMapWindows.append(this);
    // 4. The cursor line with zeros.
    lCoordinateIN->setText(FormatNumberedText(LoadText(3300), {0.0, 0.0, 0.0}));
    // 5. The band colours of the settings.
    for (int j = 0; j < kIndexBands; ++j)
        Bands[size_t(j)]->SetColour(ProgramSettings ? ProgramSettings->HeterogeneityColors[j] : 0);

    // Centred in the work area.
    if (const QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    // Starts in the inactive look; changeEvent switches to white once the window is activated.
    ApplyLook(false);
}

// Leaves the list of open windows and tells the panel that its map is gone. MapPanel is a
// QPointer, so it is null here if the panel was destroyed first.
TfmIN::~TfmIN()
{
    if (PatientPanels)
        PatientPanels->IndexMapWindows.removeAll(this);
    if (TIzmerPanel *panel = MapPanel) {
        MapPanel = nullptr;
        panel->IndexMapShown = false;
        panel->UpdateInfoTexts();
        panel->update();
    }
}

bool TfmIN::LoadIndexMap()
{
    const bool ok = RunGuarded([this] { Compute(); });
    // WA_DeleteOnClose only queues the deletion, so returning from here is still valid, but after
    // false the caller must not keep the pointer.
    if (!ok)
        close();
    return ok;
}

void TfmIN::Compute()
{
    // With no panel nothing is computed and nothing fails, so LoadIndexMap still returns true.
    if (!MapPanel)
        return;
    const QString path = MapPanel->FilePath;
    auto raw = std::make_unique<RawBlock>();
    // Success is judged by the block's content, before any member or label is changed.
    ReadRawBlock(path, *raw);
    if (!RawBlockUsable(*raw))
        RaiseOSErrorText(3301, path);
    // The indexes and all later repaints use this copy, so a change of the panel's flags cannot
    // mix with an image computed from the old ones.
    std::copy_n(MapPanel->Data.Flags(), ElectrodeFlags.size(), ElectrodeFlags.begin());
    const auto indexes = HeterogeneityIndexes(*raw, ElectrodeFlags.data());
    IndexGrid = IndexGridOf(indexes);
    const IndexStatistics stats = IndexStatisticsOf(indexes);
    lAverageIN->setText(MeanText(double(stats.Mean)));
    lMinIN->setText(MinText(double(stats.Min)));
    lMaxIN->setText(MaxText(double(stats.Max)));
    // Each electrode covers 288 / 18 = 16 pixels a side. IndexGrid is kept unstretched for the
    // cursor line.
    Resample(IndexImage.data(), IndexGrid.data(), 18, 18);
    PaintIndexMap();
}

// Takes the colours from the band panels, not from the settings, so the map matches the scale
// under it. Before Compute the image holds zeros.
void TfmIN::PaintIndexMap()
{
    std::array<int32_t, kIndexBands> colours{};
    for (int j = 0; j < kIndexBands; ++j)
        colours[size_t(j)] = Bands[size_t(j)]->Colour;
    imMeasuring->SetPicture(PaintIndexMapImage(IndexImage.data(), ElectrodeFlags.data(), colours));
}

void TfmIN::SetIndexMapTitle()
{
    lDescription->setText(IndexMapTitle(PatientPanels ? PatientPanels->PatientCount : 0, MapCodeText, MapDateText));
}

// Serves all eight bands; the argument says which one was clicked.
void TfmIN::pl0_25DblClick(TIndexBandPanel *panel)
{
    if (const std::optional<int32_t> chosen = ChooseColour(panel->Colour, this))
        panel->SetColour(*chosen);
    // Also after Cancel the eight colours are kept in the settings file.
    for (int j = 0; j < kIndexBands; ++j)
        ProgramSettings->HeterogeneityColors[j] = Bands[size_t(j)]->Colour;
    PaintIndexMap();
    ProgramSettings->SaveToIni();
}

void TfmIN::albnCloseClick() { close(); }

void TfmIN::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TfmIN::eventFilter(QObject *watched, QEvent *event)
{
    // While a button is held Qt sends moves from outside the box as well; the range check keeps
    // those away from the grid, and the line then holds its last text.
    if (watched == imMeasuring && event->type() == QEvent::MouseMove) {
        const QPoint p = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (p.x() >= 0 && p.y() >= 0 && p.x() < 288 && p.y() < 288)
            lCoordinateIN->setText(IndexCursorText(p.x(), p.y(), IndexGrid));
    }
    return QWidget::eventFilter(watched, event);
}

void TfmIN::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        ApplyLook(isActiveWindow());
    QWidget::changeEvent(event);
}

// Sets one colour for all texts, the lower box and the window frame; the last update() is what
// redraws the frame in paintEvent.
void TfmIN::ApplyLook(bool active)
{
    const QRgb colour = active ? look::White : kInactiveGrey;
    FrameColour = colour;
    SetInk(lDescription, colour);
    for (QLabel *l : TickLabels)
        SetInk(l, colour);
    for (QLabel *l : {lCoordinateIN, lAverageIN, lMinIN, lMaxIN})
        SetInk(l, colour);
    shIN->PenColor = colour;
    shIN->update();
    update();
}

void TfmIN::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QColor::fromRgb(FrameColour));
    // A one-pixel pen draws the right and lower lines at left + width and top + height, so the
    // full rect would put them just outside the window.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
