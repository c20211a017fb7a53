/*
 * Builds a two-page settings dialog in code and moves values between its controls and the
 * settings. The constructor creates the controls in numbered rows, ties each input to its label
 * through a tag, connects the handlers and then loads the stored values. ImageControls and
 * CalculationControls gather the control pointers, and both reading and showing go through them,
 * so the two directions stay matched. User changes end in ValueChanged, which does nothing until
 * showEvent has set Shown; that is why the first load leaves the save and restore buttons
 * disabled.
 */
#include "capture/Ufminisettings.h"

#include "capture/Ufmmain.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/guard.h"
#include "settings/settingsdialogparts.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>

namespace capture {

// Starts null, and the constructor does not set it, so creating a dialog does not by itself make
// it reachable here.
TfmINISettings *fmINISettings = nullptr;

namespace {
constexpr int kRowHeight = 23;
constexpr int kControlLeft = 262;

// Row numbers count from 0 on each page: row 3 puts the label's top at 10 + 3 * 23 = 79. The label
// starts at 12 and is 242 wide, so it ends at 254, 8 pixels before the control column.
QLabel *NewLabel(QWidget *parent, const char *name, int row, int textId)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(12, 10 + row * kRowHeight, kControlLeft - 20, 17);
    SetLabelColor(l, look::Grey);
    SetCaption(l, textId);
    return l;
}

// The edit is 3 pixels taller than the label and starts 2 higher, which keeps both on about the
// same middle line. Use the label's row number, or the pair drifts apart.
TALEdit *NewEdit(QWidget *parent, const char *name, int row)
{
    auto *e = new TALEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(kControlLeft, 8 + row * kRowHeight, 60, 20);
    return e;
}

// Every check box gets the same caption; what it switches is told by the label in its row.
TALCheckBox *NewCheckBox(QWidget *parent, const char *name, int row)
{
    auto *b = new TALCheckBox(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(kControlLeft, 10 + row * kRowHeight, 120, 17);
    SetCaption(b, 1607);
    return b;
}

// The top is 321 - 24 = 297 and the height 22, so a button keeps 2 pixels free above and below
// inside the strip from 295 to 321.
TALButton *NewButton(QWidget *parent, const char *name, int x, int textId)
{
    auto *b = new TALButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, TfmINISettings::kClientHeight - 24, 124, 22);
    SetCaption(b, textId);
    return b;
}

// A plain edit: black on white whatever the pointer and focus, grey on silver when disabled or read-only.
// True when nothing changed (paint now).
bool PaintPlainEdit(TALEdit *e)
{
    const bool enabled = e->isEnabled() && !e->isReadOnly();
    const QRgb field = enabled ? look::White : look::Silver;
    const QRgb text = enabled ? look::Black : look::Grey;
    // Compared before the assignments below; afterwards the colours would always match and a
    // change would go unreported.
    const bool same = e->Color == field && e->BorderColor == look::Grey && e->FontColor == text;
    e->Color = field;
    e->BorderColor = look::Grey;
    e->FontColor = text;
    QPalette pal = e->palette();
    // All three groups get the same colours, so Qt does not switch to another shade when the
    // window loses focus or the edit is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, QColor::fromRgb(field));
        pal.setColor(group, QPalette::Window, QColor::fromRgb(field));
        pal.setColor(group, QPalette::Text, QColor::fromRgb(text));
    }
    // This runs from the edit's paint hook, and setPalette asks for another repaint. Setting it
    // only on a real difference keeps painting from triggering itself over and over.
    if (pal != e->palette())
        e->setPalette(pal);
    return same;
}
} // namespace

TfmINISettings::TfmINISettings(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmINISettings"));
    SetClientSize(kClientWidth, kClientHeight);
    // The frame of the buttons' strip under the pages.
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 295, kClientWidth, kClientHeight - 295);

    RzPageControl1 = new QTabWidget(this);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    RzPageControl1->setGeometry(0, 0, kClientWidth, 295);
    // The strip beside the tabs shows what lies behind the dialog's black.
    StyleSettingsPages(RzPageControl1, look::White);
    rztshIzobr = NewSettingsPage(RzPageControl1, "rztshIzobr", 2003);
    rztshVichisl = NewSettingsPage(RzPageControl1, "rztshVichisl", 3800);

    // Image.
    QWidget *p = rztshIzobr;
    lContrastLeftDiagnos = NewLabel(p, "lContrastLeftDiagnos", 0, 25104);
    rzedContrastLeft = NewEdit(p, "rzedContrastLeft", 0);
    lContrastRightDiagnos = NewLabel(p, "lContrastRightDiagnos", 1, 25105);
    rzedContrastRight = NewEdit(p, "rzedContrastRight", 1);
    lInversionScaleDiagnos = NewLabel(p, "lInversionScaleDiagnos", 2, 25119);
    rzchbxInversionScale = NewCheckBox(p, "rzchbxInversionScale", 2);
    lScaleDiagnos = NewLabel(p, "lScaleDiagnos", 3, 1300);
    rzrbnScale16 = new TALRadioButton(p);
    rzrbnScale32 = new TALRadioButton(p);
    rzrbnScale64 = new TALRadioButton(p);
    // Three buttons share row 3, 46 pixels apart: they start at 262, 308 and 354, each 44 wide.
    int x = kControlLeft;
    for (auto [b, name, caption] : {std::tuple{rzrbnScale16, "rzrbnScale16", "16"},
                                    std::tuple{rzrbnScale32, "rzrbnScale32", "32"},
                                    std::tuple{rzrbnScale64, "rzrbnScale64", "64"}}) {
        b->setObjectName(QLatin1String(name));
        b->setGeometry(x, 10 + 3 * kRowHeight, 44, 17);
        b->setText(QLatin1String(caption));
        // Qt applies this exclusion among buttons of one parent, so the three must stay children
        // of the same page.
        b->setAutoExclusive(true);
        x += 46;
    }
    lColorScaleDiagnos = NewLabel(p, "lColorScaleDiagnos", 4, 147);
    rzchbxColorScale = NewCheckBox(p, "rzchbxColorScale", 4);
    lIntegralDiagnos = NewLabel(p, "lIntegralDiagnos", 5, 25111);
    rzchbxIntegral = NewCheckBox(p, "rzchbxIntegral", 5);
    lSelectDiagnos = NewLabel(p, "lSelectDiagnos", 6, 25106);
    rzchbxSelect = NewCheckBox(p, "rzchbxSelect", 6);
    lDobrDiagnos = NewLabel(p, "lDobrDiagnos", 7, 908);
    rzchbxDobr = NewCheckBox(p, "rzchbxDobr", 7);
    lPodozrDiagnos = NewLabel(p, "lPodozrDiagnos", 8, 909);
    rzchbxPodozr = NewCheckBox(p, "rzchbxPodozr", 8);
    lSelectLeftDiagnos = NewLabel(p, "lSelectLeftDiagnos", 9, 902);
    rzedSelectLeft = NewEdit(p, "rzedSelectLeft", 9);
    lSelectRightDiagnos = NewLabel(p, "lSelectRightDiagnos", 10, 903);
    rzedSelectRight = NewEdit(p, "rzedSelectRight", 10);

    // Calculation.
    p = rztshVichisl;
    lCorrect = NewLabel(p, "lCorrect", 0, 25109);
    rzedCorrect = NewEdit(p, "rzedCorrect", 0);
    lRelativeScale = NewLabel(p, "lRelativeScale", 1, 25110);
    rzchbxRelativeScale = NewCheckBox(p, "rzchbxRelativeScale", 1);
    lScaleMin = NewLabel(p, "lScaleMin", 2, 25120);
    rzedScaleMin = NewEdit(p, "rzedScaleMin", 2);
    lScaleMax = NewLabel(p, "lScaleMax", 3, 25121);
    rzedScaleMax = NewEdit(p, "rzedScaleMax", 3);

    rzbnOK = NewButton(this, "rzbnOK", 10, 504);
    rzbnOK->ModalResult = mrOk;
    rzbnDefault = NewButton(this, "rzbnDefault", 144, 1004);
    rzbnCancel = NewButton(this, "rzbnCancel", 278, 225);
    rzbnCancel->ModalResult = mrCancel;
    // Nothing has been changed yet; ValueChanged enables both later.
    rzbnOK->setEnabled(false);
    rzbnDefault->setEnabled(false);

    // Each row's control and its label share a Tag.
    const std::pair<QWidget *, std::pair<int, QLabel *>> tagged[] = {
        {rzedContrastLeft, {1, lContrastLeftDiagnos}},   {rzedContrastRight, {2, lContrastRightDiagnos}},
        {rzedSelectLeft, {3, lSelectLeftDiagnos}},       {rzedSelectRight, {4, lSelectRightDiagnos}},
        {rzedCorrect, {5, lCorrect}},                    {rzedScaleMin, {6, lScaleMin}},
        {rzedScaleMax, {7, lScaleMax}},                  {rzrbnScale16, {8, lScaleDiagnos}},
        {rzrbnScale32, {8, lScaleDiagnos}},              {rzrbnScale64, {8, lScaleDiagnos}},
        {rzchbxInversionScale, {9, lInversionScaleDiagnos}}, {rzchbxColorScale, {10, lColorScaleDiagnos}},
        {rzchbxIntegral, {11, lIntegralDiagnos}},        {rzchbxSelect, {12, lSelectDiagnos}},
        {rzchbxDobr, {13, lDobrDiagnos}},                {rzchbxPodozr, {14, lPodozrDiagnos}},
        {rzchbxRelativeScale, {15, lRelativeScale}}};
    // The three scale buttons share tag 8 and so light one label. Inserting tag 8 three times is
    // harmless, since each insert stores the same label.
    for (const auto &[control, tag] : tagged) {
        FTags.insert(control, tag.first);
        FTagLabels.insert(tag.first, tag.second);
        control->installEventFilter(this);
    }

    ApplyFormFonts(this);
    SetFormFont(RzPageControl1);
    // The edits are plain; their captions light by the mouse only (their Tag), not by the edit's own paint hook.
    for (TALEdit *e : NumberEdits()) {
        e->OnPaint = [](TALEdit *edit) { return PaintPlainEdit(edit); };
        InstallDecimalFilter(e, true);
        connect(e, &QLineEdit::textChanged, this, [this] { ValueChanged(); });
    }
    // These two boxes decide which other controls are enabled, so their clicks go through
    // rzchbxSelectClick, which ends in ValueChanged itself.
    for (TALCheckBox *b : {rzchbxSelect, rzchbxRelativeScale})
        b->OnClick = [this] { rzchbxSelectClick(); };
    for (TALButtonBase *b : std::initializer_list<TALButtonBase *>{rzchbxInversionScale, rzchbxColorScale,
                                                                  rzchbxIntegral, rzchbxDobr, rzchbxPodozr,
                                                                  rzrbnScale16, rzrbnScale32, rzrbnScale64})
        b->OnClick = [this] { ValueChanged(); };
    rzbnOK->OnClick = [this] { SaveKeepingDialogOpen(*this, rzbnOK, [this] { SaveFormToSettings(); }); };
    rzbnDefault->OnClick = [this] { LoadSettingsToForm(true); };
    BindDialogKeys(this, rzbnCancel);
    EnableBackgroundDrag(this, {RzPageControl1, rztshIzobr, rztshVichisl, RzBorder1});

    // The handlers are already connected, so filling the edits fires textChanged; Shown is still
    // false and ValueChanged ignores it.
    LoadSettingsToForm(false);
    RzPageControl1->setCurrentIndex(0);
    // Centred on the main window.
    QRect over = fmMain ? fmMain->geometry() : QRect();
    // Without a main window the primary screen's free area is used; with no screen either, the
    // dialog is not moved.
    if (over.isEmpty())
        if (const QScreen *s = QGuiApplication::primaryScreen())
            over = s->availableGeometry();
    if (!over.isEmpty())
        move(over.center() - rect().center());
}

QList<TALEdit *> TfmINISettings::NumberEdits() const
{
    return {rzedContrastLeft, rzedContrastRight, rzedSelectLeft, rzedSelectRight, rzedCorrect, rzedScaleMin,
            rzedScaleMax};
}

// The order is positional: swapping two edits here would still compile but would exchange their
// settings.
TSettingsImageControls TfmINISettings::ImageControls() const
{
    return {rzedContrastLeft,     rzedContrastRight, rzedSelectLeft, rzedSelectRight,
            rzchbxInversionScale, rzchbxColorScale,  rzchbxIntegral, rzchbxSelect,
            rzchbxDobr,           rzchbxPodozr,      {rzrbnScale16, rzrbnScale32, rzrbnScale64}};
}

TSettingsCalculationControls TfmINISettings::CalculationControls() const
{
    return {rzedCorrect, rzedScaleMin, rzedScaleMax, rzchbxRelativeScale};
}

// Fields outside the screening group and the calculation values keep the defaults of
// TSettingsDialogValues.
TSettingsDialogValues TfmINISettings::FormValues() const
{
    // The station works in screening mode: its image page is the screening group, all of it.
    TSettingsDialogValues v;
    v.Screening = ReadImageGroup(ImageControls());
    ReadCalculationValues(CalculationControls(), v);
    return v;
}

void TfmINISettings::ShowValues(const TSettingsDialogValues &v)
{
    ShowImageGroup(ImageControls(), v.Screening);
    ShowCalculationValues(CalculationControls(), v);
}

// The enabling is worked out again after the boxes have their new states. On a shown dialog this
// also enables the save button, so restored factory values can be saved.
void TfmINISettings::LoadSettingsToForm(bool factory)
{
    ShowValues(ReadCaptureSettingsValues(factory));
    rzchbxSelectClick();
}

void TfmINISettings::SaveFormToSettings() { WriteCaptureSettingsValues(FormValues()); }

void TfmINISettings::rzchbxSelectClick()
{
    const TSettingsEnabling e = SettingsEnabling(rzchbxSelect->isChecked(), rzchbxRelativeScale->isChecked());
    for (QWidget *w : std::initializer_list<QWidget *>{rzchbxDobr, rzchbxPodozr, rzedSelectLeft, rzedSelectRight})
        w->setEnabled(e.HighlightDetails);
    rzedScaleMin->setEnabled(e.ScaleBounds);
    rzedScaleMax->setEnabled(e.ScaleBounds);
    ValueChanged();
}

// There is no comparison with the loaded values: typing a digit and deleting it again still leaves
// both buttons enabled.
void TfmINISettings::ValueChanged()
{
    if (!Shown)
        return;
    rzbnOK->setEnabled(true);
    rzbnDefault->setEnabled(true);
}

void TfmINISettings::showEvent(QShowEvent *e)
{
    TFormBase::showEvent(e);
    // Set after the base class has handled the event, and not cleared here when the dialog hides.
    Shown = true;
}

void TfmINISettings::done(int result)
{
    // The result is not looked at, so saving and cancelling both reach this call, and it comes
    // before the base class ends the dialog.
    RereadSettingsOnClose(FClosed);
    TFormBase::done(result);
}

// Looks up control to tag, then tag to label: the pointer over rzrbnScale32 gives 8 and whitens
// lScaleDiagnos, and leaving turns it grey. The event is passed on, so the control still gets its
// own hover handling.
bool TfmINISettings::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        if (auto *w = qobject_cast<QWidget *>(watched); w && FTags.contains(w))
            if (QLabel *l = FTagLabels.value(FTags.value(w)))
                SetLabelColor(l, event->type() == QEvent::Enter ? look::White : look::Grey);
    return TFormBase::eventFilter(watched, event);
}

} // namespace capture
