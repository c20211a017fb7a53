/*
 * Lets the user set the left and right contrast limits and the inversion of the scale by preset,
 * by typing or by dragging a bar, and shows each change at once in a layer panel, a histogram or
 * both. The handlers store the new value, bring the other controls into line and end in
 * ApplyContrast, which alone hands the values on. SetupContrast must come first, since typed text
 * and splitter moves are ignored until it sets Ready. UseCaptureLayout belongs before it, because
 * preset and bar colours depend on Capture. The bar signals only drags, so widths set by the
 * dialog do not come back as input.
 */
#include "measurement/Ufmparameters.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "measurement/Upatientdata.h"
#include "measurement/displaydialogs.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "settings/screencentre.h"

TfmParameters *fmParameters = nullptr;

namespace {
// Sets the alpha byte to 255 and keeps the lower 24 bits, red highest as in QRgb: 0x0000FF becomes
// 0xFF0000FF.
QRgb Opaque(uint32_t colour)
{
    return 0xFF000000u | colour;
}
} // namespace

// ---- the bar

TContrastBar::TContrastBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plContrast"));
    // Qt then leaves the background unpainted before paintEvent, so the middle part relies on
    // SetPicture having been called.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The side panels keep at least one pixel; they may overlap (a left value above the right one), as the
// values they stand for may.
void TContrastBar::SetMinWidth(int width)
{
    // Leaves room for both splitters and one more pixel: a bar 374 wide with splitters of 2 allows
    // at most 374 - 4 - 1 = 369. The inner max keeps the upper bound at 1 or more on a very narrow
    // bar, since std::clamp must not get a lower bound above the upper one. The bar's size counts
    // at the moment of the call, so its geometry has to be set first.
    FMin = std::clamp(width, 1, std::max(1, this->width() - 2 * FSplitterWidth - 1));
    update();
}

// Mirror of SetMinWidth: this width is measured from the bar's right edge.
void TContrastBar::SetMaxWidth(int width)
{
    FMax = std::clamp(width, 1, std::max(1, this->width() - 2 * FSplitterWidth - 1));
    update();
}

void TContrastBar::SetSplitterWidth(int width)
{
    // Widths set earlier are not clamped again; the new splitter width counts from the next
    // SetMinWidth or SetMaxWidth.
    FSplitterWidth = std::max(1, width);
    update();
}

void TContrastBar::SetPicture(const QImage &picture)
{
    FPicture = picture;
    update();
}

void TContrastBar::SetColours(uint32_t minColour, uint32_t maxColour, uint32_t splitterColour)
{
    FMinColour = minColour;
    FMaxColour = maxColour;
    FSplitter = splitterColour;
    update();
}

// For the mouse only: compares the width after clamping, so pulling on against the stop emits
// nothing, while SetMinWidth called directly stays silent.
void TContrastBar::DragLeftTo(int width)
{
    const int before = FMin;
    SetMinWidth(width);
    if (FMin != before)
        emit leftMoved();
}

void TContrastBar::DragRightTo(int width)
{
    const int before = FMax;
    SetMaxWidth(width);
    if (FMax != before)
        emit rightMoved();
}

// Paints from left to right, the right side last, so it lies on top where the two sides overlap.
// With a width of 374, sides of 92 and splitters of 2, the gradient starts at 94 and is 374 - 92 -
// 2 - 94 = 186 wide.
void TContrastBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(0, 0, FMin, h, QColor::fromRgb(Opaque(FMinColour)));
    p.fillRect(FMin, 0, FSplitterWidth, h, QColor::fromRgb(Opaque(FSplitter)));
    const int gradientLeft = FMin + FSplitterWidth;
    const int gradientWidth = w - FMax - FSplitterWidth - gradientLeft;
    // The picture is stretched to the space left between the splitters; when the sides meet or
    // overlap there is none and it is left out.
    if (gradientWidth > 0 && !FPicture.isNull())
        p.drawImage(QRect(gradientLeft, 0, gradientWidth, h), FPicture);
    p.fillRect(w - FMax - FSplitterWidth, 0, FSplitterWidth, h, QColor::fromRgb(Opaque(FSplitter)));
    p.fillRect(w - FMax, 0, FMax, h, QColor::fromRgb(Opaque(FMaxColour)));
    // A translucent black over everything shows that the bar is locked, as it is while a preset is
    // chosen.
    if (!isEnabled())
        p.fillRect(rect(), QColor(0, 0, 0, 60));
}

void TContrastBar::mousePressEvent(QMouseEvent *e)
{
    const int x = int(e->position().x());
    FDragging = 0;
    if (e->button() != Qt::LeftButton)
        return;
    // A little grace around each splitter.
    if (x >= FMin - 2 && x < FMin + FSplitterWidth + 2) {
        // The left splitter is tested first and wins where both lie on one spot.
        FDragging = 1;
        // Distance from the pointer to the splitter's edge, so that it does not jump when grabbed:
        // at FMin 92 a press at 93 gives 1, and a move to 100 then asks for width 99.
        FGrab = x - FMin;
    } else if (x >= width() - FMax - FSplitterWidth - 2 && x < width() - FMax + 2) {
        FDragging = 2;
        // The same distance, counted from the right: in a bar 374 wide with FMax 92 a press at 281
        // gives 282 - 281 = 1, and a move to 271 asks for 374 - 271 - 1 = 102.
        FGrab = (width() - FMax) - x;
    }
    if (FDragging)
        e->accept();
}

// The ranges that choose the cursor are those of mousePressEvent and have to change together with
// them.
void TContrastBar::mouseMoveEvent(QMouseEvent *e)
{
    const int x = int(e->position().x());
    if (FDragging == 1)
        DragLeftTo(x - FGrab);
    else if (FDragging == 2)
        DragRightTo(width() - x - FGrab);
    else
        setCursor(((x >= FMin - 2 && x < FMin + FSplitterWidth + 2) ||
                   (x >= width() - FMax - FSplitterWidth - 2 && x < width() - FMax + 2))
                      ? Qt::SplitHCursor
                      : Qt::ArrowCursor);
}

void TContrastBar::mouseReleaseEvent(QMouseEvent *)
{
    FDragging = 0;
}

// ---- the dialog

TfmParameters::TfmParameters(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmParameters"));
    SetClientSize(378, 180);
    HelpContext = HelpContexts::Contrast;
    setProperty("HelpContext", HelpContexts::Contrast);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 378, 180);
    RzBorder1->PenColor = look::Grey;
    RzBorder1->BrushColor = look::Black;
    // The shape covers the whole dialog; mouse events have to pass through it to reach the form.
    RzBorder1->setAttribute(Qt::WA_TransparentForMouseEvents);

    lUstZnachContrasta = new QLabel(this);
    lUstZnachContrasta->setGeometry(8, 6, 362, 16);
    lUstZnachContrasta->setAlignment(Qt::AlignCenter);
    SetLabelColor(lUstZnachContrasta, look::White);
    alchbxInvertScale = new TALCheckBox(this);
    alchbxInvertScale->setGeometry(8, 28, 200, 17);

    auto radio = [this](int x, int y, int w) {
        auto *b = new TALRadioButton(this);
        b->setGeometry(x, y, w, 17);
        return b;
    };
    alrbnKista = radio(8, 50, 110);
    // This button and the next share one place, so at most one of them may be shown. SetupContrast
    // can select either even while it is hidden.
    alrbnRak = radio(120, 50, 110);
    alrbnInfiltracia = radio(120, 50, 110);
    alrbnVruchn = radio(200, 50, 150);
    alrbnRak->hide();
    alrbnInfiltracia->hide();
    // The group is exclusive: checking one button unchecks the other three.
    auto *group = new QButtonGroup(this);
    for (TALRadioButton *b : {alrbnKista, alrbnRak, alrbnInfiltracia, alrbnVruchn}) {
        group->addButton(b);
        b->OnClick = [this, b] { alrbnKistaClick(b); };
    }
    alrbnVruchn->setChecked(true);

    auto edit = [this](int x, int tag) {
        auto *e = new TALEdit(this);
        e->setGeometry(x, 74, 50, 20);
        e->setMaxLength(4);
        e->Tag = tag;
        // The menu's Paste would bring in text that has not passed the key filter in eventFilter.
        e->setContextMenuPolicy(Qt::NoContextMenu);
        e->installEventFilter(this);
        // QLineEdit emits textEdited for the user's input but not for setText, so texts written by
        // the dialog are not taken for typing.
        connect(e, &QLineEdit::textEdited, this, [this, e] { RunGuarded([&] { aledContrastLeftChange(e); }); });
        return e;
    };
    lContrastLeft = new QLabel(this);
    lContrastLeft->setGeometry(8, 76, 110, 16);
    aledContrastLeft = edit(120, 0);
    aledContrastLeft->setObjectName(QStringLiteral("aledContrastLeft"));
    lContrastRight = new QLabel(this);
    lContrastRight->setGeometry(196, 76, 110, 16);
    aledContrastRight = edit(310, 1);
    aledContrastRight->setObjectName(QStringLiteral("aledContrastRight"));
    aledContrastLeft->CaptionLabel = lContrastLeft;
    aledContrastRight->CaptionLabel = lContrastRight;

    plContrast = new TContrastBar(this);
    plContrast->setGeometry(2, 102, 374, 33);
    connect(plContrast, &TContrastBar::leftMoved, this, [this] { RunGuarded([&] { hjvsplContrastLeftMoved(); }); });
    connect(plContrast, &TContrastBar::rightMoved, this, [this] { RunGuarded([&] { hjvsplContrastRightMoved(); }); });

    // Where 0 and 1 lie under the bar.
    for (int x : {95, 282}) {
        // The bar begins at x 2, so the ticks stand under its columns 93 and 280. With splitters
        // of 2 pixels and both sides at 92, the widths used for 0 and 1, these are the splitter
        // columns next to the gradient.
        auto *tick = new TShape(this);
        tick->setGeometry(x, 136, 1, 4);
        tick->PenColor = look::White;
    }
    lZero = new QLabel(QStringLiteral("0.0"), this);
    lZero->setGeometry(95 - 20, 140, 40, 12);
    lZero->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lOne = new QLabel(QStringLiteral("1.0"), this);
    lOne->setGeometry(282 - 20, 140, 40, 12);
    lOne->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    for (QLabel *l : {lZero, lOne, lContrastLeft, lContrastRight})
        SetLabelColor(l, look::White);

    albnOK = new TALButton(this);
    albnOK->setGeometry(8, 153, 110, 24);
    albnOK->ModalResult = mrOk;
    // There is nothing to accept until a handler records a change.
    albnOK->setEnabled(false);
    albnDefault = new TALButton(this);
    albnDefault->setGeometry(134, 153, 110, 24);
    albnDefault->OnClick = [this] { albnDefaultClick(); };
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(260, 153, 110, 24);
    albnCancel->ModalResult = mrCancel;
    alchbxInvertScale->OnClick = [this] { alchbxInvertScaleClick(); };

    SetCaptions({{lUstZnachContrasta, 1000}, {alchbxInvertScale, 25119}, {alrbnKista, 1006}, {alrbnRak, 12},
                 {alrbnInfiltracia, 1001}, {alrbnVruchn, 901}, {lContrastLeft, 1002}, {lContrastRight, 1003},
                 {albnOK, 301}, {albnDefault, 1004}, {albnCancel, 225}});
    ApplyFormFonts(this);
    // Must follow ApplyFormFonts, which would otherwise overwrite the smaller size.
    for (QLabel *l : {lZero, lOne}) {
        QFont f = l->font();
        f.setPixelSize(10);
        l->setFont(f);
    }
    BindDialogKeys(this, albnCancel, albnOK);
    EnableBackgroundDrag(this, {lUstZnachContrasta, lContrastLeft, lContrastRight, lZero, lOne});
}

// To be called before SetupContrast: Capture decides there which presets can be selected and which
// colours the bar gets.
void TfmParameters::UseCaptureLayout()
{
    Capture = true;
    // In the middle of the screen, like the capture station's message boxes.
    CentreOnEveryShow(this);
    SetClientSize(378, 182);
    // The frame has a fixed size and must grow with the client area.
    RzBorder1->resize(378, 182);
    plContrast->SetSplitterWidth(2);
    for (TALRadioButton *b : {alrbnRak, alrbnInfiltracia})
        b->hide();
}

// Loads the starting values into every control and shows them in the targets at once. Either
// target may be null and is then skipped.
void TfmParameters::SetupContrast(bool colorScale, bool invert, double left, double right, uint8_t colorCount,
                                  TIzmerPanel *panel, TDisplayPreview *histogram)
{
    TargetPanel = panel;
    TargetHistogram = histogram;
    ColorScale = colorScale;
    ColorCount = std::min<uint8_t>(colorCount, 2);
    // The initial values are kept so that ApplyContrast can tell when the user is back where he
    // began.
    InitialLeft = LeftValue = left;
    InitialRight = RightValue = right;
    InitialInvert = Invert = invert;
    alchbxInvertScale->setChecked(invert);
    // Needs ColorScale, ColorCount and Invert, so it comes after they are stored.
    DrawContrastBar();
    plContrast->SetMinWidth(ContrastLeftWidth(left));
    plContrast->SetMaxWidth(ContrastRightWidth(right));
    // Only the text is rounded: a left limit of 0.333 shows as 0.33 while LeftValue stays 0.333.
    SetEditTextFromCode(aledContrastLeft, QString::asprintf("%1.2f", left));
    SetEditTextFromCode(aledContrastRight, QString::asprintf("%1.2f", right));
    TALRadioButton *selected = alrbnVruchn;
    switch (ContrastPresetOf(left, right)) {
    case ContrastPreset::Gain: selected = alrbnKista; break;
    // The capture station offers "Gain" alone: other values are set by hand.
    case ContrastPreset::Cancer: selected = Capture ? alrbnVruchn : alrbnRak; break;
    case ContrastPreset::Infiltration: selected = Capture ? alrbnVruchn : alrbnInfiltracia; break;
    case ContrastPreset::Manually: break;
    }
    SelectRadio(selected);
    SetPresetState(selected);
    // From here on typed text and splitter moves count as the user's changes.
    Ready = true;
    ApplyContrast();
}

// Only marks the button; callers follow it with SetPresetState to lock or unlock the fields.
void TfmParameters::SelectRadio(TALRadioButton *b)
{
    b->setChecked(true);
}

// Limits can be edited only under the manual choice. The fields become read-only instead of
// disabled, so a preset's values stay legible.
void TfmParameters::SetPresetState(TALRadioButton *selected)
{
    const bool manual = selected == alrbnVruchn;
    aledContrastLeft->setReadOnly(!manual);
    aledContrastRight->setReadOnly(!manual);
    plContrast->setEnabled(manual);
    aledContrastLeft->update();
    aledContrastRight->update();
}

void TfmParameters::ApplyContrast()
{
    // Only ever switches OK off. Handlers switch it on before calling, so returning to the initial
    // state by any route disables it again. The comparison is exact: a start of 0.333 is not
    // matched by typing 0.33.
    if (LeftValue == InitialLeft && RightValue == InitialRight && Invert == InitialInvert)
        albnOK->setEnabled(false);
    // Default has something to do unless the limits are 0 and 1 and the scale is not inverted.
    albnDefault->setEnabled(LeftValue != 0.0 || RightValue != 1.0 || Invert);
    if (TargetPanel) {
        // The panel takes the values on every change, before OK is pressed; they have to be in
        // place before its images are rendered.
        TargetPanel->ContrastLeft = LeftValue;
        TargetPanel->ContrastRight = RightValue;
        TargetPanel->InvertingScale = Invert;
        TargetPanel->RenderLayerImages(false);
        TargetPanel->ArrangeControls();
    }
    if (TargetHistogram) {
        LayerDisplayState s;
        s.ContrastLeft = LeftValue;
        s.ContrastRight = RightValue;
        s.InvertingScale = Invert;
        // The flags name the parts of the state that are meant; the other fields of s keep their
        // defaults.
        TargetHistogram->PreviewDisplay(s, pdContrast | pdInversion);
    }
}

// Has to run again whenever Invert changes, as both the gradient and the side colours depend on
// it.
void TfmParameters::DrawContrastBar()
{
    plContrast->SetPicture(ContrastBarPicture(ColorScale, ColorCount, Invert));
    const ContrastBarColours c = Capture ? CaptureContrastBarColoursOf(ColorScale, ColorCount, Invert)
                                         : ContrastBarColoursOf(ColorScale, ColorCount, Invert);
    plContrast->SetColours(c.Min, c.Max, c.Splitter);
}

// Shared by the four radio buttons; the sender selects the preset.
void TfmParameters::alrbnKistaClick(TALRadioButton *sender)
{
    if (Ready)
        albnOK->setEnabled(true);
    SetPresetState(sender);
    ContrastPreset preset = ContrastPreset::Manually;
    if (sender == alrbnKista)
        preset = ContrastPreset::Gain;
    else if (sender == alrbnRak)
        preset = ContrastPreset::Cancer;
    else if (sender == alrbnInfiltracia)
        preset = ContrastPreset::Infiltration;
    // When the preset has no values of its own, the current limits and texts stay.
    if (const auto values = ContrastPresetValues(preset)) {
        LeftValue = values->first;
        RightValue = values->second;
        SetEditTextFromCode(aledContrastLeft, QString::asprintf("%1.2f", LeftValue));
        SetEditTextFromCode(aledContrastRight, QString::asprintf("%1.2f", RightValue));
    }
    plContrast->SetMinWidth(ContrastLeftWidth(LeftValue));
    plContrast->SetMaxWidth(ContrastRightWidth(RightValue));
    ApplyContrast();
}

// Invert is read before the bar is drawn, and OK is enabled before ApplyContrast, which may
// disable it when the box is back in its initial state.
void TfmParameters::alchbxInvertScaleClick()
{
    albnOK->setEnabled(true);
    Invert = alchbxInvertScale->isChecked();
    DrawContrastBar();
    ApplyContrast();
}

// Returns to 0, 1 and no inversion under the manual choice, so the fields are open for editing
// afterwards. Every control is set here by hand, since the setters of the bar report nothing.
void TfmParameters::albnDefaultClick()
{
    albnOK->setEnabled(true);
    SelectRadio(alrbnVruchn);
    SetPresetState(alrbnVruchn);
    // 92 is the side width that goes with the limits 0 and 1; aledContrastLeftKeyUp uses the same
    // number.
    plContrast->SetMinWidth(92);
    plContrast->SetMaxWidth(92);
    SetEditTextFromCode(aledContrastLeft, QStringLiteral("0.00"));
    SetEditTextFromCode(aledContrastRight, QStringLiteral("1.00"));
    LeftValue = 0;
    RightValue = 1;
    Invert = false;
    alchbxInvertScale->setChecked(false);
    DrawContrastBar();
    ApplyContrast();
}

void TfmParameters::hjvsplContrastLeftMoved()
{
    if (!Ready)
        return;
    albnOK->setEnabled(true);
    // Reads the width back from the bar, where it has already been clamped, not from the mouse
    // position.
    LeftValue = ContrastLeftFromWidth(plContrast->MinWidth());
    SetEditTextFromCode(aledContrastLeft, QString::asprintf("%1.2f", LeftValue));
    ApplyContrast();
}

void TfmParameters::hjvsplContrastRightMoved()
{
    if (!Ready)
        return;
    albnOK->setEnabled(true);
    RightValue = ContrastRightFromWidth(plContrast->MaxWidth());
    SetEditTextFromCode(aledContrastRight, QString::asprintf("%1.2f", RightValue));
    ApplyContrast();
}

// Applies each keystroke at once but leaves the text alone, so a half-typed number is not
// rewritten under the cursor. The value itself is not limited here: the bar clamps its width,
// while LeftValue or RightValue keeps what was typed until the key is released.
void TfmParameters::aledContrastLeftChange(TALEdit *edit)
{
    if (!Ready)
        return;
    albnOK->setEnabled(true);
    const double v = ScanDecimal(edit->text());
    if (edit == aledContrastLeft) {
        LeftValue = v;
        plContrast->SetMinWidth(ContrastLeftWidth(v));
    } else {
        RightValue = v;
        plContrast->SetMaxWidth(ContrastRightWidth(v));
    }
    ApplyContrast();
}

// Checks both fields after a key in either one: the left limit must not be below 0, the right not
// above 1.5, and left not above right. A side that breaks a rule goes back to its default with a
// sound.
void TfmParameters::aledContrastLeftKeyUp()
{
    const double left = ScanDecimal(aledContrastLeft->text());
    const double right = ScanDecimal(aledContrastRight->text());
    if (left < 0 || left > right) {
        PlayCriticalStop();
        SetEditTextFromCode(aledContrastLeft, QStringLiteral("0.00"));
        LeftValue = 0;
        plContrast->SetMinWidth(92);
        ApplyContrast();
    }
    // Still compares the numbers read at the start. With 1.20 and 1.00 both conditions hold, so
    // both sides are reset, to 0.00 and 1.00; with 0.20 and 1.60 only the right one is.
    if (right > 1.5 || right < left) {
        PlayCriticalStop();
        SetEditTextFromCode(aledContrastRight, QStringLiteral("1.00"));
        RightValue = 1;
        plContrast->SetMaxWidth(92);
        ApplyContrast();
    }
}

bool TfmParameters::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<TALEdit *>(watched);
    if (edit && (edit == aledContrastLeft || edit == aledContrastRight)) {
        if (event->type() == QEvent::KeyPress) {
            auto *e = static_cast<QKeyEvent *>(event);
            const QString t = edit->text();
            // The limit for typing (a longer text the dialog wrote itself stays whole).
            edit->setMaxLength(std::max(ContrastMaxLength(t), int(t.size())));
            // The result decides whether the field gets the key: true from an event filter stops
            // it here.
            return FilterDecimalKey(edit, e, &ContrastKeyFilter);
        }
        // A held key sends releases marked as auto-repeat; checking waits for the real one.
        if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
            RunGuarded([&] { aledContrastLeftKeyUp(); });
            return false;
        }
    }
    return TFormBase::eventFilter(watched, event);
}

void TfmParameters::showEvent(QShowEvent *e)
{
    aledContrastLeft->setEchoMode(QLineEdit::Normal);
    aledContrastRight->setEchoMode(QLineEdit::Normal);
    TFormBase::showEvent(e);
}

void TfmParameters::done(int result)
{
    // Dragging can leave the left limit above the right, as the sides may overlap and the range
    // check runs only on key releases. OK is then refused with a message and the dialog stays
    // open, because the base class's done is not reached. Equal limits pass, and so does Cancel
    // with whatever values.
    if (result == mrOk && LeftValue > RightValue) {
        ShowMessageBox(LoadText(1005));
        ModalResult = 0;
        return;
    }
    TFormBase::done(result);
}
