/*
 * Shows a modal set of highlight controls and carries each accepted change straight into a panel
 * or a histogram window. SetupHighlight loads the starting values and raises Ready at its end;
 * until then the shared handler alchbxSelectRegionClick adjusts the controls and returns early.
 * With Ready up, the handler reads the controls again, compares them with the starting values to
 * switch OK, and writes them to the target. Ready also drops while the handler itself fills or
 * clears the edits after a grading, because a text change leads back into the same handler. The
 * key filter and done guard the typed numbers.
 */
#include "measurement/Ufmselectregion.h"

#include <QKeyEvent>
#include <QLabel>

#include "measurement/Upatientdata.h"
#include "measurement/displaydialogs.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"

TfmSelectRegion *fmSelectRegion = nullptr;

TfmSelectRegion::TfmSelectRegion(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmSelectRegion"));
    SetClientSize(243, 182);
    HelpContext = HelpContexts::SelectRegion;
    setProperty("HelpContext", HelpContexts::SelectRegion);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 243, 182);
    RzBorder1->PenColor = look::Grey;
    RzBorder1->BrushColor = look::Black;
    RzBorder1->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto box = [this](int y, int tag) {
        auto *b = new TALCheckBox(this);
        b->setGeometry(10, y, 225, 17);
        b->Tag = tag;
        // The lambda holds b by value: the local variable is gone when the click arrives, while
        // the check box lives on as a child of the dialog.
        b->OnClick = [this, b] { alchbxSelectRegionClick(b); };
        return b;
    };
    alchbxSelectRegion = box(8, 0);
    // Both grading boxes carry Tag 1. The click handler tells its senders apart by pointer, so the
    // equal tags do not matter to it.
    alchbxDobrIzmen = box(32, 1);
    alchbxPodozrIzmen = box(54, 1);
    alrbnVruchn = new TALRadioButton(this);
    alrbnVruchn->setGeometry(10, 78, 225, 17);
    alrbnVruchn->Tag = 2;
    // A lone radio button: the dialog keeps it selected or not itself.
    alrbnVruchn->setAutoExclusive(false);
    alrbnVruchn->setChecked(true);
    alrbnVruchn->OnClick = [this] {
        alrbnVruchn->setChecked(true); // a click selects, never unselects
        alchbxSelectRegionClick(alrbnVruchn);
    };

    auto edit = [this](int y, int tag, QLabel *&label) {
        label = new QLabel(this);
        label->setGeometry(28, y + 2, 140, 16);
        SetLabelColor(label, look::White);
        auto *e = new TALEdit(this);
        e->setGeometry(173, y, 60, 20);
        e->setMaxLength(4);
        e->Tag = tag;
        e->CaptionLabel = label;
        e->setContextMenuPolicy(Qt::NoContextMenu);
        // The filter passes key presses through FilterDecimalKey and starts the check of the 1.3
        // limit when a key is released.
        e->installEventFilter(this);
        connect(e, &QLineEdit::textChanged, this, [this, e] { RunGuarded([&] { alchbxSelectRegionClick(e); }); });
        return e;
    };
    aledSelectLeft = edit(102, 0, lSelectLeft);
    aledSelectLeft->setObjectName(QStringLiteral("aledSelectLeft"));
    aledSelectRight = edit(126, 1, lSelectRight);
    aledSelectRight->setObjectName(QStringLiteral("aledSelectRight"));

    albnOK = new TALButton(this);
    albnOK->setGeometry(10, 152, 105, 24);
    albnOK->ModalResult = mrOk;
    // OK starts disabled. The handler enables it once a value differs from those stored by
    // SetupHighlight.
    albnOK->setEnabled(false);
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(128, 152, 105, 24);
    albnCancel->ModalResult = mrCancel;

    SetCaptions({{alchbxSelectRegion, 900}, {alchbxDobrIzmen, 908}, {alchbxPodozrIzmen, 909}, {alrbnVruchn, 901},
                 {lSelectLeft, 902}, {lSelectRight, 903}, {albnOK, 301}, {albnCancel, 225}});
    ApplyFormFonts(this);
    BindDialogKeys(this, albnCancel, albnOK);
    EnableBackgroundDrag(this, {lSelectLeft, lSelectRight});
}

// Must run before the dialog is used: without it Ready stays false, and the handler neither
// previews nor enables OK. Each value is stored twice, as the current one and as the initial one
// for the later comparison.
void TfmSelectRegion::SetupHighlight(bool highlight, bool benign, double lower, double upper, bool suspicious,
                                     TIzmerPanel *panel, TDisplayPreview *histogram)
{
    TargetPanel = panel;
    TargetHistogram = histogram;
    InitialLower = LowerValue = lower;
    InitialUpper = UpperValue = upper;
    InitialHighlight = Highlight = highlight;
    InitialBenign = Benign = benign;
    InitialSuspicious = Suspicious = suspicious;
    alchbxSelectRegion->setChecked(highlight);
    alchbxDobrIzmen->setChecked(benign);
    alchbxPodozrIzmen->setChecked(suspicious);
    // Manual is what remains when neither grading is on: benign false and suspicious false check
    // the radio button, either one true clears it.
    alrbnVruchn->setChecked(!benign && !suspicious);
    // Ready is still clear: the edits' change handler only sets the controls' states.
    SetEditTextFromCode(aledSelectLeft, QString::asprintf("%1.2f", lower));
    SetEditTextFromCode(aledSelectRight, QString::asprintf("%1.2f", upper));
    // With Ready still false this call copies the boxes into the fields and sets which controls
    // can be used, then returns before it touches the target.
    alchbxSelectRegionClick(alchbxSelectRegion);
    // The graded ranges of a panel differ from layer to layer: no single range is shown.
    if ((benign || suspicious) && !TargetHistogram) {
        aledSelectLeft->clear();
        aledSelectRight->clear();
    }
    Ready = true;
}

// The sender matters for the exclusion step alone. What follows reads the state of all controls,
// so the result is the same whichever control was changed last.
void TfmSelectRegion::alchbxSelectRegionClick(QObject *sender)
{
    // 1.-2. Manually and the grading boxes exclude each other.
    if (sender == alrbnVruchn && alrbnVruchn->isChecked()) {
        alchbxDobrIzmen->setChecked(false);
        alchbxPodozrIzmen->setChecked(false);
    }
    // Clearing the last grading box brings the manual choice back, so the dialog is not left
    // without a mode.
    if (sender == alchbxDobrIzmen || sender == alchbxPodozrIzmen)
        alrbnVruchn->setChecked(!alchbxDobrIzmen->isChecked() && !alchbxPodozrIzmen->isChecked());
    // 3.-5. The values of the boxes and the controls' states.
    Highlight = alchbxSelectRegion->isChecked();
    Benign = alchbxDobrIzmen->isChecked();
    Suspicious = alchbxPodozrIzmen->isChecked();
    const HighlightControls c = HighlightControlsOf(Highlight, Benign, Suspicious);
    alrbnVruchn->setEnabled(c.ManualEnabled);
    alchbxDobrIzmen->setEnabled(c.GradingEnabled);
    alchbxPodozrIzmen->setEnabled(c.GradingEnabled);
    aledSelectLeft->setReadOnly(c.EditsReadOnly);
    aledSelectRight->setReadOnly(c.EditsReadOnly);
    for (QLabel *l : {lSelectLeft, lSelectRight})
        SetLabelColor(l, c.EditsReadOnly ? look::Grey : look::White);
    aledSelectLeft->update();
    aledSelectRight->update();
    if (!Ready)
        return;
    // 7. A manual range needs both values: the initial ones come back.
    if (alrbnVruchn->isChecked() && (aledSelectLeft->text().isEmpty() || aledSelectRight->text().isEmpty())) {
        SetEditTextFromCode(aledSelectLeft, QString::asprintf("%1.2f", InitialLower));
        SetEditTextFromCode(aledSelectRight, QString::asprintf("%1.2f", InitialUpper));
    }
    // 8.-10.
    albnOK->setEnabled(true);
    LowerValue = ScanDecimal(aledSelectLeft->text());
    UpperValue = ScanDecimal(aledSelectRight->text());
    // Exact comparison of all five values: going back to the starting state by hand switches OK
    // off again.
    if (LowerValue == InitialLower && UpperValue == InitialUpper && Highlight == InitialHighlight &&
        Benign == InitialBenign && Suspicious == InitialSuspicious)
        albnOK->setEnabled(false);
    // 11.-12. The preview.
    if (TargetPanel) {
        // The panel's fields are set before RenderLayerImages, which reads them through
        // DisplayState; the other way round the preview would lag one change behind.
        TargetPanel->HighlightLower = LowerValue;
        TargetPanel->HighlightUpper = UpperValue;
        TargetPanel->HighlightArea = Highlight;
        TargetPanel->BenignChanges = Benign;
        TargetPanel->SuspiciousChanges = Suspicious;
        TargetPanel->RenderLayerImages(false);
        TargetPanel->ArrangeControls();
    }
    if (TargetHistogram) {
        LayerDisplayState s;
        s.HighlightLower = LowerValue;
        s.HighlightUpper = UpperValue;
        s.HighlightArea = Highlight;
        s.BenignChanges = Benign;
        s.SuspiciousChanges = Suspicious;
        // Only the highlight fields of s were filled in; pdHighlight names that group, and the
        // others hold their defaults.
        TargetHistogram->PreviewDisplay(s, pdHighlight);
        // With a grading the limits come from the histogram window, and HighlightShownRange picks
        // the pair to show. LowerValue and UpperValue take that pair too, so the caller reads the
        // same range that the edits show.
        if (Benign || Suspicious) {
            double bl = 0, bu = 0, sl = 0, su = 0;
            TargetHistogram->GradedRanges(bl, bu, sl, su);
            const auto [lo, hi] = HighlightShownRange(Benign, Suspicious, bl, bu, sl, su);
            Ready = false;
            LowerValue = lo;
            UpperValue = hi;
            SetEditTextFromCode(aledSelectLeft, QString::asprintf("%1.2f", lo));
            SetEditTextFromCode(aledSelectRight, QString::asprintf("%1.2f", hi));
            Ready = true;
        }
    }
    // 13.
    if ((Benign || Suspicious) && !TargetHistogram) {
        Ready = false;
        aledSelectLeft->clear();
        aledSelectRight->clear();
        Ready = true;
    }
}

// Checks both edits, whichever one the key was released in. A number above 1.3 is replaced by the
// end of the scale on its own side: 1.50 on the left becomes 0.00, 1.50 on the right becomes 1.30.
void TfmSelectRegion::aledSelectLeftKeyUp()
{
    if (ScanDecimal(aledSelectLeft->text()) > 1.3) {
        PlayCriticalStop();
        SetEditTextFromCode(aledSelectLeft, QStringLiteral("0.00"));
    }
    if (ScanDecimal(aledSelectRight->text()) > 1.3) {
        PlayCriticalStop();
        SetEditTextFromCode(aledSelectRight, QStringLiteral("1.30"));
    }
}

bool TfmSelectRegion::eventFilter(QObject *watched, QEvent *event)
{
    auto *edit = qobject_cast<TALEdit *>(watched);
    if (edit && (edit == aledSelectLeft || edit == aledSelectRight)) {
        if (event->type() == QEvent::KeyPress) {
            auto *e = static_cast<QKeyEvent *>(event);
            // A true result ends the event here, so a refused key does not reach the edit.
            return FilterDecimalKey(edit, e, &HighlightKeyFilter);
        }
        // Releases made by auto-repeat are passed over: holding a key down checks the limit once,
        // when it is let go.
        if (event->type() == QEvent::KeyRelease && !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
            RunGuarded([&] { aledSelectLeftKeyUp(); });
            return false;
        }
    }
    return TFormBase::eventFilter(watched, event);
}

void TfmSelectRegion::showEvent(QShowEvent *e)
{
    aledSelectLeft->setEchoMode(QLineEdit::Normal);
    aledSelectRight->setEchoMode(QLineEdit::Normal);
    TFormBase::showEvent(e);
}

void TfmSelectRegion::done(int result)
{
    // Holds back OK alone; Cancel passes. Equal limits are accepted, such as 0.50 to 0.50, while
    // 0.60 to 0.50 shows the message and skips the base class, which keeps the dialog open.
    // ModalResult returns to 0 so that the refused OK does not linger.
    if (result == mrOk && UpperValue < LowerValue) {
        ShowMessageBox(LoadText(904));
        ModalResult = 0;
        return;
    }
    TFormBase::done(result);
}
