/*
 * Shows the header of one measurement panel in a small window and writes the operator's edits of
 * it back to the measurement's file. Build creates every control once, at the wide layout, and
 * then narrows the window. LoadMeasurement fills the controls from the panel's header and keeps a
 * copy of comment and findings as a baseline; albnOkClick compares the controls with that baseline
 * and stores the differences. Edits reach SAVE only through aledCommentChange, which the Ready
 * flag holds shut while a record is being loaded. The panel is held by a QPointer, so closing it
 * elsewhere leaves the window without a panel, not with a dangling one.
 */
#include "workstation/Ufminformatia.h"

#include "measurement/Upatientdata.h"
#include "measurement/recorddates.h"
#include "platform/codepage.h"
#include "platform/regularfile.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/helpcontexts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRegion>
#include <QScreen>
#include <QTextCursor>

// Becomes null by itself when the window is deleted, so users of it test it before each call.
QPointer<TfmInformatia> fmInformatia;

namespace {
// The two button positions follow from the widths: 308 - 19 = 289 and 617 - 19 = 598. The button
// is 18 wide, so it ends one pixel before the right edge in both states. Change a width and its
// button position together.
constexpr int kNarrowWidth = 308;
constexpr int kWideWidth = 617;
constexpr int kHeight = 466;
constexpr int kNarrowButtonLeft = 289;
constexpr int kWideButtonLeft = 598;
constexpr int kFindingMaxChars = 4;
constexpr int kLayerMaxChars = 1;

// The label starts without text; SetCaptions or setText in Build fills it. The parent owns it.
QLabel *CaptionLabel(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, width, 15);
    SetLabelColor(l, look::Grey);
    return l;
}

// Exclusivity is switched back on button by button, so that afterwards the group again allows one
// choice at a time.
void UncheckAll(std::initializer_list<TALRadioButton *> radios)
{
    for (TALRadioButton *r : radios) {
        // An exclusive button refuses to be unchecked on its own.
        r->setAutoExclusive(false);
        r->setChecked(false);
        r->setAutoExclusive(true);
    }
}

// Counts from 1 in list order and gives 0 when none is checked; with {left, right}, a checked
// right button gives 2. The findings hold their side and kind in this form, so the order of the
// lists must be the same wherever a group is read or set.
int CheckedIndex(std::initializer_list<TALRadioButton *> radios)
{
    int i = 1;
    for (TALRadioButton *r : radios) {
        if (r->isChecked())
            return i;
        ++i;
    }
    return 0;
}

// Counterpart of CheckedIndex. The group is cleared first, so index 0, or one beyond the list,
// leaves no button checked.
void CheckIndex(std::initializer_list<TALRadioButton *> radios, int index)
{
    UncheckAll(radios);
    int i = 1;
    for (TALRadioButton *r : radios) {
        if (i == index)
            r->setChecked(true);
        ++i;
    }
}
} // namespace

TfmInformatia::TfmInformatia(QWidget *parent) : TFormBase(parent)
{
    Build();
}

// The dash stands in the field until LoadMeasurement puts a value there.
QLabel *TfmInformatia::ValueLabel(const char *name, int x, int y, int width)
{
    // Values sit on grey shapes.
    auto *l = new QLabel(this);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, width, 17);
    // Without this a child label does not paint its palette's Window colour and the grey would not
    // show.
    l->setAutoFillBackground(true);
    QPalette pal = l->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(look::Grey));
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    l->setIndent(4);
    l->setText(QStringLiteral("-"));
    return l;
}

// The order of the steps counts. Controls exist before fonts and captions are applied to them, the
// window is narrowed only after everything has its place in the wide layout, and the handlers are
// attached last, when the controls hold their starting state.
void TfmInformatia::Build()
{
    setObjectName(QStringLiteral("fmInformatia"));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    HelpContext = HelpContexts::MeasuringInformation;
    SetClientSize(622, kHeight);
    RzBorder1 = new TShape(this);
    RzBorder1->setObjectName(QStringLiteral("RzBorder1"));
    RzBorder1->setGeometry(0, 0, 622, kHeight);
    RzBorder2 = new TShape(this);
    RzBorder2->setObjectName(QStringLiteral("RzBorder2"));
    RzBorder2->setGeometry(307, 232, 314, 233);

    // Left half.
    lInformatiya = CaptionLabel(this, "lInformatiya", 1, 5, 306);
    lInformatiya->setAlignment(Qt::AlignCenter);
    SetLabelColor(lInformatiya, look::White);
    albnMeasuringConditions = new TALButton(this);
    albnMeasuringConditions->setObjectName(QStringLiteral("albnMeasuringConditions"));
    albnMeasuringConditions->setGeometry(kNarrowButtonLeft, 3, 18, 18);
    lImyaFaila = CaptionLabel(this, "lImyaFaila", 12, 28, 283);
    lFileName = ValueLabel("lFileName", 12, 44, 283);
    lKod = CaptionLabel(this, "lKod", 12, 70, 283);
    lCode = ValueLabel("lCode", 12, 86, 283);
    lF_I_O = CaptionLabel(this, "lF_I_O", 12, 112, 283);
    lFIO = ValueLabel("lFIO", 12, 128, 283);
    lVozrast = CaptionLabel(this, "lVozrast", 12, 154, 80);
    lAge = ValueLabel("lAge", 12, 170, 80);
    lDataIzmer = CaptionLabel(this, "lDataIzmer", 104, 154, 191);
    lDateIzmer = ValueLabel("lDateIzmer", 104, 170, 191);
    lComment = CaptionLabel(this, "lComment", 12, 198, 283);
    almemComment = new TALMemo(this);
    almemComment->setObjectName(QStringLiteral("almemComment"));
    almemComment->setGeometry(12, 214, 283, 200);
    albnOk = new TALButton(this);
    albnOk->setObjectName(QStringLiteral("albnOk"));
    albnOk->setGeometry(12, 430, 135, 22);
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(160, 430, 135, 22);

    // Measuring conditions, upper right.
    lUslIzmer = CaptionLabel(this, "lUslIzmer", 316, 5, 270);
    lUslIzmer->setAlignment(Qt::AlignCenter);
    SetLabelColor(lUslIzmer, look::White);
    // Holds the addresses of the label members, so that one loop can create the labels and store
    // them in the right fields.
    struct Row {
        QLabel **caption;
        const char *captionName;
        QLabel **value;
        const char *valueName;
    };
    // The order here is the order on the screen. The row without a caption is a second value under
    // the lactation caption.
    const Row rows[] = {
        {&lPoslMenstr, "lPoslMenstr", &lLastMensesDate, "lLastMensesDate"},
        {&lFaza1, "lFaza1", &lDaysPhaze1, "lDaysPhaze1"},
        {&lFaza2, "lFaza2", &lDaysPhaze2, "lDaysPhaze2"},
        {&lPostmenopauza, "lPostmenopauza", &lYearsAmmenory, "lYearsAmmenory"},
        {&lBeremennost, "lBeremennost", &lWeeksPregancy, "lWeeksPregancy"},
        {&lLactaciya, "lLactaciya", &lMonthsLactation, "lMonthsLactation"},
        {nullptr, nullptr, &lDaysLactation, "lDaysLactation"},
        {&lDelivery, "lDelivery", &lDeliveryStatus, "lDeliveryStatus"},
        {&lPolozhenie, "lPolozhenie", &lPosition, "lPosition"},
        {&lStorona, "lStorona", &lSide, "lSide"},
        {&lSegm, "lSegm", &lSegment, "lSegment"},
    };
    // Eleven rows at a step of 18 put the last one at 26 + 10 * 18 = 206, ending at 222. That
    // stays above RzBorder2's top at 232, below which the widened window is cut away; two more
    // rows would run into the cut.
    int y = 26;
    for (const Row &r : rows) {
        if (r.caption)
            *r.caption = CaptionLabel(this, r.captionName, 316, y + 1, 140);
        *r.value = ValueLabel(r.valueName, 460, y, 145);
        y += 18;
    }

    // Expert findings, lower right: created invisible, outside the window's region.
    auto group = [this](const char *name, int x, int yy) {
        auto *g = new QGroupBox(this);
        g->setObjectName(QLatin1String(name));
        g->setGeometry(x, yy, 140, 24);
        g->setFlat(true);
        return g;
    };
    auto check = [this](const char *name, int x, int yy) {
        auto *c = new TALCheckBox(this);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(x, yy, 150, 18);
        return c;
    };
    // The buttons are children of their group box because Qt keeps auto-exclusive buttons
    // exclusive among siblings: a choice in one group leaves the other groups alone. They start
    // disabled and alchbxShiftClick enables them with their check box.
    auto radio = [](QWidget *parent, const char *name, int x) {
        auto *r = new TALRadioButton(parent);
        r->setObjectName(QLatin1String(name));
        r->setGeometry(x, 3, 45, 18);
        r->setEnabled(false);
        return r;
    };
    alchbxShift = check("alchbxShift", 316, 240);
    grbxShift = group("grbxShift", 470, 237);
    alrbnShiftLeft = radio(grbxShift, "alrbnShiftLeft", 2);
    alrbnShiftRight = radio(grbxShift, "alrbnShiftRight", 70);
    alchbxAsymmetry = check("alchbxAsymmetry", 316, 264);
    grbxAsymmetry = group("grbxAsymmetry", 470, 261);
    alrbnAsymmetryLeft = radio(grbxAsymmetry, "alrbnAsymmetryLeft", 2);
    alrbnAsymmetryRight = radio(grbxAsymmetry, "alrbnAsymmetryRight", 70);
    alchbxModality = check("alchbxModality", 316, 288);
    grbxModality = group("grbxModality", 440, 285);
    // Three buttons need more room than two: the last starts at 114 and is 45 wide, so it ends at
    // 159.
    grbxModality->resize(170, 24);
    alrbnModalityUni = radio(grbxModality, "alrbnModalityUni", 2);
    alrbnModalityBi = radio(grbxModality, "alrbnModalityBi", 58);
    alrbnModalityMulti = radio(grbxModality, "alrbnModalityMulti", 114);
    alchbxHearth = check("alchbxHearth", 316, 312);
    // The position in this array is the finding's index throughout: labelNames, labelTexts,
    // FindingEdits and FindingControls::Values follow the same order. The first three entries are
    // the focus values, which the code addresses as indexes 0 to 2.
    static const char *const editNames[kFindingFloatCount] = {
        "aledHearthMax", "aledHearthMin", "aledHearthAverage", "aledAverage", "aledMax",
        "aledMin",       "aledRMSD",      "aledExtremum",      "aledDifference", "aledDx"};
    static const char *const labelNames[kFindingFloatCount] = {
        "lHearthMax", "lHearthMin", "lHearthAverage", "lAverage", "lMax",
        "lMin",       "lRMSD",      "lExtremum",      "lDifference", "lDx"};
    // Four columns 74 apart and rows 40 apart. Index 9 falls in column 1 of row 2, at x = 316 + 74
    // = 390 and y = 336 + 80 = 416; the layer field created after the loop takes column 2 of that
    // row.
    for (int i = 0; i < kFindingFloatCount; ++i) {
        const int x = 316 + (i % 4) * 74, yy = 336 + (i / 4) * 40;
        FindingLabels[size_t(i)] = CaptionLabel(this, labelNames[i], x, yy, 70);
        auto *e = new TALEdit(this);
        e->setObjectName(QLatin1String(editNames[i]));
        e->setGeometry(x, yy + 16, 60, 20);
        e->Tag = i + 1;
        e->CaptionLabel = FindingLabels[size_t(i)];
        // The key filter sees key presses only; a paste chosen from a context menu would not pass
        // through it.
        e->setContextMenuPolicy(Qt::NoContextMenu);
        FindingEdits[size_t(i)] = e;
    }
    for (int i = 0; i < 3; ++i)
        FindingEdits[size_t(i)]->setEnabled(false); // the focus edits follow their check box
    lLayer = CaptionLabel(this, "lLayer", 316 + 2 * 74, 416, 70);
    aledLayer = new TALEdit(this);
    aledLayer->setObjectName(QStringLiteral("aledLayer"));
    aledLayer->setGeometry(316 + 2 * 74, 432, 60, 20);
    aledLayer->Tag = 11;
    aledLayer->CaptionLabel = lLayer;
    aledLayer->setContextMenuPolicy(Qt::NoContextMenu);
    Shape8 = new TShape(this);
    Shape8->setObjectName(QStringLiteral("Shape8"));
    Shape8->setGeometry(312, 332, 304, 2);

    // This list drives both the hiding below and the change of focus policy in
    // albnMeasuringConditionsClick. A new findings control has to be added here, or it would show
    // up in the window.
    FFindingControls = {alchbxShift, alchbxAsymmetry, alchbxModality, alchbxHearth, grbxShift, grbxAsymmetry,
                        grbxModality, alrbnShiftLeft, alrbnShiftRight, alrbnAsymmetryLeft, alrbnAsymmetryRight,
                        alrbnModalityUni, alrbnModalityBi, alrbnModalityMulti, aledLayer, Shape8};
    for (int i = 0; i < kFindingFloatCount; ++i)
        FFindingControls << FindingEdits[size_t(i)] << FindingLabels[size_t(i)];
    FFindingControls << lLayer;
    // An explicit hide keeps a child hidden when its window is shown. The controls still hold and
    // report their values, which is what SetFindings and CurrentFindings rely on.
    for (QWidget *w : FFindingControls) {
        w->setVisible(false);
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<TShape *>(w))
            w->setFocusPolicy(Qt::NoFocus);
    }

    // 2. Fonts.
    ApplyFormFonts(this);
    // 3. The Unicode comment memo in place of its hidden placeholder.
    almemComment->hide();
    // The frame has the placeholder's full size and the memo lies one pixel inside it, so the
    // frame stays visible all round.
    shComment = new TShape(this);
    shComment->setObjectName(QStringLiteral("shComment"));
    shComment->setGeometry(almemComment->geometry());
    ntmemComment = new TTntMemo(this);
    ntmemComment->setObjectName(QStringLiteral("ntmemComment"));
    ntmemComment->setGeometry(almemComment->geometry().adjusted(1, 1, -1, -1));
    ntmemComment->CaptionLabel = lComment;
    // Set on a memo that is created after ApplyFormFonts has run, so that call does not replace
    // this font.
    QFont memoFont(QStringLiteral("SimHei"));
    memoFont.setPixelSize(13);
    ntmemComment->setFont(memoFont);
    setTabOrder(ntmemComment, albnOk);
    setTabOrder(albnOk, albnCancel);
    HighlightMemo(ntmemComment, lComment);
    // 4. Captions.
    SetCaptions({{lInformatiya, 1100}, {lImyaFaila, 1101}, {lKod, 169}, {lF_I_O, 168}, {lVozrast, 1102},
                 {lDataIzmer, 1103}, {lComment, 503}, {albnOk, 504}, {albnCancel, 700}, {lUslIzmer, 1104},
                 {lPoslMenstr, 1105}, {lPostmenopauza, 164}, {lBeremennost, 165}, {lLactaciya, 166},
                 {lDelivery, 223}, {lPolozhenie, 201}, {lStorona, 204}, {lSegm, 207}, {alchbxShift, 1106},
                 {alrbnShiftLeft, 1107}, {alrbnShiftRight, 1108}, {alchbxAsymmetry, 1109},
                 {alrbnAsymmetryLeft, 1107}, {alrbnAsymmetryRight, 1108}, {alchbxModality, 1110},
                 {alrbnModalityUni, 1111}, {alrbnModalityBi, 1112}, {alrbnModalityMulti, 1113},
                 {alchbxHearth, 1114}, {lLayer, 1122}});
    // Some text numbers occur twice because the focus values and the overall values share their
    // wording: maximum 1115, minimum 1116 and average 1117. The overall ones come in the order
    // average, maximum, minimum.
    static const int labelTexts[kFindingFloatCount] = {1115, 1116, 1117, 1117, 1115, 1116, 1118, 1119, 1120, 1121};
    for (int i = 0; i < kFindingFloatCount; ++i)
        SetCaption(FindingLabels[size_t(i)], labelTexts[i]);
    lFaza1->setText(LoadText(163) + QStringLiteral(" 1"));
    lFaza2->setText(LoadText(163) + QStringLiteral(" 2"));
    // 5. Narrow, the conditions out of view.
    albnMeasuringConditions->setToolTip(LoadText(2621));
    // This text is also the window's state: albnMeasuringConditionsClick reads "+" as narrow.
    albnMeasuringConditions->setText(QStringLiteral("+"));
    SetClientSize(kNarrowWidth, kHeight);
    RzBorder1->resize(kNarrowWidth, kHeight);
    albnOk->setEnabled(false);
    // Centred for the narrow size; without a primary screen the position is left as it is.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(kNarrowWidth / 2, kHeight / 2));

    albnMeasuringConditions->OnClick = [this] { albnMeasuringConditionsClick(); };
    albnOk->OnClick = [this] { albnOkClick(); };
    albnCancel->OnClick = [this] { albnCancelClick(); };
    // One handler serves all four boxes, since it works out the state of every group anew.
    for (TALCheckBox *c : {alchbxShift, alchbxAsymmetry, alchbxModality, alchbxHearth})
        c->OnClick = [this] { alchbxShiftClick(); };
    for (TALRadioButton *r : {alrbnShiftLeft, alrbnShiftRight, alrbnAsymmetryLeft, alrbnAsymmetryRight,
                              alrbnModalityUni, alrbnModalityBi, alrbnModalityMulti})
        r->OnClick = [this] { aledCommentChange(); };
    // Each edit gets two hooks: the event filter judges a key before the edit sees it, and
    // textChanged reports what has really changed.
    for (TALEdit *e : FindingEdits) {
        connect(e, &QLineEdit::textChanged, this, [this] { aledCommentChange(); });
        e->installEventFilter(this);
    }
    connect(aledLayer, &QLineEdit::textChanged, this, [this] { aledCommentChange(); });
    aledLayer->installEventFilter(this);
    // FCommentText is the last accepted text. CommentAfterEdit compares it with the new one and
    // returns what may stay, with the cursor position that belongs to it.
    connect(ntmemComment, &QPlainTextEdit::textChanged, this, [this] {
        // Typing stops at the comment's limit; a loaded comment shows whole and may be shortened.
        const QString text = ntmemComment->toPlainText();
        int cursor = 0;
        const QString kept = CommentAfterEdit(FCommentText, text, &cursor);
        if (kept != text) {
            // Putting the text back would otherwise run this handler a second time. setPlainText
            // also moves the cursor to the start, so it is set again below.
            const QSignalBlocker block(ntmemComment);
            ntmemComment->setPlainText(kept);
            QTextCursor c = ntmemComment->textCursor();
            c.setPosition(cursor);
            ntmemComment->setTextCursor(c);
        }
        // A keystroke that was refused entirely leaves the accepted text as it was and must not
        // enable SAVE.
        const bool changed = kept != FCommentText;
        FCommentText = kept;
        if (changed)
            aledCommentChange();
    });

    BindDialogKeys(this, albnCancel);
    EnableBackgroundDrag(this, {RzBorder1, RzBorder2, shComment, lInformatiya, lImyaFaila, lFileName, lKod, lCode,
                                lF_I_O, lFIO, lVozrast, lAge, lDataIzmer, lDateIzmer, lComment, lUslIzmer});
    SetInactiveAlpha(this);
}

// Sets values only. Which radio buttons and focus edits are enabled is settled by the
// alchbxShiftClick call that has to follow. Texts set here do not pass the key filter, so a stored
// value appears as LoadFindings gives it.
void TfmInformatia::SetFindings(const FindingControls &c)
{
    alchbxShift->setChecked(c.Shift);
    CheckIndex({alrbnShiftLeft, alrbnShiftRight}, c.ShiftSide);
    alchbxAsymmetry->setChecked(c.Asymmetry);
    CheckIndex({alrbnAsymmetryLeft, alrbnAsymmetryRight}, c.AsymmetrySide);
    alchbxModality->setChecked(c.Modality);
    CheckIndex({alrbnModalityUni, alrbnModalityBi, alrbnModalityMulti}, c.ModalityKind);
    alchbxHearth->setChecked(c.Focus);
    for (int i = 0; i < kFindingFloatCount; ++i)
        FindingEdits[size_t(i)]->setText(c.Values[size_t(i)]);
    aledLayer->setText(c.Layer);
}

// Reads the controls back in the form SetFindings takes. Numbers stay as text, so an edit counts
// as changed by its characters.
FindingControls TfmInformatia::CurrentFindings() const
{
    FindingControls c;
    c.Shift = alchbxShift->isChecked();
    c.ShiftSide = CheckedIndex({alrbnShiftLeft, alrbnShiftRight});
    c.Asymmetry = alchbxAsymmetry->isChecked();
    c.AsymmetrySide = CheckedIndex({alrbnAsymmetryLeft, alrbnAsymmetryRight});
    c.Modality = alchbxModality->isChecked();
    c.ModalityKind = CheckedIndex({alrbnModalityUni, alrbnModalityBi, alrbnModalityMulti});
    c.Focus = alchbxHearth->isChecked();
    for (int i = 0; i < kFindingFloatCount; ++i)
        c.Values[size_t(i)] = FindingEdits[size_t(i)]->text();
    c.Layer = aledLayer->text();
    return c;
}

// Null when no panel was loaded or the loaded one has since been deleted; ApplyMode in the main
// window uses this to load the current panel instead.
TIzmerPanel *TfmInformatia::Panel() const
{
    return FPanel.data();
}

// Worked out anew at each call, since the panel can be closed while the window is open; the answer
// is then false.
bool TfmInformatia::PanelSavable() const
{
    // A derived view shares its source's file, and a new measurement has none of its own until its
    // patient is confirmed: SAVE would write over another's file.
    return FPanel && !FPanel->DerivedView && !FPanel->Unconfirmed && !FPanel->FilePath.isEmpty();
}

// Replaces whatever the window showed, including edits that were not saved. With a null panel the
// old texts remain, but SAVE is off and Ready stays false, so nothing can be stored. Ready goes
// down first because filling the controls fires the same signals as typing.
void TfmInformatia::LoadMeasurement(TIzmerPanel *panel)
{
    // 1.
    Ready = false;
    albnOk->setEnabled(false);
    // Assigned before the null test, so that Panel() reports no panel after a null load.
    FPanel = panel;
    if (!panel)
        return;
    IZMER_HEADER &h = panel->Data.Header;
    // 2.
    // A name copied from Windows keeps its code page 936 bytes on disk: it is shown as its characters.
    lFileName->setText(FileNameForDisplay(QFileInfo(panel->FilePath).fileName()));
    lCode->setText(panel->PatientCode());
    lFIO->setText(cp936::ToUnicode(FieldText(h.PatientName)));
    // 3.-5. Dates and age; the rest of the window is filled whatever they hold.
    const AgeDisplay age = RecordAgeDisplay(h);
    // The messages that belong to the age are held back until the end of the method.
    lAge->setText(age.Text);
    // 6.
    lDateIzmer->setText(panel->DateText.isEmpty() ? MeasurementDateText(h.MeasurementStamp) : panel->DateText);
    // 7.
    {
        // Unblocked, the change handler would treat the new record's comment as an edit of the
        // previous one and could cut it.
        const QSignalBlocker block(ntmemComment);
        ntmemComment->setPlainText(CommentFromRecord(h));
    }
    // The baseline is read back from the memo, not from the record, because the memo may alter
    // line ends. Both sides of the later comparison then come from the same source.
    FLoadedComment = FCommentText = ntmemComment->toPlainText();
    ntmemComment->setReadOnly(!PanelSavable());
    // 8.
    const ConditionTexts c = RecordConditionTexts(h);
    lLastMensesDate->setText(c.LastMenses);
    lDaysPhaze1->setText(c.Phase1);
    lDaysPhaze2->setText(c.Phase2);
    lYearsAmmenory->setText(c.Postmenopause);
    lWeeksPregancy->setText(c.Pregnancy);
    lMonthsLactation->setText(c.LactationMonths);
    lDaysLactation->setText(c.LactationDays);
    lDeliveryStatus->setText(c.Births);
    lPosition->setText(c.Position);
    lSide->setText(c.Side);
    lSegment->setText(c.Segment);
    // 9.
    SetFindings(LoadFindings(h));
    // 10.
    alchbxShiftClick();
    // Taken after alchbxShiftClick, which may complete the findings. If a record gives Shift on
    // with side 0, that call checks the left button and the baseline holds side 1; an untouched
    // window then shows no difference on saving.
    FLoadedFindings = CurrentFindings();
    // From here changes count as the user's. The age messages follow only now, with all fields
    // filled and the baseline complete.
    Ready = true;
    for (int id : age.Messages)
        ShowMessageBox(LoadText(id));
}

// Brings the dependent controls in line with all four check boxes, whichever was clicked.
// LoadMeasurement calls it too; Ready is false then, so its first line has no effect.
void TfmInformatia::alchbxShiftClick()
{
    aledCommentChange();
    auto pair = [](TALCheckBox *box, std::initializer_list<TALRadioButton *> radios) {
        if (box->isChecked()) {
            for (TALRadioButton *r : radios)
                r->setEnabled(true);
            // A checked box must have a choice: if none is set the first button is taken, and an
            // existing choice is kept.
            if (CheckedIndex(radios) == 0)
                (*radios.begin())->setChecked(true);
        } else {
            // Clearing the choice makes CheckedIndex return 0 for a box that is off, so no old
            // side or kind is left in the findings.
            UncheckAll(radios);
            for (TALRadioButton *r : radios)
                r->setEnabled(false);
        }
    };
    pair(alchbxShift, {alrbnShiftLeft, alrbnShiftRight});
    pair(alchbxAsymmetry, {alrbnAsymmetryLeft, alrbnAsymmetryRight});
    pair(alchbxModality, {alrbnModalityUni, alrbnModalityBi, alrbnModalityMulti});
    for (int i = 0; i < 3; ++i)
        FindingEdits[size_t(i)]->setEnabled(alchbxHearth->isChecked());
}

// The common end of every change signal. It only ever enables SAVE: typing the old text back
// leaves the button on, and albnOkClick then finds no difference to store.
void TfmInformatia::aledCommentChange()
{
    if (Ready && PanelSavable())
        albnOk->setEnabled(true);
}

void TfmInformatia::albnMeasuringConditionsClick()
{
    const bool widen = albnMeasuringConditions->text() == QStringLiteral("+");
    const QList<QWidget *> tabbed = FFindingControls;
    // Only the focus policy changes here. The findings stay hidden in both states, and Qt passes
    // over hidden widgets when Tab is pressed.
    for (QWidget *w : tabbed)
        if (!qobject_cast<QLabel *>(w) && !qobject_cast<TShape *>(w))
            w->setFocusPolicy(widen ? Qt::StrongFocus : Qt::NoFocus);
    if (widen) {
        // The size comes first, because the region below is computed from the window's new width
        // and height.
        SetClientSize(kWideWidth, kHeight);
        RzBorder1->resize(kWideWidth, kHeight);
        albnMeasuringConditions->move(kWideButtonLeft, albnMeasuringConditions->y());
        albnMeasuringConditions->setText(QStringLiteral("-"));
        albnMeasuringConditions->setToolTip(LoadText(2622));
        // The left half down to the bottom and the conditions above the findings; the findings stay cut away.
        const QRect r1 = RzBorder1->geometry();
        const QRect r2 = RzBorder2->geometry();
        // With a client area of 617 by 466 this part spans x 0 to 307 over the full height, and
        // the next adds x 307 to 616 for y 0 to 232. What lies right of 307 and below 232 is cut
        // off. QRect takes both corner points as inside, hence the - 1.
        QRegion region(QRect(QPoint(r1.left(), r1.top()), QPoint(r2.left(), height() - 1)));
        region += QRect(QPoint(r2.left(), 0), QPoint(width() - 1, r2.top()));
        setMask(region);
    } else {
        // The region set on widening is not removed here. Its left part covers x 0 to 307, which
        // is the whole narrow window, so nothing is cut.
        SetClientSize(kNarrowWidth, kHeight);
        RzBorder1->resize(kNarrowWidth, kHeight);
        albnMeasuringConditions->move(kNarrowButtonLeft, albnMeasuringConditions->y());
        albnMeasuringConditions->setText(QStringLiteral("+"));
        albnMeasuringConditions->setToolTip(LoadText(2621));
    }
}

// Changes the header in memory first and then has the panel write it. The baseline moves on only
// after a successful write.
void TfmInformatia::albnOkClick()
{
    TIzmerPanel *panel = FPanel;
    if (!panel || !PanelSavable())
        return;
    IZMER_HEADER &h = panel->Data.Header;
    const QString comment = ntmemComment->toPlainText();
    const FindingControls now = CurrentFindings();
    // Only what was changed is written; unchanged fields keep their bytes.
    if (comment != FLoadedComment)
        StoreComment(h, comment);
    SaveFindings(h, FLoadedFindings, now);
    // Into the header as it is on disk now: what another program changed meanwhile stays.
    switch (panel->SaveHeaderChanges()) {
    // The baseline is still the old one, so the next press finds the same differences and stores
    // them again.
    case TIzmerPanel::THeaderSaveOutcome::Failed:
        return; // the failure was shown; SAVE stays enabled for another try
    // The reload fills the window from the panel's header again, so the edits shown here are
    // replaced and SAVE goes off.
    case TIzmerPanel::THeaderSaveOutcome::KeptOther:
        LoadMeasurement(panel); // the other program's version, as the file holds it
        return;
    case TIzmerPanel::THeaderSaveOutcome::Saved:
        break;
    }
    // What was just saved becomes the new baseline; a later save writes only what is changed after
    // this point.
    FLoadedComment = comment;
    FLoadedFindings = now;
    albnOk->setEnabled(false);
    panel->UpdateCaption();
}

// Drops nothing explicitly: the header is written to in albnOkClick alone, and edits left in the
// controls vanish at the next LoadMeasurement.
void TfmInformatia::albnCancelClick()
{
    close();
}

void TfmInformatia::closeEvent(QCloseEvent *event)
{
    // Closing only hides the window; the main window frees it.
    event->accept();
    hide();
}

// Installed on the ten value edits and the layer edit. Returning true swallows the key; what falls
// through to the end is handled by the edit as usual.
bool TfmInformatia::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *edit = qobject_cast<TALEdit *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Printable keys, Backspace and Ctrl+V (a paste) are filtered; Tab, Enter and Esc pass.
        if (edit && text.size() == 1 && (text[0].isPrint() || text[0] == QChar(8) || text[0] == QChar(0x16))) {
            // Backspace is recognised by its key code, so the checks below get character 8 for it
            // whatever text the event carries.
            const QChar c = key->key() == Qt::Key_Backspace ? QChar(8) : text[0];
            if (edit == aledLayer) {
                // Selected text will be replaced by the key, so it does not count. With one
                // character present and unselected, 1 - 0 reaches the limit and the key is
                // refused; with it selected, 1 - 1 = 0 lets the key through.
                const int kept = int(edit->text().size()) - int(edit->selectedText().size());
                return !FindingLayerKeyAllowed(c) || (c != QChar(8) && kept >= kLayerMaxChars);
            }
            if (std::find(FindingEdits.begin(), FindingEdits.end(), edit) != FindingEdits.end()) {
                // Three outcomes: no value refuses the key, a different character is entered in
                // its place, and the same character goes on to the edit.
                const std::optional<QChar> entered = FindingKey(edit->text(), edit->cursorPosition(), c,
                                                                int(edit->selectedText().size()), kFindingMaxChars);
                if (!entered)
                    return true;
                if (*entered != c) {
                    // insert replaces the selection like typing and emits textChanged, so SAVE is
                    // enabled this way too. The original key must then be swallowed, or both
                    // characters would appear.
                    edit->insert(QString(*entered));
                    return true;
                }
            }
        }
    }
    return TFormBase::eventFilter(watched, event);
}
