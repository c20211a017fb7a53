/*
 * Builds an examination protocol as a scrollable page of named fields, scores it, keeps it in an
 * XML file and prints it. The page comes from one table: BuildPage turns its rows into labels and
 * edits kept in a map by name, and the loading, scoring, colouring and saving code reaches them
 * through that map. A menu choice writes its field or sets a manual override, then the focus rows
 * are switched and the scale is computed again from the texts on the page. The widgets themselves
 * hold the field values; beside them the form keeps the logo, the encoding, the manual choices and
 * the state of the file last read or written. Saving follows a changed patient code first, then
 * writes with a check against that file state. Printing renders the live widgets into an image, so
 * the screen colours are swapped out and put back around it.
 */
#include "reports/Ufmreport.h"

#include "measurement/codefilename.h"
#include "measurement/measurementfile.h"
#include "platform/jpegimage.h"
#include "platform/logopicture.h"
#include "platform/regularfile.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/wholetext.h"
#include "settings/Ufmerrormessage.h"
#include "settings/commondialogs.h"
#include "settings/printchoices.h"
#include "settings/guard.h"
#include "settings/printoutput.h"
#include "settings/oserror.h"
#include "settings/texthelpers.h"
#include "settings/helpcontexts.h"

#include <cmath>
#include <algorithm>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMouseEvent>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

TfmReport *fmReport = nullptr;

namespace {
// The panel's fixed size in pixels, large enough for the table: the widest fields end at 342 + 625
// = 967 and the bottom label at 1304 + 56 = 1360. The width plus the 15 pixel scroll bar makes
// 992, which fits the 993 pixel scroll area without horizontal scrolling.
constexpr int kPageWidth = 977, kPageHeight = 1371;
// This and the menu colour are screen colours: ApplyColors replaces both with white for printing.
// The header grey is set once in BuildPage and stays on paper.
constexpr QRgb kTypedColour = qRgb(250, 250, 250);
constexpr QRgb kMenuColour = qRgb(208, 208, 208);
constexpr QRgb kHeaderColour = qRgb(160, 160, 164);

// Kinds of the page's controls: C caption, H grey header, V value the program fills (white), M choice field
// (menu colour), T conclusion or category (typed colour), U Unicode edit (typed colour), P the skin-affection
// edit with its menu (menu colour), W the weight edit, L a label without border (title, footer).
struct TPageItem {
    // The key of the control in FControls and its object name. It has to be unique, as a second
    // row with the same name would take the first one's place in the map.
    const char *Name;
    // Also picks the widget class in BuildPage: U, P and W become a TProtocolEdit, the other kinds
    // a TProtocolText.
    char Kind;
    // Pixels within the page panel. Rows 22 high start 23 apart, for example 286, 309 and 332, so
    // one pixel of the white page separates their boxes; columns do the same, as 24 + 64 = 88 is
    // followed by a field at 89.
    int X, Y, W, H;
    int TextId; // caption text (0: none, or set apart)
    bool Colon; // the caption text followed by ":"
    bool Centred;
};

// The page from top to bottom.
const TPageItem PageItems[] = {
    {"stLPUN", 'V', 232, 90, 732, 28, 0, false, true},
    {"stLPUO", 'V', 232, 119, 732, 24, 0, false, true},
    {"stLPUA", 'V', 232, 144, 732, 24, 0, false, true},
    {"lTITLE", 'L', 24, 233, 940, 51, 4000, false, true},
    {"stLFIO", 'C', 24, 286, 64, 22, 168, true, false},
    {"edFIO", 'U', 89, 286, 875, 22, 0, false, false},
    {"stAddress", 'C', 24, 309, 64, 22, 1206, true, false},
    {"edADDR", 'U', 89, 309, 431, 22, 0, false, false},
    {"stPolis", 'C', 521, 309, 184, 22, 4064, false, false},
    {"edPOL", 'U', 706, 309, 258, 22, 0, false, false},
    {"stLCode", 'C', 24, 332, 64, 22, 169, true, false},
    {"stCODE", 'V', 89, 332, 48, 22, 0, false, false},
    {"stLAge", 'C', 138, 332, 68, 22, 1102, true, false},
    {"stAGE", 'V', 207, 332, 30, 22, 0, false, true},
    {"stLet", 'C', 238, 332, 39, 22, 2002, false, false},
    {"stWes", 'C', 278, 332, 58, 22, 4001, true, false},
    {"edWES", 'W', 337, 332, 30, 22, 0, false, false},
    {"stKG", 'C', 368, 332, 29, 22, 4002, false, false},
    {"stLCICL", 'C', 398, 332, 172, 22, 4003, false, false},
    {"stCICL", 'M', 571, 332, 145, 22, 0, false, false},
    {"stGormony", 'C', 717, 332, 78, 22, 4004, false, false},
    {"edGORM", 'U', 796, 332, 168, 22, 0, false, false},
    {"stPorazhKozhi", 'C', 24, 355, 133, 22, 4005, false, false},
    {"edPORAZH", 'P', 158, 355, 806, 22, 0, false, false},
    {"stVHI", 'H', 24, 381, 579, 22, 4006, false, false},
    {"stVHI_L", 'H', 604, 381, 180, 22, 205, false, true},
    {"stVHI_R", 'H', 785, 381, 180, 22, 206, false, true},
    {"stOIE", 'C', 24, 404, 579, 22, 4007, false, false},
    {"stOIE_L", 'M', 604, 404, 180, 22, 0, false, false},
    {"stOIE_R", 'M', 785, 404, 180, 22, 0, false, false},
    {"stSHZH", 'C', 24, 427, 579, 22, 4008, false, false},
    {"stSMZH_L", 'M', 604, 427, 180, 22, 0, false, false},
    {"stSMZH_R", 'M', 785, 427, 180, 22, 0, false, false},
    {"stZMS", 'C', 24, 450, 579, 22, 4009, false, false},
    {"stZMS_L", 'M', 604, 450, 180, 22, 0, false, false},
    {"stZMS_R", 'M', 785, 450, 180, 22, 0, false, false},
    {"stKMZH", 'C', 24, 473, 579, 22, 4010, false, false},
    {"stKMZH_L", 'M', 604, 473, 180, 22, 0, false, false},
    {"stKMZH_R", 'M', 785, 473, 180, 22, 0, false, false},
    {"stHOIE", 'H', 24, 496, 941, 22, 4011, false, false},
    {"stS", 'C', 24, 519, 579, 22, 207, false, false},
    {"edS_L", 'U', 604, 519, 180, 22, 0, false, false},
    {"edS_R", 'U', 785, 519, 180, 22, 0, false, false},
    {"stK", 'C', 24, 542, 579, 22, 0, false, false},
    {"stK_L", 'M', 604, 542, 180, 22, 0, false, false},
    {"stK_R", 'M', 785, 542, 180, 22, 0, false, false},
    {"stR", 'C', 24, 565, 579, 22, 1826, false, false},
    {"edR_L", 'U', 604, 565, 146, 22, 0, false, false},
    {"stRL_mm", 'C', 751, 565, 33, 22, 0, false, true},
    {"edR_R", 'U', 785, 565, 146, 22, 0, false, false},
    {"stRR_mm", 'C', 932, 565, 33, 22, 0, false, true},
    {"stF", 'C', 24, 588, 579, 22, 4012, false, false},
    {"stF_L", 'M', 604, 588, 180, 22, 0, false, false},
    {"stF_R", 'M', 785, 588, 180, 22, 0, false, false},
    {"stKWO", 'C', 24, 611, 579, 22, 4013, false, false},
    {"stKWO_L", 'M', 604, 611, 180, 22, 0, false, false},
    {"stKWO_R", 'M', 785, 611, 180, 22, 0, false, false},
    {"stVES", 'C', 24, 634, 579, 22, 4014, false, false},
    {"stVES_L", 'M', 604, 634, 180, 22, 0, false, false},
    {"stVES_R", 'M', 785, 634, 180, 22, 0, false, false},
    {"stOTIPK", 'C', 24, 657, 579, 22, 4015, false, false},
    {"stOTIPK_L", 'M', 604, 657, 180, 22, 0, false, false},
    {"stOTIPK_R", 'M', 785, 657, 180, 22, 0, false, false},
    {"stKH", 'H', 24, 680, 448, 22, 4016, false, false},
    {"stREFZH", 'H', 473, 680, 130, 22, 4022, false, true},
    {"stKH_L", 'H', 604, 680, 180, 22, 205, false, true},
    {"stKH_R", 'H', 785, 680, 180, 22, 206, false, true},
    {"stSE", 'C', 24, 703, 317, 68, 4017, false, false},
    {"stSE_1PH", 'C', 342, 703, 130, 22, 217, false, false},
    {"stSE_2PH", 'C', 342, 726, 130, 22, 218, false, false},
    {"stSE_PH", 'C', 342, 749, 130, 22, 0, false, false},
    {"stSE1_L", 'V', 604, 703, 180, 22, 0, false, true},
    {"stSE1_R", 'V', 785, 703, 180, 22, 0, false, true},
    {"stSE2_L", 'V', 604, 726, 180, 22, 0, false, true},
    {"stSE2_R", 'V', 785, 726, 180, 22, 0, false, true},
    {"stSE_L", 'V', 604, 749, 180, 22, 0, false, true},
    {"stSE_R", 'V', 785, 749, 180, 22, 0, false, true},
    {"stLSRE", 'C', 24, 772, 317, 68, 4018, false, false},
    {"stSRE_1PH", 'C', 342, 772, 130, 22, 217, false, false},
    {"stSRE_2PH", 'C', 342, 795, 130, 22, 218, false, false},
    {"stSRE_PH", 'C', 342, 818, 130, 22, 0, false, false},
    {"stSRE_RZH_1PH", 'V', 473, 772, 130, 22, 0, false, true},
    {"stSRE_RZH_2PH", 'V', 473, 795, 130, 22, 0, false, true},
    {"stSRE_RZH_PH", 'V', 473, 818, 130, 22, 0, false, true},
    {"stSRE1", 'V', 604, 772, 361, 22, 0, false, true},
    {"stSRE2", 'V', 604, 795, 361, 22, 0, false, true},
    {"stSRE0", 'V', 604, 818, 361, 22, 0, false, true},
    {"stLRG", 'C', 24, 841, 317, 68, 4019, false, false},
    {"stRG_1PH", 'C', 342, 841, 130, 22, 217, false, false},
    {"stRG_2PH", 'C', 342, 864, 130, 22, 218, false, false},
    {"stRG_PH", 'C', 342, 887, 130, 22, 0, false, false},
    {"stRG_RZH_1PH", 'V', 473, 841, 130, 22, 0, false, true},
    {"stRG_RZH_2PH", 'V', 473, 864, 130, 22, 0, false, true},
    {"stRG_RZH_PH", 'V', 473, 887, 130, 22, 0, false, true},
    {"stRG1", 'V', 604, 841, 361, 22, 0, false, true},
    {"stRG2", 'V', 604, 864, 361, 22, 0, false, true},
    {"stRG0", 'V', 604, 887, 361, 22, 0, false, true},
    {"stFE", 'C', 24, 910, 317, 22, 4020, false, false},
    {"stFE_RZ", 'V', 473, 910, 130, 22, 0, false, true},
    {"stFE_L", 'V', 604, 910, 180, 22, 0, false, true},
    {"stFE_R", 'V', 785, 910, 180, 22, 0, false, true},
    {"stVE", 'C', 24, 933, 317, 22, 4021, false, false},
    {"stRAST", 'V', 473, 933, 130, 22, 0, false, true},
    {"stVE_L", 'V', 604, 933, 180, 22, 0, false, true},
    {"stVE_R", 'V', 785, 933, 180, 22, 0, false, true},
    {"stLZAKL", 'C', 24, 961, 317, 22, 2013, true, false},
    {"stZAKL", 'M', 342, 961, 624, 22, 0, false, false},
    {"stLZH", 'C', 24, 984, 317, 22, 1800, true, false},
    {"stTIP_L", 'M', 342, 984, 624, 22, 0, false, false},
    {"stLZH_VE", 'C', 24, 1007, 317, 22, 4021, true, false},
    {"stVE_GRANITSI_L", 'M', 342, 1007, 130, 22, 0, false, false},
    {"stVE_ZAKL_L", 'T', 473, 1007, 493, 22, 0, false, false},
    {"edZAKL_L", 'U', 342, 1030, 624, 22, 0, false, false},
    {"stRZH", 'C', 24, 1053, 317, 22, 1801, true, false},
    {"stTIP_R", 'M', 342, 1053, 624, 22, 0, false, false},
    {"stRZH_VE", 'C', 24, 1076, 317, 22, 4021, true, false},
    {"stVE_GRANITSI_R", 'M', 342, 1076, 130, 22, 0, false, false},
    {"stVE_ZAKL_R", 'T', 473, 1076, 493, 22, 0, false, false},
    {"edZAKL_R", 'U', 342, 1099, 624, 22, 0, false, false},
    {"stBI_EIM", 'C', 24, 1127, 56, 22, 0, false, false},
    {"stBAL", 'M', 81, 1127, 64, 22, 0, false, false},
    {"stBIEIM_KATEG", 'T', 146, 1127, 195, 22, 0, false, false},
    {"stBIEIM_DIAGNOZ_S", 'M', 342, 1127, 625, 22, 0, false, false},
    {"edBIEIM_DIAGNOZ_T", 'U', 342, 1150, 625, 22, 0, false, false},
    {"stLRECOM", 'C', 24, 1173, 317, 22, 2014, true, false},
    {"stRECOM_S", 'M', 342, 1173, 625, 22, 0, false, false},
    {"edRECOM_T", 'U', 342, 1196, 625, 22, 0, false, false},
    {"stLDATE", 'C', 24, 1242, 171, 22, 3502, true, false},
    {"stDATE", 'V', 196, 1242, 146, 22, 0, false, false},
    {"stLDOCTOR", 'C', 502, 1242, 171, 22, 3505, true, false},
    {"stDOCTOR", 'V', 674, 1242, 293, 22, 0, false, false},
    {"lBottom", 'L', 72, 1304, 832, 56, 25038, false, false}, // three lines: the whole disclaimer
};

// The menus: Tag and the field that carries the menu.
const std::pair<int, const char *> MenuFields[] = {
    {1, "stCICL"},   {2, "edPORAZH"}, {3, "stOIE_L"},  {4, "stOIE_R"},   {5, "stSMZH_L"},  {6, "stSMZH_R"},
    {7, "stZMS_L"},  {8, "stZMS_R"},  {9, "stKMZH_L"}, {10, "stKMZH_R"}, {11, "stK_L"},    {12, "stK_R"},
    {13, "stF_L"},   {14, "stF_R"},   {15, "stKWO_L"}, {16, "stKWO_R"},  {17, "stVES_L"},  {18, "stVES_R"},
    {19, "stOTIPK_L"}, {20, "stOTIPK_R"}, {21, "stZAKL"}, {22, "stTIP_L"}, {23, "stTIP_R"},
    {24, "stVE_GRANITSI_L"}, {25, "stVE_GRANITSI_R"}, {28, "stBAL"}, {29, "stBIEIM_DIAGNOZ_S"}, {30, "stRECOM_S"},
};

// The five fixed references with the decimal separator in place of their points.
QString Reference(const char *text)
{
    // With a comma as separator, "(-0.7-0.7)" becomes "(-0,7-0,7)". The minus signs and the dash
    // between the limits are untouched, since points are the one thing replaced.
    return QString::fromLatin1(text).replace(QLatin1Char('.'), DecimalSeparator);
}

// Sizes are in pixels, not points, because the page geometry is in fixed pixels: a point size
// would grow with the screen's resolution while the boxes would not.
QFont PageFont(const char *family, int pixels)
{
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(false);
    f.setItalic(false);
    return f;
}

void SetBackground(QWidget *w, QRgb colour)
{
    // Both roles are needed because a label fills itself with Window and a line edit with Base.
    // The three colour groups are set alike so that a field keeps its colour when it is disabled
    // or the window loses focus.
    QPalette pal = w->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, QColor(colour));
        pal.setColor(group, QPalette::Base, QColor(colour));
    }
    w->setPalette(pal);
    w->update();
}

// The page panel: white, with the black separator lines.
class TProtocolPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::black);
        // The heights lie in gaps of the page table: 378, for instance, falls between the row
        // ending at 377 and the header starting at 381. Rows moved in the table need these numbers
        // moved with them.
        for (int y : {229, 378, 957, 1123})
            p.drawLine(24, y, 965, y);
    }
};
} // namespace

// ---- page controls

TProtocolText::TProtocolText(QWidget *parent) : QLabel(parent)
{
    // QLabel would otherwise guess the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    setTextFormat(Qt::PlainText);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    // Without this the label stays transparent and the colour SetBackground puts in its palette
    // would not show.
    setAutoFillBackground(true);
    setIndent(3);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    // Set after the general black, which covers the disabled group too; the grey is what marks a
    // switched-off focus row.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 160));
    setPalette(pal);
}

void TProtocolText::mousePressEvent(QMouseEvent *e)
{
    // The menu opens on the press itself. Without a menu the event goes on to QLabel, so right
    // clicks on plain captions behave as usual.
    if (e->button() == Qt::RightButton && Menu) {
        PopupFieldMenu(this, Menu, e->globalPosition().toPoint());
        return;
    }
    QLabel::mousePressEvent(e);
}

void TProtocolText::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (OnDoubleClick && e->button() == Qt::LeftButton) {
        // The handler runs under RunGuarded so that an exception from it does not travel through
        // Qt's event delivery.
        RunGuarded(OnDoubleClick);
        return;
    }
    QLabel::mouseDoubleClickEvent(e);
}

TProtocolEdit::TProtocolEdit(QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setAutoFillBackground(true);
}

void TProtocolEdit::contextMenuEvent(QContextMenuEvent *e)
{
    // The field's own menu takes the place of the standard cut and paste menu; an edit without one
    // keeps the standard menu.
    if (Menu) {
        PopupFieldMenu(this, Menu, e->globalPos());
        return;
    }
    QLineEdit::contextMenuEvent(e);
}

void PopupFieldMenu(QWidget *field, QMenu *menu, const QPoint &globalPos)
{
    if (!field || !menu || !field->isEnabled())
        return;
    // The menu opens to the left of the pointer, with its right edge there: for a menu 150 wide
    // and a click at x = 800 it starts at 650. The size hint is used because a menu not shown yet
    // has no real width.
    menu->popup(globalPos - QPoint(menu->sizeHint().width(), 0));
}

// ---- the form

TfmReport::TfmReport(QWidget *parent) : TFormBase(parent)
{
    HelpContext = HelpContexts::Protocol;
    setObjectName(QStringLiteral("fmReport"));
    SetClientSize(995, 635);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // A one-pixel border around the window. It covers the whole client area, so it must let mouse
    // events through; the scroll area created next is inset by one pixel to leave the border
    // visible.
    auto *frame = new TShape(this);
    frame->setGeometry(0, 0, 995, 635);
    frame->PenColor = look::White;
    frame->setAttribute(Qt::WA_TransparentForMouseEvents);

    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setGeometry(1, 1, 993, 604);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The page keeps its fixed size instead of being fitted to the viewport, as the control
    // positions and the printed image depend on it.
    ScrollBox->setWidgetResizable(false);
    SetBackground(ScrollBox, look::Black);
    SetBackground(ScrollBox->viewport(), look::Black);
    ScrollBox->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: black; width: 15px; margin: 0; border: 1px solid #404040; }"
        "QScrollBar::handle:vertical { background: #808080; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: black; }"));
    // Wheel events arrive at the viewport, not at the scroll area, so the filter that sets the
    // scrolling step has to sit there.
    ScrollBox->viewport()->installEventFilter(this);

    plReport = new TProtocolPage;
    plReport->setObjectName(QStringLiteral("plReport"));
    plReport->setFixedSize(kPageWidth, kPageHeight);
    ScrollBox->setWidget(plReport);

    // Makes one button of the bottom row. The visible ones are 100 wide and start at 691, 791 and
    // 891, so they stand edge to edge.
    auto button = [this](const char *name, int x, int textId) {
        auto *b = new TALButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 608, 100, 24);
        b->setFont(PageFont("SimHei", 13));
        SetCaption(b, textId);
        AnchorBottom(b);
        return b;
    };
    albnBIEIM = button("albnBIEIM", 7, 0);
    // Stays hidden but is still used: a double click on the BI-EIM caption clicks it from code.
    albnBIEIM->hide();
    albnPrint = button("albnPrint", 691, 120);
    albnSave = button("albnSave", 791, 504);
    albnCancel = button("albnCancel", 891, 700);
    // Off until something changes. Its enabled state doubles as the form's "unsaved changes" flag,
    // which FormCloseQuery reads, so code that enables or disables it also decides whether closing
    // asks.
    albnSave->setEnabled(false);
    albnCancel->ModalResult = mrCancel;
    // Asking for the scale by hand drops the three manual choices first, so the result comes from
    // the descriptors alone. Calling albnBIEIMClick directly, as the menu handler does, keeps
    // them.
    albnBIEIM->OnClick = [this] {
        ManualPoints.reset();
        ManualDiagnosis.reset();
        ManualRecommendation.reset();
        albnBIEIMClick();
    };
    albnPrint->OnClick = [this] { albnPrintClick(); };
    albnSave->OnClick = [this] { albnSaveClick(); };
    BindDialogKeys(this, albnCancel);

    // The order matters: BuildMenus looks its fields up in the map that BuildPage fills, and the
    // steps after them write to those same controls.
    BuildPage();
    BuildMenus();

    // Creation steps: fixed references, top of the page, screen colours, focus rows.
    SetFieldText(QStringLiteral("stSRE_RZH_1PH"), Reference("(-0.7-0.7)"));
    SetFieldText(QStringLiteral("stRG_RZH_1PH"), Reference("(-0.7-0.7)"));
    SetFieldText(QStringLiteral("stSRE_RZH_2PH"), Reference("(-0.10-0.10)"));
    SetFieldText(QStringLiteral("stRG_RZH_2PH"), Reference("(-0.10-0.10)"));
    SetFieldText(QStringLiteral("stFE_RZ"), Reference("(-0.11-0.11)"));
    ScrollBox->verticalScrollBar()->setValue(0);
    // The typed and menu fields get their screen colours here; BuildPage colours just the header,
    // caption and value kinds.
    SetPrintColors(false);
    EnableFocusFields();

    // A change of the weight or of a Unicode edit is an unsaved change.
    for (auto it = FControls.cbegin(); it != FControls.cend(); ++it)
        if (auto *e = qobject_cast<TProtocolEdit *>(it.value()))
            connect(e, &QLineEdit::textChanged, this, [this] { edADDR_Change(); });
}

TfmReport::~TfmReport()
{
    // The global pointer is cleared only if it refers to this form, so destroying one form does
    // not lose the pointer to another.
    if (fmReport == this)
        fmReport = nullptr;
}

void TfmReport::BuildPage()
{
    const QFont simHei = PageFont("SimHei", 15);
    bool dragBound = false;
    for (const TPageItem &item : PageItems) {
        const QString name = QString::fromLatin1(item.Name);
        QWidget *w = nullptr;
        if (item.Kind == 'U' || item.Kind == 'P' || item.Kind == 'W') {
            auto *e = new TProtocolEdit(plReport);
            // The free-text edits use Arial, while the weight, being digits, uses the font of the
            // labels and gets an input filter.
            e->setFont(item.Kind == 'W' ? simHei : PageFont("Arial", 15));
            if (item.Kind == 'W')
                InstallDigitsFilter(e);
            w = e;
        } else {
            auto *t = new TProtocolText(plReport);
            int pixels = 15;
            if (item.Kind == 'H' || name == QLatin1String("stLPUO") || name == QLatin1String("stLPUA"))
                pixels = 16;
            if (name == QLatin1String("stLPUN"))
                pixels = 19;
            if (name == QLatin1String("lTITLE"))
                pixels = 21;
            if (name == QLatin1String("lBottom"))
                pixels = 12;
            t->setFont(PageFont("SimHei", pixels));
            if (item.Kind == 'L') {
                // Title and footer have no box and no fill, so the white page shows behind them;
                // wrapping lets the disclaimer run over several lines in its 56 pixels.
                t->setFrameStyle(QFrame::NoFrame);
                t->setAutoFillBackground(false);
                t->setWordWrap(true);
            }
            if (item.Centred)
                t->setAlignment(Qt::AlignCenter);
            else
                t->setAlignment(Qt::AlignLeft | (item.Kind == 'L' ? Qt::AlignTop : Qt::AlignVCenter));
            if (item.Kind == 'C' && item.H > 22)
                t->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            w = t;
        }
        w->setObjectName(name);
        w->setGeometry(item.X, item.Y, item.W, item.H);
        // From here on the control is reachable by name. This has to come before SetFieldText
        // below, which finds the control through the map.
        FControls.insert(name, w);
        // Captions.
        QString caption;
        if (item.TextId != 0)
            caption = LoadText(item.TextId) + (item.Colon ? QStringLiteral(":") : QString());
        if (name == QLatin1String("lBottom"))
            caption = IniToText(LoadWholeText(25038)); // the disclaimer is longer than other texts: never cut
        if (name == QLatin1String("stK")) {
            // The text is reused from elsewhere in lower or mixed case, so its first letter is
            // raised for use as a row caption; an empty text is left alone, as it has no first
            // letter.
            caption = LoadText(1239);
            if (!caption.isEmpty())
                caption[0] = caption[0].toUpper();
        }
        if (name == QLatin1String("stRL_mm") || name == QLatin1String("stRR_mm")) {
            // Takes the two characters before the last one: from a text of 10 characters, those at
            // positions 7 and 8. A text shorter than three characters gives no caption instead of
            // a negative start position.
            const QString t = LoadText(125);
            caption = t.size() >= 3 ? t.mid(t.size() - 3, 2) : QString();
        }
        if (name == QLatin1String("stBI_EIM"))
            caption = QStringLiteral("BI-EIM");
        if (!caption.isEmpty())
            SetFieldText(name, caption);
        if (item.Kind == 'H')
            SetBackground(w, kHeaderColour);
        else if (item.Kind == 'C' || item.Kind == 'V')
            SetBackground(w, look::White);
        // The head fields move the window like the page itself; the rest of the page is created after.
        if (!dragBound && name == QLatin1String("stLPUA")) {
            EnableBackgroundDrag(this, {plReport});
            dragBound = true;
        }
    }
    imLogo = new QLabel(plReport);
    imLogo->setObjectName(QStringLiteral("imLogo"));
    imLogo->setGeometry(24, 24, 200, 200);
    imLogo->setAlignment(Qt::AlignCenter);
    // Registered for lookup through Control. It is a plain QLabel, so Text and Edit return null
    // for it and FieldText gives an empty string.
    FControls.insert(QStringLiteral("imLogo"), imLogo);
    // Goes through the hidden button rather than calling the scoring directly, so that the
    // button's handler clears the manual choices first.
    if (auto *bi = Text(QStringLiteral("stBI_EIM")))
        bi->OnDoubleClick = [this] { albnBIEIM->click(); };
}

void TfmReport::BuildMenus()
{
    for (const auto &[tag, field] : MenuFields) {
        // The form owns the menu; the fields merely hold a pointer to it.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("mnu%1").arg(QString::fromLatin1(field)));
        menu->setFont(PageFont("SimHei", 15));
        menu->setStyleSheet(QStringLiteral("QMenu { background: #D0D0D0; color: black; border: 1px solid #606060; }"
                                           "QMenu::item { padding: 3px 16px 3px 12px; }"
                                           "QMenu::item:selected { background: #404040; color: white; }"));
        for (const QString &caption : ProtocolMenuCaptions(tag)) {
            QAction *a = menu->addAction(caption);
            a->setData(tag);
            // A plain copy, because a structured binding such as tag cannot be captured by a
            // lambda before C++20. The caption is captured by value too, as the loop variable is
            // gone when the action fires.
            const int t = tag;
            connect(a, &QAction::triggered, this, [this, caption, t] {
                RunGuarded([&] { mnuitLactaciyaClick(caption, t); });
            });
        }
        FMenus.insert(tag, menu);
        QWidget *w = Control(QString::fromLatin1(field));
        // Labels and edits have no common base that holds the menu pointer, so both types are
        // tried.
        if (auto *t = qobject_cast<TProtocolText *>(w))
            t->Menu = menu;
        else if (auto *e = qobject_cast<TProtocolEdit *>(w))
            e->Menu = menu;
    }
}

QWidget *TfmReport::Control(const QString &name) const { return FControls.value(name, nullptr); }

TProtocolText *TfmReport::Text(const QString &name) const { return qobject_cast<TProtocolText *>(Control(name)); }

TProtocolEdit *TfmReport::Edit(const QString &name) const { return qobject_cast<TProtocolEdit *>(Control(name)); }

QMenu *TfmReport::Menu(int tag) const { return FMenus.value(tag, nullptr); }

// Reads the text of a label or an edit alike. An unknown name gives an empty string, so a misspelt
// field name shows up as missing data, not as an error.
QString TfmReport::FieldText(const QString &name) const
{
    if (auto *t = Text(name))
        return t->text();
    if (auto *e = Edit(name))
        return e->text();
    return {};
}

// Writes a label or an edit; an unknown name is silently ignored. In an edit, a text that differs
// from the old one emits textChanged and so enables Save, even when the change comes from code.
void TfmReport::SetFieldText(const QString &name, const QString &text)
{
    if (auto *t = Text(name))
        t->setText(text);
    else if (auto *e = Edit(name)) {
        e->setText(text);
        // setText leaves the cursor at the end, which would scroll a long text and hide its
        // beginning.
        e->setCursorPosition(0);
    }
}

// ---- colours

void TfmReport::ApplyColors(bool print)
{
    for (const TPageItem &item : PageItems) {
        QRgb colour;
        switch (item.Kind) {
        case 'U':
        case 'W':
        case 'T': colour = kTypedColour; break;
        case 'M':
        case 'P': colour = kMenuColour; break;
        // Headers, captions, values and borderless labels keep the background from BuildPage, on
        // screen and on paper.
        default: continue;
        }
        if (QWidget *w = Control(QString::fromLatin1(item.Name)))
            SetBackground(w, print ? look::White : colour);
    }
}

void TfmReport::SetPrintColors(bool print) { ApplyColors(print); }

// ---- focus rows, scale, choices

void TfmReport::EnableFocusFields()
{
    // The text that FocusFieldsEnabled compares the field with to decide whether a side's focus
    // rows apply. The comparison is on displayed text, so field and text must be in the same
    // language.
    const QString no = LoadText(1803);
    for (int side = 0; side < 2; ++side) {
        // Side 0 is the left and side 1 the right; they are decided separately. This reads the
        // page, so it has to run after stOIE_L or stOIE_R has been written, as the menu handler
        // and the loading code do.
        const bool on = FocusFieldsEnabled(FieldText(side == 0 ? QStringLiteral("stOIE_L") : QStringLiteral("stOIE_R")), no);
        for (const QString &name : FocusFieldNames(side))
            if (QWidget *w = Control(name))
                w->setEnabled(on);
    }
}

// Recomputes the scale from what the page shows and writes six result fields. The inputs are the
// displayed texts, not separate variables, so a descriptor must be on the page before this is
// called.
void TfmReport::albnBIEIMClick()
{
    // Collects one side by adding the suffix to the field names: "_L" turns stOIE into stOIE_L.
    auto side = [this](const char *s) {
        const QString x = QString::fromLatin1(s);
        TBiEimSide d;
        d.OIE = FieldText(QStringLiteral("stOIE") + x);
        d.SMZH = FieldText(QStringLiteral("stSMZH") + x);
        d.KMZH = FieldText(QStringLiteral("stKMZH") + x);
        d.F = FieldText(QStringLiteral("stF") + x);
        d.KWO = FieldText(QStringLiteral("stKWO") + x);
        d.OTIPK = FieldText(QStringLiteral("stOTIPK") + x);
        d.VES = FieldText(QStringLiteral("stVES") + x);
        return d;
    };
    TBiEimInput in;
    in.Left = side("_L");
    in.Right = side("_R");
    in.RG1 = FieldText(QStringLiteral("stRG1"));
    in.RG2 = FieldText(QStringLiteral("stRG2"));
    in.RG0 = FieldText(QStringLiteral("stRG0"));
    in.VE_L = FieldText(QStringLiteral("stVE_L"));
    in.VE_R = FieldText(QStringLiteral("stVE_R"));
    // The manual choices go into the scoring and are not written to the fields here; what the user
    // sees is whatever ScoreBiEim returns. An unset value means that the user made no choice for
    // that item.
    in.ManualPoints = ManualPoints;
    in.ManualDiagnosis = ManualDiagnosis;
    in.ManualRecommendation = ManualRecommendation;
    const TBiEimOutput out = ScoreBiEim(in, TBiEimCaptions::FromTexts());
    // These two are edits, so a conclusion that changes enables Save through textChanged; the four
    // fields after them are labels and send no such signal.
    SetFieldText(QStringLiteral("edZAKL_L"), out.ZAKL_L);
    SetFieldText(QStringLiteral("edZAKL_R"), out.ZAKL_R);
    SetFieldText(QStringLiteral("stBAL"), out.BAL);
    SetFieldText(QStringLiteral("stBIEIM_KATEG"), out.KATEG);
    SetFieldText(QStringLiteral("stBIEIM_DIAGNOZ_S"), out.DIAGNOZ);
    SetFieldText(QStringLiteral("stRECOM_S"), out.RECOM);
}

void TfmReport::mnuitLactaciyaClick(const QString &caption, int tag)
{
    const QString target = ProtocolMenuTarget(tag);
    QWidget *field = Control(target);
    // A disabled field takes no choice.
    if (target.isEmpty() || !field || !field->isEnabled())
        return;
    // Tags 28 to 30 are the points, the diagnosis and the recommendation. They are stored as
    // overrides, which stay until a descriptor is chosen or the BI-EIM caption is double-clicked.
    if (tag >= 28) {
        if (tag == 28)
            ManualPoints = caption.toInt();
        else if (tag == 29)
            ManualDiagnosis = caption;
        else
            ManualRecommendation = caption;
    } else {
        // A descriptor choice ends the manual choices: the scale speaks again.
        ManualPoints.reset();
        ManualDiagnosis.reset();
        ManualRecommendation.reset();
        // Written before EnableFocusFields and the scoring below, which both read the page. For
        // tags 3 and 4 the conclusion beside the border field is derived as well: a choice in
        // stOIE_R, tag 4, also fills stVE_ZAKL_R.
        SetFieldText(target, caption);
        if (tag == 3 || tag == 4)
            SetFieldText(tag == 3 ? QStringLiteral("stVE_ZAKL_L") : QStringLiteral("stVE_ZAKL_R"), FocalConclusion(caption));
    }
    EnableFocusFields();
    albnBIEIMClick();
    albnSave->setEnabled(true);
}

// Despite its name this serves every edit on the page, the weight included. SetFieldText reaches
// it too, so code that fills edits and wants Save off has to turn it off afterwards, as
// albnSaveClick does.
void TfmReport::edADDR_Change() { albnSave->setEnabled(true); }

// ---- logo

void TfmReport::ShowLogoPicture(const QByteArray &jpeg, const QImage &picture)
{
    // LogoJpeg and StoredLogoText are two alternatives for the saved LOGO: showing a picture
    // clears the text, and the text is set only after ClearLogo. At most one of them therefore has
    // content.
    LogoJpeg = jpeg;
    Logo = picture;
    StoredLogoText.clear();
    const QImage shown = picture.width() > 200 || picture.height() > 200
                             ? picture.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : picture;
    // Scaling affects the display alone: a 400 by 300 picture is shown as 200 by 150 while the
    // full one stays in Logo and its bytes in LogoJpeg. A picture within 200 by 200 is not
    // enlarged.
    imLogo->setPixmap(QPixmap::fromImage(shown));
}

void TfmReport::ClearLogo()
{
    LogoJpeg.clear();
    Logo = QImage();
    StoredLogoText.clear();
    imLogo->clear();
}

bool TfmReport::LoadLogoFile(const QString &path)
{
    // A JPEG within the logo's limits is kept as it is; a larger picture, or another kind, is stored as a
    // JPEG scaled down to fit, so that the protocol it is stored in reads back.
    QByteArray bytes, jpeg;
    QImage picture;
    // Both steps work on local variables, so a file that cannot be read or converted leaves the
    // present logo as it was.
    if (!ReadLogoFile(path, bytes) || !MakeLogoJpeg(bytes, jpeg, picture))
        return false;
    ShowLogoPicture(jpeg, picture);
    return true;
}

// ---- file

TProtocolDocument TfmReport::Document() const
{
    // A snapshot of the page for writing. Values are stored by their position in ProtocolFields,
    // the same table loading uses, so that table is what ties a stored element to a control.
    TProtocolDocument doc;
    doc.Encoding = Encoding;
    for (int i = 0; i < kProtocolFieldCount; ++i)
        doc.Values[size_t(i)] = FieldText(QString::fromLatin1(ProtocolFields[size_t(i)].Field));
    doc.LogoJpeg = LogoJpeg;
    doc.LogoText = StoredLogoText;
    return doc;
}

bool TfmReport::SaveProtocolXml(const QString &path)
{
    const QByteArray bytes = WriteProtocolXml(Document());
    // Whether the window had read a file before this save asks (a file made since is named as such).
    const bool hadFile = !FileState.Path.isEmpty() && FileState.Exists;
    // The first attempt passes false and may be refused because of what FileState says about the
    // file; only after the user answers 1 is it repeated with true.
    if (SaveProtocolFileChecked(path, bytes, FileState, false))
        return true;
    if (AskQuestion(FormatNumberedText(LoadText(hadFile ? 30290 : 30296), {path})) == 1)
        return SaveProtocolFileChecked(path, bytes, FileState, true);
    if (!QFileInfo::exists(path)) {
        // The file read here is gone: there is no other version to show, the page stays as it is and
        // the next save writes it.
        FileState = TProtocolFileState{path, false, {}, {}};
        return false;
    }
    // The user kept the version on disk, so the page is replaced by it, and the changes made here
    // are lost. The result is still false, because nothing was written; FileState now describes
    // the file just read.
    LoadProtocolXml(path);
    return false;
}

void TfmReport::FollowPatientCode()
{
    // Looks whether the measurement file now carries another patient code than the one the form
    // knows. Without a readable code, or with an unchanged stem, nothing moves.
    const std::optional<QString> now = PatientCodeInFile(MeasurementPath);
    if (!now || !CodeStemChanged(PatientCode, *now))
        return;
    // The protocol stays in the folder it already has; the patients' base is used only for one
    // that has no path yet. If no path can be made from the new code, the method leaves before
    // changing anything, so a later save tries again.
    const QString folder = !ProtocolPath.isEmpty() ? QFileInfo(ProtocolPath).path()
                                                   : ProgramSettings ? ProgramSettings->PatientsBase : QString();
    const QString path = PatientCodeFilePath(folder, *now, QStringLiteral(".xml"));
    if (path.isEmpty())
        return;
    // The page shows the new code before the user is told.
    SetFieldText(QStringLiteral("stCODE"), CutAtDot(*now));
    ShowInfoBox(FormatNumberedText(LoadText(30293), {PatientCode, *now, path}));
    // The code, the path and the file state move together. The message above needs the old code,
    // so this assignment comes after it.
    PatientCode = *now;
    ProtocolPath = path;
    FollowMovedProtocol(FileState, path, CutAtDot(*now));
}

void TfmReport::LoadProtocolXml(const QString &path)
{
    const QByteArray bytes = ReadProtocolFile(path);
    // Reading and parsing come before the first change to the form: if either throws, the page,
    // the encoding and the file state are as before.
    const TParsedProtocol parsed = ParseProtocolXml(bytes, path);
    FileState = ProtocolFileStateOf(path, bytes);
    Encoding = parsed.Encoding;
    // The page shows this file's logo or none (a page read again keeps nothing of the one it showed).
    ClearLogo();
    const QString *logo = nullptr; // the last LOGO, as the last of any element counts
    // Elements are applied in file order, so when a name occurs twice the later text stands.
    for (const TProtocolElement &e : parsed.Elements) {
        if (e.Name == QLatin1String("LOGO")) {
            logo = &e.Text;
            continue;
        }
        // One element can fill more than one field, hence the loop over indexes.
        for (int i : ProtocolFieldsReachedBy(e.Name))
            SetFieldText(QString::fromLatin1(ProtocolFields[size_t(i)].Field), e.Text);
    }
    // The focus rows depend on stOIE_L and stOIE_R, whose texts may come from the elements just
    // applied, so they are switched after the loop.
    EnableFocusFields();
    if (!logo)
        return;
    // A logo that is no JPEG picture within the logo's limits costs only the logo: the protocol shows
    // without it, the user is told, and a save writes its text back as it was.
    const QByteArray jpeg = DecodeLogoText(*logo);
    // The pixel limit is passed to the decoder so that an oversized picture is refused there and
    // takes the same path as a damaged one.
    QImage picture;
    if (DecodeJpeg(jpeg, picture, kProtocolLogoMaxPixels)) {
        ShowLogoPicture(jpeg, picture);
        return;
    }
    // Keeps the original text for Document to hand back to the writer. ClearLogo has already
    // emptied LogoJpeg, so the two do not compete.
    StoredLogoText = *logo;
    ShowMessageBox(FormatNumberedText(LoadText(30480), {path}));
}

void TfmReport::albnSaveClick()
{
    // Has to run first, since it may change ProtocolPath, the code on the page and FileState,
    // which the rest of the save uses.
    FollowPatientCode();
    QString path = ProtocolPath;
    if (path.isEmpty())
        path = PatientCodeFilePath(ProgramSettings->PatientsBase, FieldText(QStringLiteral("stCODE")), QStringLiteral(".xml"));
    // No file name can be formed, so the save stops with an exception. When it was started from
    // FormCloseQuery, RunGuarded turns that into false and the form stays open.
    if (path.isEmpty())
        throw EOSError(FormatNumberedText(LoadText(157), {ProgramSettings->PatientsBase + QStringLiteral("/.xml")}));
    // Nothing left to save once written or once the page shows the other program's file; a page whose
    // file went keeps its SAVE.
    if (SaveProtocolXml(path) || FileState.Exists)
        albnSave->setEnabled(false);
}

bool TfmReport::FormCloseQuery()
{
    // Save being disabled means there is nothing to lose, so closing needs no question.
    if (!albnSave->isEnabled())
        return true;
    // Any answer other than 1 closes the form without saving.
    if (AskQuestion(LoadText(2050)) != 1)
        return true;
    // A failed save keeps the form open; the message has been shown.
    return RunGuarded([this] { albnSaveClick(); });
}

void TfmReport::done(int result)
{
    // The question and the save run dialogs of their own, during which another close request can
    // arrive. The flag makes such a nested call return at once, so the question is not asked
    // twice.
    if (FClosing)
        return;
    FClosing = true;
    const bool close = FormCloseQuery();
    FClosing = false;
    if (close)
        TFormBase::done(result);
}

// ---- printing

QImage TfmReport::PageImage(int scale)
{
    QImage image(kPageWidth * scale, kPageHeight * scale, QImage::Format_RGB32);
    // Lets the painter go on using page coordinates: at scale 2 the image is 1954 by 2742 pixels
    // but still measures 977 by 1371 to the render call, which gives sharper text instead of a
    // page in one corner.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::white);
    // The colours are changed on the live widgets, since rendering draws them as they are at that
    // moment.
    SetPrintColors(true);
    // Puts the screen colours back on every way out, an exception included. It is declared before
    // the painter, so it acts after the painter has been destroyed.
    struct Restore {
        TfmReport *f;
        ~Restore() { f->SetPrintColors(false); }
    } restore{this};
    QPainter p(&image);
    // The whole page, whatever part of it is scrolled into view.
    plReport->render(&p, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

void TfmReport::PaintPage(QPainter &painter, const QRectF &target)
{
    // Rendered at twice the screen size because a printer's area usually has far more pixels than
    // the page; the smooth transform then evens out the scaling that is left.
    const QImage page = PageImage(2);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, page);
    painter.restore();
}

bool TfmReport::PrintPage(QPagedPaintDevice &device)
{
    // The painter's origin is the printable area's corner; the page is stretched over the whole area.
    return PrintPages(device, 1, [&](QPainter &p, int) {
               // The target is the device's full width and height, so the proportions follow the
               // paper and not the 977 by 1371 page.
               PaintPage(p, QRectF(0, 0, device.width(), device.height()));
               return true;
           }) >= 0;
}

void TfmReport::albnPrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    // Named before the dialog: it offers the protocol's name for a file and keeps its choices as the
    // protocol's; the page keeps the orientation the dialog leaves.
    printer.setDocName(LoadText(30911));
    // Cancelling the dialog ends the method without printing or a message.
    if (!ChoosePrinter(this, printer))
        return;
    PrintOn(printer, [this, &printer](QPagedPaintDevice &device) {
        // PrintPage reports failure as false; it becomes an exception here so that the failure is
        // reported like other errors.
        if (!PrintPage(device))
            throw EOSError(QStringLiteral("The printer %1 cannot print.").arg(printer.printerName()));
    });
}

bool TfmReport::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ScrollBox->viewport() && event->type() == QEvent::Wheel) {
        // Five pixels a notch.
        const auto *w = static_cast<QWheelEvent *>(event);
        // Qt counts 120 units for one notch: a delta of 240 gives 2 and moves the page by 10
        // pixels. A positive delta means the wheel was turned away from the user, so it is
        // subtracted to move towards the top.
        const int notches = w->angleDelta().y() / 120;
        QScrollBar *bar = ScrollBox->verticalScrollBar();
        bar->setValue(bar->value() - 5 * notches);
        // Marks the event as handled; otherwise the scroll area would add its own, larger step.
        return true;
    }
    return TFormBase::eventFilter(watched, event);
}
