/*
 * Builds the dialog that collects the conditions of a measurement and hands them to the records.
 * The constructor creates and wires the controls by hand, then loads the opening state. After that
 * the handlers work on snapshots: ReadControls gathers the states into a TConditionsInput, a rule
 * function checks or changes it, and WriteControls puts it back. Ready is the shared switch that
 * keeps the leaving and last-menses checks quiet while code is setting the controls. START takes a
 * last snapshot and passes it to FillMeasurementRecords, which fills the caller's records.
 */
#include "acquisition/Ufmizmersettings.h"

#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/screencentre.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QRegion>
#include <QTimer>

TfmIzmerSettings *fmIzmerSettings = nullptr;

namespace {
// Client widths of the folded and the unfolded form. The conditions column ends before x = 267,
// while the oscillator border starts at 270 and the segment strip at 272, so the narrow width
// alone cuts both off.
constexpr int kNarrowWidth = 267;
constexpr int kWideWidth = 585;

QLabel *NewLabel(QWidget *parent, int x, int y, int w, int h = 16)
{
    auto *l = new QLabel(parent);
    l->setGeometry(x, y, w, h);
    SetLabelColor(l, look::Grey);
    return l;
}

TALRadioButton *NewRadio(QWidget *parent, int x, int y, int w)
{
    auto *b = new TALRadioButton(parent);
    b->setGeometry(x, y, w, 17);
    // Qt treats auto-exclusive radios under one parent as a single group. Position, side and
    // special condition all sit on the form and would clear one another.
    b->setAutoExclusive(false); // groups are kept by the form
    return b;
}

// The tag is the edit's index in the workstation's tagLabel table and so selects the caption that
// its painting lights. The capture layout replaces both the tag and the length limit later in the
// constructor.
TALEdit *NewEdit(QWidget *parent, int x, int y, int w, int maxLength, int tag)
{
    auto *e = new TALEdit(parent);
    e->setGeometry(x, y, w, 20);
    e->setMaxLength(maxLength);
    e->Tag = tag;
    InstallDigitsFilter(e);
    return e;
}

// The alpha byte is masked off because QColor::rgb() returns 0xFF there, and the constant need not
// carry the same.
bool IsWhite(QRgb c) { return (c & 0xFFFFFF) == (look::White & 0xFFFFFF); }
bool LabelWhite(const QLabel *l) { return IsWhite(l->palette().color(QPalette::WindowText).rgb()); }

// Sets a radio from code: the form's radios are not auto-exclusive, so none may be selected.
void SetRadio(TALRadioButton *b, bool checked)
{
    if (b->isChecked() != checked)
        b->setChecked(checked);
}
} // namespace

// The two record pointers are kept, not the records' contents, so the records must outlive the
// dialog. The measurements pointer may not be null, because the opening state is read from its
// first element; currentPanelRecord may be.
TfmIzmerSettings::TfmIzmerSettings(IZMER_DATA *measurements, const IZMER_DATA *currentPanelRecord, QDate today,
                                   std::function<uint32_t()> stamp, TConditionsLayout layout, QWidget *parent)
    : TFormBase(parent), Layout(layout), Measurements(measurements), CurrentPanelRecord(currentPanelRecord),
      Stamp(std::move(stamp))
{
    const bool capture = Layout == TConditionsLayout::Capture;
    // The capture station shows it in the middle of the screen, like its message boxes.
    if (capture)
        CentreOnEveryShow(this);
    SetClientSize(kWideWidth, 347);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, kWideWidth, 347);

    // Conditions column.
    lUslProvedIzer = NewLabel(this, 8, 6, 230);
    lPosition = NewLabel(this, 8, 30, 70);
    alrbnPositionStand = NewRadio(this, 80, 30, 85);
    alrbnPositionLay = NewRadio(this, 170, 30, 85);
    lSide = NewLabel(this, 8, 52, 70);
    alrbnSideLeft = NewRadio(this, 80, 52, 85);
    alrbnSideRight = NewRadio(this, 170, 52, 85);
    // A radio inside a QButtonGroup excludes only the members of that group, so the two pairs stay
    // independent although they share a parent. An exclusive group cannot be emptied by
    // unchecking, which is why WriteControls only checks one member of each pair.
    for (auto [a, b] : {std::pair{alrbnPositionStand, alrbnPositionLay}, std::pair{alrbnSideLeft, alrbnSideRight}}) {
        auto *group = new QButtonGroup(this);
        a->setAutoExclusive(true);
        b->setAutoExclusive(true);
        group->addButton(a);
        group->addButton(b);
    }
    alrbnPositionLay->setChecked(true);
    alrbnSideLeft->setChecked(true);

    lSpecUsl = NewLabel(this, 8, 78, 250);
    lLastMenses = NewLabel(this, 8, 100, 90);
    aledLastMensesDate = NewEdit(this, 100, 98, 26, 2, 7);
    lLastMensesDay = NewLabel(this, 100, 120, 40);
    aledLastMensesMonth = NewEdit(this, 145, 98, 26, 2, 8);
    lLastMensesMonth = NewLabel(this, 145, 120, 45);
    aledLastMensesYear = NewEdit(this, 195, 98, 44, 4, 9);
    lLastMensesYear = NewLabel(this, 195, 120, 45);

    alrbnPhaze1 = NewRadio(this, 8, 144, 110);
    aledDaysPhaze1 = NewEdit(this, 125, 142, 30, 2, 1);
    lDaysPhaze1 = NewLabel(this, 160, 144, 90);
    alrbnPhaze2 = NewRadio(this, 8, 168, 110);
    aledDaysPhaze2 = NewEdit(this, 125, 166, 30, 2, 2);
    lDaysPhaze2 = NewLabel(this, 160, 168, 90);
    alrbnAmmenory = NewRadio(this, 8, 192, 110);
    aledYearsAmmenory = NewEdit(this, 125, 190, 30, 2, 3);
    lYearsAmmenory = NewLabel(this, 160, 192, 90);
    alrbnPregancy = NewRadio(this, 8, 216, 110);
    aledWeeksPregancy = NewEdit(this, 125, 214, 30, 2, 4);
    lWeeksPregancy = NewLabel(this, 160, 216, 90);
    alrbnLactation = NewRadio(this, 8, 240, 110);
    // Tags 1 to 6 are the edit's position in SpecialEdits plus one. That array has the lactation
    // days before the months, hence 6 here and 5 for the days below.
    aledMonthsLactation = NewEdit(this, 125, 238, 30, 2, 6);
    lMonthsLactation = NewLabel(this, 160, 240, 90);
    aledDaysLactation = NewEdit(this, 125, 262, 30, 2, 5);
    lDaysLactation = NewLabel(this, 160, 264, 90);
    alchbxDelivery = new TALCheckBox(this);
    alchbxDelivery->setGeometry(8, 290, 200, 17);

    albnStart = new TALButton(this);
    albnStart->setGeometry(8, 316, 120, 24);
    albnStart->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(138, 316, 120, 24);
    albnCancel->ModalResult = mrCancel;
    albnSegment = new TALButton(this);
    albnSegment->setGeometry(kNarrowWidth - 19, 1, 18, 18);

    // Segment strip.
    lSegmen = NewLabel(this, 276, 8, 200);
    plSegment = new QWidget(this);
    plSegment->setGeometry(272, 28, 290, 50);
    plSegment->setAutoFillBackground(true);
    QPalette black = plSegment->palette();
    black.setColor(QPalette::Window, Qt::black);
    plSegment->setPalette(black);
    alrbnSegmVerhn = NewRadio(plSegment, 4, 4, 130);
    alrbnSegmNaruzhn = NewRadio(plSegment, 140, 4, 130);
    alrbnSegmNizhn = NewRadio(plSegment, 4, 26, 130);
    alrbnSegmVnutren = NewRadio(plSegment, 140, 26, 130);
    // This order is the index order of TConditionsInput::Segment in ReadControls and
    // WriteControls. Reordering it would change which segment gets stored.
    SegmentRadios = {alrbnSegmVerhn, alrbnSegmNaruzhn, alrbnSegmNizhn, alrbnSegmVnutren};

    // Oscillator section (outside the visible region; its values reach the records all the same).
    RzBorder2 = new TShape(this);
    RzBorder2->setGeometry(270, 82, 314, 264);
    RzBorder2->hide();
    lVozhbuzhdParametr = NewLabel(this, 280, 90, 290);
    alchbxIzmer2 = new TALCheckBox(this);
    alchbxIzmer2->setGeometry(460, 112, 50, 17);
    alchbxIzmer3 = new TALCheckBox(this);
    alchbxIzmer3->setGeometry(520, 112, 50, 17);
    lPeriods = NewLabel(this, 280, 138, 120);
    lFreq = NewLabel(this, 280, 166, 120);
    lCurrent = NewLabel(this, 280, 194, 120);
    // One column per measurement and one row per value. The second measurement's frequency, m = 1
    // and f = 1, lands at x = 465, y = 164 with tag 11, and the frequency edits of the other two
    // measurements carry the same tag.
    for (int m = 0; m < 3; ++m)
        for (int f = 0; f < 3; ++f)
            OscillatorEdits[size_t(m)][size_t(f)] = NewEdit(this, 405 + 60 * m, 136 + 28 * f, 40, 3, 10 + f);
    // Second names for the same nine edits; the array stays the way to reach them by index.
    aledPeriods = OscillatorEdits[0][0], aledFreq = OscillatorEdits[0][1], aledCurrent = OscillatorEdits[0][2];
    aledPeriods2 = OscillatorEdits[1][0], aledFreq2 = OscillatorEdits[1][1], aledCurrent2 = OscillatorEdits[1][2];
    aledPeriods3 = OscillatorEdits[2][0], aledFreq3 = OscillatorEdits[2][1], aledCurrent3 = OscillatorEdits[2][2];
    // Read-only stops typing only. setText still works on these edits, so WriteControls and the
    // default button can change them.
    for (TALEdit *e : OscillatorEdits[0])
        e->setReadOnly(true);
    albnDefault = new TALButton(this);
    albnDefault->setGeometry(405, 240, 160, 24);

    // Both arrays follow the index order of the Special part of TConditionsInput. They do not run
    // in parallel to the end: there are five radios but six edits, because lactation at index 4
    // owns the edits at 4 and 5.
    SpecialRadios = {alrbnPhaze1, alrbnPhaze2, alrbnAmmenory, alrbnPregancy, alrbnLactation};
    SpecialEdits = {aledDaysPhaze1, aledDaysPhaze2, aledYearsAmmenory, aledWeeksPregancy, aledDaysLactation,
                    aledMonthsLactation};

    // Fonts and captions.
    ApplyFormFonts(this);
    // Text ids are shared where the unit is the same: 214 captions the days, 215 the months and
    // 216 the years.
    SetCaptions({{lUslProvedIzer, 200}, {lPosition, 201}, {alrbnPositionStand, 202}, {alrbnPositionLay, 203},
                 {lSide, 204}, {alrbnSideLeft, 205}, {alrbnSideRight, 206}, {lSegmen, 207}, {alrbnSegmVerhn, 208},
                 {alrbnSegmNaruzhn, 209}, {alrbnSegmNizhn, 210}, {alrbnSegmVnutren, 211}, {lSpecUsl, 212},
                 {lLastMenses, 213}, {lLastMensesDay, 214}, {lLastMensesMonth, 215}, {lLastMensesYear, 216},
                 {alrbnPhaze1, 217}, {lDaysPhaze1, 214}, {alrbnPhaze2, 218}, {lDaysPhaze2, 214},
                 {alrbnAmmenory, 164}, {lYearsAmmenory, 216}, {alrbnPregancy, 165}, {lWeeksPregancy, 222},
                 {alrbnLactation, 166}, {lMonthsLactation, 215}, {lDaysLactation, 214}, {alchbxDelivery, 223},
                 {albnStart, 224}, {albnCancel, 225}, {lVozhbuzhdParametr, 235}, {albnDefault, 1004}});
    lPeriods->setText(LoadText(236) + ":");
    lFreq->setText(LoadText(237) + " (" + LoadText(243) + "):");
    lCurrent->setText(LoadText(238) + " (" + LoadText(244) + "):");
    alchbxIzmer2->setText(QStringLiteral("\u21162"));
    alchbxIzmer3->setText(QStringLiteral("\u21163"));
    albnSegment->setToolTip(LoadText(2621));

    // Each edit's paint hook lights its caption label (by the edit's tag).
    const std::array<QLabel *, 13> tagLabel = {nullptr, lDaysPhaze1, lDaysPhaze2, lYearsAmmenory, lWeeksPregancy,
                                              lDaysLactation, lMonthsLactation, lLastMensesDay, lLastMensesMonth,
                                              lLastMensesYear, lPeriods, lFreq, lCurrent};
    // Every paint hook also brings the group headings up to date.
    auto withHeadings = [this](auto hook) {
        // The generic lambda lets one wrapper serve edits, buttons, radios and check boxes. The
        // headings come after the hook because they are derived from colours the hook may just
        // have changed, and the hook's result is passed on as it is.
        return [this, hook](auto *control) {
            const bool unchanged = hook(control);
            UpdateHeadings();
            return unchanged;
        };
    };
    if (capture) {
        // The capture form: no typing limits, measurement 1's values editable, and its own tags by which
        // an edit lights the captions under the mouse.
        for (TALEdit *e : findChildren<TALEdit *>()) {
            // 32767 is QLineEdit's own default length, so this lifts the limit set in NewEdit.
            // Clearing the tag matters for the frequency and current edits, which get no new one
            // below and therefore light nothing. The special edits receive their read-only state
            // again from WriteControls at the end of the constructor.
            e->setMaxLength(32767);
            e->setReadOnly(false);
            e->Tag = 0;
        }
        const std::array<std::pair<TALEdit *, QLabel *>, 10> tagged = {{
            {aledLastMensesDate, lLastMensesDay}, {aledLastMensesMonth, lLastMensesMonth},
            {aledLastMensesYear, lLastMensesYear}, {aledDaysPhaze1, lDaysPhaze1}, {aledDaysPhaze2, lDaysPhaze2},
            {aledYearsAmmenory, lYearsAmmenory}, {aledWeeksPregancy, lWeeksPregancy},
            {aledMonthsLactation, lMonthsLactation}, {aledDaysLactation, lDaysLactation}, {aledPeriods, lPeriods}}};
        // Tags start at 1 because 0 means that the edit lights nothing. The edit at index 3,
        // aledDaysPhaze1, gets tag 4 and its label is filed under key 4.
        for (size_t i = 0; i < tagged.size(); ++i) {
            tagged[i].first->Tag = int(i + 1);
            FTagLabels[int(i + 1)].append(tagged[i].second);
        }
        // The periods edits of measurements 2 and 3 share the tag of the first, so the mouse over
        // any of the three lights the same caption.
        aledPeriods2->Tag = aledPeriods3->Tag = 10;
        for (TALEdit *e : findChildren<TALEdit *>()) {
            // No caption is handed to the painting here, since in this layout eventFilter lights
            // the captions on Enter and Leave.
            e->OnPaint = withHeadings([](TALEdit *edit) { return PaintALEdit(edit, nullptr); });
            // The last-menses and oscillator edits get this filter a second time further down. Qt
            // keeps a filter object once per watched object, so they still report each event once.
            e->installEventFilter(this);
        }
    } else {
        for (TALEdit *e : findChildren<TALEdit *>())
            e->OnPaint = withHeadings([tagLabel](TALEdit *edit) {
                // Tags outside 1 to 12 would index the empty first entry or run past the table, so
                // they give no caption. Tag 11, for example, gives lFreq.
                return PaintALEdit(edit, edit->Tag > 0 && edit->Tag < 13 ? tagLabel[size_t(edit->Tag)] : nullptr);
            });
    }
    // findChildren searches the whole tree, so the radios inside plSegment get their hook below
    // just like those directly on the form.
    for (TALButton *b : findChildren<TALButton *>())
        b->OnPaint = withHeadings([](TALButton *button) { return PaintALButton(button); });
    for (TALRadioButton *b : findChildren<TALRadioButton *>())
        b->OnPaint = withHeadings([](TALRadioButton *radio) { return PaintALRadioButton(radio); });
    for (TALCheckBox *b : findChildren<TALCheckBox *>())
        b->OnPaint = withHeadings([](TALCheckBox *box) { return PaintALCheckBox(box); });

    // Handlers.
    for (TALRadioButton *r : SpecialRadios)
        r->OnClick = [this, r] {
            // Keeps the five radios exclusive by hand. The clicked one is set as well, so a click
            // ends with exactly that one selected even if the click had just switched it off. This
            // has to be settled before alrbnPhaze1Click reads the states.
            for (TALRadioButton *o : SpecialRadios)
                SetRadio(o, o == r);
            alrbnPhaze1Click();
        };
    for (TALRadioButton *r : SegmentRadios)
        r->OnClick = [this, r] {
            for (TALRadioButton *o : SegmentRadios)
                SetRadio(o, o == r);
        };
    for (TALEdit *e : {aledLastMensesDate, aledLastMensesMonth, aledLastMensesYear})
        e->installEventFilter(this);
    if (capture) {
        // The capture form checks the last menses on every change too.
        const std::array<std::pair<TALEdit *, TMensesPart>, 3> parts = {
            {{aledLastMensesDate, TMensesPart::Day}, {aledLastMensesMonth, TMensesPart::Month},
             {aledLastMensesYear, TMensesPart::Year}}};
        // The captures copy the edit and the part, because structured bindings cannot be captured
        // by name in C++17 and the array they refer to is gone once the constructor returns.
        for (const auto &[edit, part] : parts)
            connect(edit, &QLineEdit::textChanged, this, [this, edit = edit, part = part] {
                // LastMensesExit ends in WriteControls, which sets these same texts. Without this
                // test that setText could start the check again from inside itself.
                if (Ready)
                    LastMensesExit(part, edit);
            });
    }
    for (auto &row : OscillatorEdits)
        for (TALEdit *e : row) {
            e->installEventFilter(this);
            // Not tied to Ready: the handler only recomputes whether albnDefault is enabled and
            // changes no text, so it cannot set off another change.
            connect(e, &QLineEdit::textChanged, this, [this] { aledPeriodsChange(); });
        }
    alchbxIzmer2->OnClick = [this] { alchbxIzmer2Click(); };
    alchbxIzmer3->OnClick = [this] { alchbxIzmer2Click(); };
    albnDefault->OnClick = [this] { albnDefaultClick(); };
    albnSegment->OnClick = [this] { albnSegmentClick(); };
    albnStart->OnClick = [this] { albnStartClick(); };
    // The capture form is left by its buttons only: Esc does nothing there.
    BindDialogKeys(this, capture ? nullptr : albnCancel, albnStart);
    EnableBackgroundDrag(this, {RzBorder1, RzBorder2});

    // Opening: narrowed, the segment button showing "+".
    SetClientSize(kNarrowWidth, 347);
    // The button keeps 19 pixels from the right edge, which is x = 248 at the narrow width. It has
    // to be moved again after every change of width.
    albnSegment->move(width() - 19, albnSegment->y());
    albnSegment->setText(QStringLiteral("+"));
    // The segment radios lie beyond the narrow edge, so Tab must not land on them. Unfolding gives
    // them their focus policy back.
    for (TALRadioButton *r : SegmentRadios)
        r->setFocusPolicy(Qt::NoFocus);

    Today = today;
    TodayYear = uint16_t(today.year());
    TodayMonth = uint16_t(today.month());
    TodayDay = uint16_t(today.day());
    // Ready is still false here and WriteControls leaves it so, which keeps the loaded last-menses
    // texts from starting their check and a message box before the dialog is shown.
    WriteControls(ConditionsOnOpen(Measurements[0].Header, *ProgramSettings, Today));
    // Both handlers are run once by hand so that the visible oscillator columns and the state of
    // albnDefault match what was just loaded.
    alchbxIzmer2Click();
    aledPeriodsChange();
    // Set last: from here on, leaving an edit counts as the operator's action.
    Ready = true;
}

// Takes the states as they are: texts are neither parsed nor checked, and edits that are hidden or
// outside the visible region are read too. Judging the values is left to the functions that
// receive the snapshot.
TConditionsInput TfmIzmerSettings::ReadControls() const
{
    TConditionsInput in;
    in.PositionStand = alrbnPositionStand->isChecked();
    in.PositionLay = alrbnPositionLay->isChecked();
    in.SideLeft = alrbnSideLeft->isChecked();
    in.SideRight = alrbnSideRight->isChecked();
    for (size_t i = 0; i < 4; ++i)
        in.Segment[i] = SegmentRadios[i]->isChecked();
    in.LastMensesDay = aledLastMensesDate->text();
    in.LastMensesMonth = aledLastMensesMonth->text();
    in.LastMensesYear = aledLastMensesYear->text();
    for (size_t i = 0; i < 5; ++i)
        in.Special.Selected[i] = SpecialRadios[i]->isChecked();
    for (size_t e = 0; e < size_t(seSpecialEditCount); ++e) {
        in.Special.Edit[e] = SpecialEdits[e]->text();
        in.Special.ReadOnly[e] = SpecialEdits[e]->isReadOnly();
    }
    in.Births = alchbxDelivery->isChecked();
    in.Izmer2 = alchbxIzmer2->isChecked();
    in.Izmer3 = alchbxIzmer3->isChecked();
    for (size_t m = 0; m < 3; ++m)
        for (size_t f = 0; f < 3; ++f)
            in.Oscillator[m][f] = OscillatorEdits[m][f]->text();
    return in;
}

// Each exclusive pair ends with one member checked, whatever the input says. Without PositionStand
// it is the lying position, and the right side is taken only if SideRight is set and SideLeft is
// not, so two false flags give the left side.
void TfmIzmerSettings::WriteControls(const TConditionsInput &in)
{
    // The old value is put back at the end instead of true, because the constructor calls this
    // while Ready must stay false.
    const bool wasReady = Ready;
    Ready = false;
    (in.PositionStand ? alrbnPositionStand : alrbnPositionLay)->setChecked(true);
    (in.SideRight && !in.SideLeft ? alrbnSideRight : alrbnSideLeft)->setChecked(true);
    for (size_t i = 0; i < 4; ++i)
        SetRadio(SegmentRadios[i], in.Segment[i]);
    aledLastMensesDate->setText(in.LastMensesDay);
    aledLastMensesMonth->setText(in.LastMensesMonth);
    aledLastMensesYear->setText(in.LastMensesYear);
    for (size_t i = 0; i < 5; ++i)
        SetRadio(SpecialRadios[i], in.Special.Selected[i]);
    for (size_t e = 0; e < size_t(seSpecialEditCount); ++e) {
        SpecialEdits[e]->setText(in.Special.Edit[e]);
        SpecialEdits[e]->setReadOnly(in.Special.ReadOnly[e]);
    }
    alchbxDelivery->setChecked(in.Births);
    alchbxIzmer2->setChecked(in.Izmer2);
    alchbxIzmer3->setChecked(in.Izmer3);
    // setText moves the cursor and clears the undo history even when the text is the same, so only
    // oscillator edits that differ are touched.
    for (size_t m = 0; m < 3; ++m)
        for (size_t f = 0; f < 3; ++f)
            if (OscillatorEdits[m][f]->text() != in.Oscillator[m][f])
                OscillatorEdits[m][f]->setText(in.Oscillator[m][f]);
    Ready = wasReady;
}

// The rule changes the snapshot in place, and it goes back to the controls only on success. After
// a failed date every control keeps what it had.
void TfmIzmerSettings::SuggestPhaseFromLastMenses()
{
    TConditionsInput in = ReadControls();
    // The leading :: selects the free function; without it the member of the same name would be
    // found first and hide it.
    if (!::SuggestPhaseFromLastMenses(in, Today)) {
        // The parts pass their own checks but form no calendar date: no phase is derived.
        ShowMessageBox(QStringLiteral("'%1.%2.%3' is not a valid date")
                           .arg(in.LastMensesDay, in.LastMensesMonth, in.LastMensesYear));
        return;
    }
    WriteControls(in);
}

// Serves all five special radios, not only the first. The rule adjusts the Special part for the
// radio now selected, and WriteControls carries the resulting texts and read-only flags to the
// edits.
void TfmIzmerSettings::alrbnPhaze1Click()
{
    TConditionsInput in = ReadControls();
    ApplySpecialRadioRule(in.Special);
    WriteControls(in);
}

void TfmIzmerSettings::FocusLater(QWidget *w)
{
    // The callers run while Qt is still moving the focus, and a direct setFocus would be undone
    // when that move completes. The zero timer waits for the event loop, and with the widget as
    // its context the call is dropped if the widget is destroyed first.
    QTimer::singleShot(0, w, [w] { w->setFocus(); });
}

// LastMensesCheck returns 0 when the part passes and otherwise the id of the message to show. A
// part that fails sends the focus back to its edit, and no phase is derived from it.
void TfmIzmerSettings::LastMensesExit(TMensesPart part, TALEdit *edit)
{
    if (const int textId = LastMensesCheck(part, edit->text(), Today)) {
        ShowMessageBox(LoadText(textId));
        FocusLater(edit);
        return;
    }
    SuggestPhaseFromLastMenses();
}

void TfmIzmerSettings::aledLastMensesDateExit() { LastMensesExit(TMensesPart::Day, aledLastMensesDate); }
void TfmIzmerSettings::aledLastMensesMonthExit() { LastMensesExit(TMensesPart::Month, aledLastMensesMonth); }
void TfmIzmerSettings::aledLastMensesYearExit() { LastMensesExit(TMensesPart::Year, aledLastMensesYear); }

// Checks all nine values, not just the edit that was left. Each error gets its own message, and
// with several errors the edit of the last one is given the focus last.
void TfmIzmerSettings::aledPeriodsExit()
{
    for (const TOscillatorError &e : CheckOscillator(ReadControls().Oscillator)) {
        ShowMessageBox(e.Text);
        FocusLater(OscillatorEdits[size_t(e.Measurement)][size_t(e.Field)]);
    }
}

void TfmIzmerSettings::aledPeriodsChange() { albnDefault->setEnabled(RestoreEnabled(ReadControls().Oscillator)); }

// Replaces the nine oscillator texts and leaves the rest of the snapshot alone, the ticks of
// measurements 2 and 3 included. The two handlers are then called directly, because texts that
// already had their default signal no change and no edit is being left.
void TfmIzmerSettings::albnDefaultClick()
{
    TConditionsInput in = ReadControls();
    in.Oscillator = DefaultOscillatorTexts();
    WriteControls(in);
    aledPeriodsChange();
    aledPeriodsExit();
}

// Serves both check boxes. It only shows or hides the edits: their texts stay, and ReadControls
// goes on delivering them.
void TfmIzmerSettings::alchbxIzmer2Click()
{
    for (TALEdit *e : OscillatorEdits[1])
        e->setVisible(alchbxIzmer2->isChecked());
    for (TALEdit *e : OscillatorEdits[2])
        e->setVisible(alchbxIzmer3->isChecked());
}

// The button's caption is the only record of the folded state: "+" means folded, and any other
// text is treated as unfolded.
void TfmIzmerSettings::albnSegmentClick()
{
    if (albnSegment->text() == QLatin1String("+")) {
        SetClientSize(kWideWidth, height());
        albnSegment->move(width() - 19, albnSegment->y());
        albnSegment->setText(QStringLiteral("-"));
        for (TALRadioButton *r : SegmentRadios)
            r->setFocusPolicy(Qt::StrongFocus);
        albnSegment->setToolTip(LoadText(2622));
        RzBorder2->show();
        // The conditions column and the segment strip; the oscillator section stays outside.
        const QRect column(QPoint(0, 0), QPoint(RzBorder2->x(), height() - 1));
        // A QRect made from two points includes both corners, hence the - 1. At 585 by 347 the
        // column covers x 0 to 270 over the full height and the strip covers x 270 to 584 and y 0
        // to 82, which leaves an L-shaped window.
        const QRect strip(QPoint(RzBorder2->x(), 0), QPoint(width() - 1, RzBorder2->y()));
        setMask(QRegion(column) + QRegion(strip));
    } else {
        // The mask may stay when folding. Its column part reaches to x = 270 and the folded form
        // is 267 wide, so nothing of the form is cut.
        SetClientSize(kNarrowWidth, height());
        albnSegment->move(width() - 19, albnSegment->y());
        albnSegment->setText(QStringLiteral("+"));
        for (TALRadioButton *r : SegmentRadios)
            r->setFocusPolicy(Qt::NoFocus);
        albnSegment->setToolTip(LoadText(2621));
    }
}

void TfmIzmerSettings::albnStartClick()
{
    const TConditionsInput in = ReadControls();
    if (!(in.PositionStand || in.PositionLay) || !(in.SideLeft || in.SideRight)) {
        ShowMessageBox(LoadText(226));
        ModalResult = 0;
    }
    // Stamp is called at this press, so the records carry the moment of START, while Today was
    // fixed when the dialog was built.
    if (!FillMeasurementRecords(in, Today, Stamp(), CurrentPanelRecord, Measurements, *ProgramSettings)) {
        // No calendar date: nothing was written and the dialog stays open.
        ShowMessageBox(QStringLiteral("'%1.%2.%3' is not a valid date")
                           .arg(in.LastMensesDay, in.LastMensesMonth, in.LastMensesYear));
        // Takes back the mrOk that belongs to the button.
        ModalResult = 0;
        FocusLater(aledLastMensesDate);
        return;
    }
    // The device measures with the generator values of measurement 1 only: No. 2 and No. 3 stay ticked
    // and stored, but nothing acquires them, and the doctor is told so before the examination goes on.
    if (ModalResult == mrOk && (in.Izmer2 || in.Izmer3))
        ShowMessageBox(LoadText(2490));
}

// An unknown tag gives an empty list, and so does every tag in the workstation layout, where the
// table is never filled.
QList<QLabel *> TfmIzmerSettings::TagLabels(int tag) const { return FTagLabels.value(tag); }

void TfmIzmerSettings::SetTagLabels(int tag, bool lit)
{
    for (QLabel *l : FTagLabels.value(tag))
        SetLabelColor(l, lit ? look::White : look::Grey);
}

bool TfmIzmerSettings::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is installed on the edits of both layouts, so the layout is tested here. In the
    // workstation layout the captions follow the painting instead.
    if (Layout == TConditionsLayout::Capture && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        if (auto *edit = qobject_cast<TALEdit *>(watched); edit && edit->Tag != 0)
            SetTagLabels(edit->Tag, event->type() == QEvent::Enter);
    // Leaving an edit for another control of the dialog; the dialog losing activation (a message box,
    // another window) is no leaving.
    const auto reason = event->type() == QEvent::FocusOut ? static_cast<QFocusEvent *>(event)->reason() : Qt::OtherFocusReason;
    if (event->type() == QEvent::FocusOut && Ready && reason != Qt::ActiveWindowFocusReason &&
        reason != Qt::PopupFocusReason) {
        // A last-menses edit has its own part checked, and an oscillator edit starts the check of
        // all nine values. In the capture layout the special edits are watched too, but they match
        // none of these and need no check on leaving.
        if (watched == aledLastMensesDate)
            aledLastMensesDateExit();
        else if (watched == aledLastMensesMonth)
            aledLastMensesMonthExit();
        else if (watched == aledLastMensesYear)
            aledLastMensesYearExit();
        else
            for (auto &row : OscillatorEdits)
                for (TALEdit *e : row)
                    if (watched == e)
                        aledPeriodsExit();
    }
    // The handlers above have run before the edit itself sees the event. The event is still passed
    // on, so the edit can finish its own focus handling.
    return TFormBase::eventFilter(watched, event);
}

// Keeps no state of its own: a heading is white as long as at least one of its members is white at
// this moment. The last-menses labels count twice, for lLastMenses and for the wider heading
// lSpecUsl.
void TfmIzmerSettings::UpdateHeadings()
{
    auto anyWhite = [](std::initializer_list<const QWidget *> members) {
        for (const QWidget *w : members) {
            // Labels carry their colour in the palette and the button classes in FontColor, so one
            // list can mix both kinds. A failed cast gives null and the test moves on.
            if (auto *l = qobject_cast<const QLabel *>(w); l && LabelWhite(l))
                return true;
            if (auto *b = qobject_cast<const TALButtonBase *>(w); b && IsWhite(b->FontColor))
                return true;
        }
        return false;
    };
    auto set = [](QLabel *heading, bool white) {
        const QRgb c = white ? look::White : look::Grey;
        // This runs inside paint hooks, and recolouring a label asks for another repaint, so only
        // a real difference is applied. The opaque alpha is added because rgb() reports it.
        if (heading->palette().color(QPalette::WindowText).rgb() != (c | 0xFF000000))
            SetLabelColor(heading, c);
    };
    set(lPosition, anyWhite({alrbnPositionStand, alrbnPositionLay}));
    set(lSide, anyWhite({alrbnSideLeft, alrbnSideRight}));
    set(lSegmen, anyWhite({alrbnSegmVerhn, alrbnSegmNaruzhn, alrbnSegmNizhn, alrbnSegmVnutren}));
    set(lLastMenses, anyWhite({lLastMensesDay, lLastMensesMonth, lLastMensesYear}));
    set(lSpecUsl, anyWhite({lDaysPhaze1, lDaysPhaze2, lYearsAmmenory, lWeeksPregancy, lDaysLactation, lMonthsLactation,
                            lLastMensesDay, lLastMensesMonth, lLastMensesYear, alrbnPhaze1, alrbnPhaze2, alrbnAmmenory,
                            alrbnPregancy, alrbnLactation, alchbxDelivery}));
    set(lVozhbuzhdParametr, anyWhite({lPeriods, lFreq, lCurrent, albnDefault}));
}
