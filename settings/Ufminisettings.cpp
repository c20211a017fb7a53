/*
 * Builds the settings dialog entirely in code: pages for place data with a logo, image options,
 * calculation and sounds, with OK, factory and cancel buttons below. Values travel as one
 * TSettingsDialogValues: ShowValues spreads it over the controls, FormValues gathers it again, and
 * SaveFormToSettings passes the result to the writer. Clicks and text changes end in
 * aledLPUChange, which enables the OK and factory buttons once showEvent has set Ready, so the
 * fill done in the constructor does not count as an edit. Label colours double as state, since the
 * paint hooks colour the labels and the group captions are derived from them. The chosen logo
 * lives in LogoPath, because the picture label holds just the scaled image.
 */
#include "settings/Ufminisettings.h"

#include "platform/jpegimage.h"
#include "platform/logopicture.h"

#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/fileerror.h"
#include "settings/guard.h"
#include "settings/settingsdialogparts.h"
#include "settings/storabletext.h"
#include "settings/texthelpers.h"
#include "settings/helpcontexts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTabWidget>
#include <QValidator>

#include <cmath>

TfmINISettings *fmINISettings = nullptr;

namespace {
// The page area is this width less 8, which gives 404. The logo frame is centred with a literal
// 404, so that number has to change together with this one.
constexpr int kClientWidth = 412;
constexpr int kClientHeight = 529;
constexpr int kPlaceMaxChars = 49;
// Side of the picture area; the frame around it is 2 pixels larger in each direction, one pixel
// per edge.
constexpr int kLogoSize = 200;

// A filter of the form "description|patterns|..." as the file dialog takes it.
QString DialogFilter(const QString &pairs)
{
    // The parts are taken in pairs: "Sound (*.wav)|*.wav;*.mp3" becomes "Sound (*.wav *.mp3)".
    // Further pairs are joined with ";;", the separator Qt expects between filters. A last part
    // without a partner is dropped, and an empty string gives an empty filter.
    const QStringList parts = pairs.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        QString description = parts[i];
        // The description may already name its patterns.
        const qsizetype paren = description.indexOf(QLatin1String(" ("));
        // With paren > 0 a description that begins with the bracket keeps its text, as cutting
        // there would leave nothing.
        if (paren > 0)
            description = description.left(paren);
        out << description + QLatin1String(" (") + patterns + u')';
    }
    return out.join(QLatin1String(";;"));
}

// Typing stops at kPlaceMaxChars characters; texts the program sets stay whole, and deleting always works.
class TPlaceLength : public TEditRuleValidator {
public:
    using TEditRuleValidator::TEditRuleValidator;
    State validate(QString &input, int &) const override
    {
        // At 49 characters one more gives 50, longer than both the limit and the previous text, so
        // the key is refused. If the program set 60 characters, deleting down to 59 passes through
        // the second condition, while typing a 61st fails both.
        return input.size() <= kPlaceMaxChars || input.size() <= Previous.size() ? Acceptable : Invalid;
    }
};

QLabel *NewLabel(QWidget *parent, const char *name, int x, int y, int w)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, w, 17);
    // Labels start grey, so IsWhite is false for them until a paint hook colours them.
    SetLabelColor(l, look::Grey);
    return l;
}

TALEdit *NewEdit(QWidget *parent, const char *name, int x, int y, int w)
{
    auto *e = new TALEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, w, 20);
    return e;
}

TALCheckBox *NewCheckBox(QWidget *parent, const char *name, int x, int y, int w)
{
    auto *b = new TALCheckBox(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, w, 17);
    return b;
}

TALRadioButton *NewRadio(QWidget *parent, const char *name, int x, int y)
{
    auto *b = new TALRadioButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, 42, 17);
    // Exclusivity works among buttons with the same parent, so the radio buttons of one choice
    // must share a parent widget, and a second independent choice would need its own.
    b->setAutoExclusive(true);
    return b;
}

TALButton *NewButton(QWidget *parent, const char *name, int x, int y, int w)
{
    auto *b = new TALButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, w, 24);
    return b;
}

TShape *NewShape(QWidget *parent, const char *name, const QRect &r)
{
    auto *s = new TShape(parent);
    s->setObjectName(QLatin1String(name));
    s->setGeometry(r);
    return s;
}

QGroupBox *NewGroup(QWidget *parent, const char *name, const QRect &r, int textId)
{
    auto *g = new QGroupBox(parent);
    g->setObjectName(QLatin1String(name));
    g->setGeometry(r);
    g->setTitle(LoadText(textId));
    return g;
}

void SetGroupColor(QGroupBox *g, QRgb color)
{
    QPalette pal = g->palette();
    const QColor c = QColor::fromRgb(color);
    // This early return is needed because the function is reached from paint hooks. Setting a
    // palette schedules a repaint of the group and its children, so setting an unchanged colour
    // each time would make every paint cause the next one.
    if (pal.color(QPalette::WindowText) == c)
        return;
    pal.setColor(QPalette::WindowText, c);
    g->setPalette(pal);
}

// Compares against the exact look::White in the palette; a label coloured with any other shade
// counts as not white.
bool IsWhite(const QLabel *l) { return l->palette().color(QPalette::WindowText) == QColor::fromRgb(look::White); }
} // namespace

// The order matters: controls are created first, then captions, fonts and paint hooks, then the
// handlers, and the values are loaded last, because loading touches nearly every control and runs
// the enabling rules. Child widgets belong to their Qt parents, which delete them.
TfmINISettings::TfmINISettings(QWidget *parent) : TFormBase(parent)
{
    HelpContext = HelpContexts::Settings;
    setObjectName(QStringLiteral("fmINISettings"));
    SetClientSize(kClientWidth, kClientHeight);

    RzPageControl1 = new QTabWidget(this);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    RzPageControl1->setGeometry(4, 4, kClientWidth - 8, 486);
    StyleSettingsPages(RzPageControl1, look::Grey);
    rztshOtdel = NewSettingsPage(RzPageControl1, "rztshOtdel", 25124);
    rztshIzobr = NewSettingsPage(RzPageControl1, "rztshIzobr", 2003);
    rztshVichisl = NewSettingsPage(RzPageControl1, "rztshVichisl", 3800);
    rztshSound = NewSettingsPage(RzPageControl1, "rztshSound", 3806);

    // ---- Place: captions over hidden placeholders; the Unicode edits lie one pixel inside their frames.
    struct PlaceRow {
        // The row holds references to the member pointers, so filling a row assigns the members
        // themselves. It is also why comparing &r.Text with &ntedLPU in the loop identifies a row:
        // both are the address of the same member.
        QLabel *&Label;
        TALEdit *&Edit;
        TShape *&Shape;
        TTntEdit *&Text;
        // In the order label, placeholder edit, frame, text edit; the loop uses these positions as
        // indexes 0 to 3.
        const char *Names[4];
        int TextId;
    } rows[] = {
        {lLPU, aledLPU, shLPU, ntedLPU, {"lLPU", "aledLPU", "shLPU", "ntedLPU"}, 2000},
        {lOtdel, aledOtdel, shOtdel, ntedOtdel, {"lOtdel", "aledOtdel", "shOtdel", "ntedOtdel"}, 25147},
        {lAddress, aledAddress, shAddress, ntedAddress, {"lAddress", "aledAddress", "shAddress", "ntedAddress"}, 1206},
        {lDoctor, aledDoctor, shDoctor, ntedDoctor, {"lDoctor", "aledDoctor", "shDoctor", "ntedDoctor"}, 2001},
        {lTel, aledTel, shTel, ntedTel, {"lTel", "aledTel", "shTel", "ntedTel"}, 25145},
        {lWEB, aledWEB, shWEB, ntedWEB, {"lWEB", "aledWEB", "shWEB", "ntedWEB"}, 25146},
    };
    // Rows are 40 pixels apart, so the six start at 8, 48, 88, 128, 168 and 208. After the loop y
    // is 248, and the logo frame below begins at 254.
    int y = 8;
    QWidget *previous = nullptr;
    for (PlaceRow &r : rows) {
        r.Label = NewLabel(rztshOtdel, r.Names[0], 12, y, 370);
        SetCaption(r.Label, r.TextId);
        r.Edit = NewEdit(rztshOtdel, r.Names[1], 12, y + 16, 372);
        // The hidden edit still supplies the geometry for the frame and, shrunk by one pixel per
        // side, for the visible text edit.
        r.Edit->hide();
        r.Shape = NewShape(rztshOtdel, r.Names[2], r.Edit->geometry());
        r.Text = new TTntEdit(rztshOtdel);
        r.Text->setObjectName(QLatin1String(r.Names[3]));
        r.Text->setGeometry(r.Edit->geometry().adjusted(1, 1, -1, -1));
        // The edit remembers its caption so that HighlightEdit can be given the matching label at
        // the end of the constructor.
        r.Text->CaptionLabel = r.Label;
        // QLineEdit does not take ownership of a validator, so the edit is passed as its parent to
        // have it deleted along with the edit.
        r.Text->setValidator(new TPlaceLength(r.Text));
        // Typing also stops at what would not come back from the settings file; the report page reads
        // organization, place and doctor as lines (";;" a line break).
        const bool lines = &r.Text == &ntedLPU || &r.Text == &ntedAddress || &r.Text == &ntedDoctor;
        InstallStorableTextRule(r.Text, lines ? kIniTextRules : kIniLineRules);
        r.Text->setMouseTracking(true);
        // Chains each text edit to the one before it, so the Tab key follows the order of the
        // table. The first row has no predecessor and is skipped.
        if (previous)
            setTabOrder(previous, r.Text);
        previous = r.Text;
        y += 40;
    }
    // The left edge is (404 - 200) / 2 - 1 = 101 and the frame is 202 wide, which leaves a centred
    // 200 by 200 interior for the picture label.
    shLogo = NewShape(rztshOtdel, "shLogo", QRect((404 - kLogoSize) / 2 - 1, y + 6, kLogoSize + 2, kLogoSize + 2));
    shLogo->PenColor = look::Grey;
    imLogo = new QLabel(rztshOtdel);
    imLogo->setObjectName(QStringLiteral("imLogo"));
    imLogo->setGeometry(shLogo->geometry().adjusted(1, 1, -1, -1));
    imLogo->setAlignment(Qt::AlignCenter);
    // A plain QLabel has no double-click signal, so the dialog watches the label's events and
    // handles the double click in eventFilter.
    imLogo->installEventFilter(this);

    // ---- Image: the diagnostics group, then the screening group.
    constexpr int labelX = 10, labelW = 236, controlX = 256, rowH = 20;
    // The 11 in the height is the number of rows created below: 20 + 11 * 20 + 8 = 248. A new row
    // needs a larger factor, and the screening group moves down by itself because its position
    // comes from this group's bottom edge.
    grbxDiagnos = NewGroup(rztshIzobr, "grbxDiagnos", QRect(6, 4, 392, 20 + 11 * rowH + 8), 3001);
    int r = 20;
    // Returns the top of the current row and moves r on to the next one. The first call in the
    // group gives 20 and leaves r at 40.
    auto nextRow = [&r] { const int top = r; r += rowH; return top; };
    // Reads r without advancing it, so a row's label has to be created before the control whose
    // nextRow call ends the row. Label and control then share the row, the label one pixel lower
    // than an edit.
    auto labelled = [&](QWidget *group, QLabel *&label, const char *name, int textId) {
        label = NewLabel(group, name, labelX, r + 1, labelW);
        // A text id of 0 leaves the label without a caption.
        if (textId)
            SetCaption(label, textId);
    };
    labelled(grbxDiagnos, lContrastLeftDiagnos, "lContrastLeftDiagnos", 25104);
    aledContrastLeftDiagnos = NewEdit(grbxDiagnos, "aledContrastLeftDiagnos", controlX, nextRow(), 60);
    labelled(grbxDiagnos, lContrastRightDiagnos, "lContrastRightDiagnos", 25105);
    aledContrastRightDiagnos = NewEdit(grbxDiagnos, "aledContrastRightDiagnos", controlX, nextRow(), 60);
    labelled(grbxDiagnos, lInversionScaleDiagnos, "lInversionScaleDiagnos", 25119);
    alchbxInversionScaleDiagnos = NewCheckBox(grbxDiagnos, "alchbxInversionScaleDiagnos", controlX, nextRow() + 1, 100);
    labelled(grbxDiagnos, lScaleDiagnos, "lScaleDiagnos", 1300);
    // The three scale buttons share one row: the first two place themselves with r as it stands,
    // and the third calls nextRow to finish the row. They are 42 wide and 44 apart, so a gap of 2
    // pixels remains.
    alrbnScale16Diagnos = NewRadio(grbxDiagnos, "alrbnScale16Diagnos", controlX, r + 1);
    alrbnScale32Diagnos = NewRadio(grbxDiagnos, "alrbnScale32Diagnos", controlX + 44, r + 1);
    alrbnScale64Diagnos = NewRadio(grbxDiagnos, "alrbnScale64Diagnos", controlX + 88, nextRow() + 1);
    labelled(grbxDiagnos, lColorScaleDiagnos, "lColorScaleDiagnos", 147);
    alchbxColorScaleDiagnos = NewCheckBox(grbxDiagnos, "alchbxColorScaleDiagnos", controlX, nextRow() + 1, 100);
    labelled(grbxDiagnos, lIntegralDiagnos, "lIntegralDiagnos", 25111);
    alchbxIntegralDiagnos = NewCheckBox(grbxDiagnos, "alchbxIntegralDiagnos", controlX, nextRow() + 1, 100);
    labelled(grbxDiagnos, lSelectDiagnos, "lSelectDiagnos", 25106);
    alchbxSelectDiagnos = NewCheckBox(grbxDiagnos, "alchbxSelectDiagnos", controlX, nextRow() + 1, 100);
    labelled(grbxDiagnos, lDobrDiagnos, "lDobrDiagnos", 908);
    alchbxDobrDiagnos = NewCheckBox(grbxDiagnos, "alchbxDobrDiagnos", controlX, nextRow() + 1, 100);
    labelled(grbxDiagnos, lPodozrDiagnos, "lPodozrDiagnos", 909);
    alchbxPodozrDiagnos = NewCheckBox(grbxDiagnos, "alchbxPodozrDiagnos", controlX, nextRow() + 1, 100);
    labelled(grbxDiagnos, lSelectLeftDiagnos, "lSelectLeftDiagnos", 902);
    aledSelectLeftDiagnos = NewEdit(grbxDiagnos, "aledSelectLeftDiagnos", controlX, nextRow(), 60);
    labelled(grbxDiagnos, lSelectRightDiagnos, "lSelectRightDiagnos", 903);
    aledSelectRightDiagnos = NewEdit(grbxDiagnos, "aledSelectRightDiagnos", controlX, nextRow(), 60);
    alrbnScale16Diagnos->setText(QStringLiteral("16"));
    alrbnScale32Diagnos->setText(QStringLiteral("32"));
    alrbnScale64Diagnos->setText(QStringLiteral("64"));

    grbxScreening = NewGroup(rztshIzobr, "grbxScreening",
                             QRect(6, grbxDiagnos->geometry().bottom() + 8, 392, 20 + 7 * rowH + 8), 3002);
    // Coordinates are relative to the parent, so the running position starts again at the top of
    // the new group. Both lambdas hold r by reference and follow the reset.
    r = 20;
    labelled(grbxScreening, lShowImage, "lShowImage", 2626);
    alchbxShowImage = NewCheckBox(grbxScreening, "alchbxShowImage", controlX, nextRow() + 1, 100);
    labelled(grbxScreening, lIntegralScreening, "lIntegralScreening", 25111);
    alchbxIntegralScreening = NewCheckBox(grbxScreening, "alchbxIntegralScreening", controlX, nextRow() + 1, 100);
    labelled(grbxScreening, lSelectScreening, "lSelectScreening", 25106);
    alchbxSelectScreening = NewCheckBox(grbxScreening, "alchbxSelectScreening", controlX, nextRow() + 1, 100);
    labelled(grbxScreening, lDobrScreening, "lDobrScreening", 908);
    alchbxDobrScreening = NewCheckBox(grbxScreening, "alchbxDobrScreening", controlX, nextRow() + 1, 100);
    labelled(grbxScreening, lPodozrScreening, "lPodozrScreening", 909);
    alchbxPodozrScreening = NewCheckBox(grbxScreening, "alchbxPodozrScreening", controlX, nextRow() + 1, 100);
    labelled(grbxScreening, lSelectLeftScreening, "lSelectLeftScreening", 902);
    aledSelectLeftScreening = NewEdit(grbxScreening, "aledSelectLeftScreening", controlX, nextRow(), 60);
    labelled(grbxScreening, lSelectRightScreening, "lSelectRightScreening", 903);
    aledSelectRightScreening = NewEdit(grbxScreening, "aledSelectRightScreening", controlX, nextRow(), 60);

    // ---- Calculation.
    r = 12;
    labelled(rztshVichisl, lCorrect, "lCorrect", 25109);
    aledCorrect = NewEdit(rztshVichisl, "aledCorrect", controlX + 6, nextRow(), 60);
    // The extra 8 pixels widen the pitch on this page from 20 to 28, so its rows start at 12, 40,
    // 68 and 96.
    r += 8;
    labelled(rztshVichisl, lRelativeScale, "lRelativeScale", 25110);
    alchbxRelativeScale = NewCheckBox(rztshVichisl, "alchbxRelativeScale", controlX + 6, nextRow() + 1, 100);
    r += 8;
    labelled(rztshVichisl, lScaleMin, "lScaleMin", 25120);
    aledScaleMin = NewEdit(rztshVichisl, "aledScaleMin", controlX + 6, nextRow(), 60);
    r += 8;
    labelled(rztshVichisl, lScaleMax, "lScaleMax", 25121);
    aledScaleMax = NewEdit(rztshVichisl, "aledScaleMax", controlX + 6, nextRow(), 60);

    // ---- Sounds.
    alchbxGoodCont = NewCheckBox(rztshSound, "alchbxGoodCont", 12, 12, 370);
    lProcGoodCont = NewLabel(rztshSound, "lProcGoodCont", 30, 38, 250);
    aledProcGoodCont = NewEdit(rztshSound, "aledProcGoodCont", 290, 36, 50);
    // Three characters, together with the digits filter installed further down, limit typed input
    // to at most 999. GoodContactsPercentOf turns the text into the number shown after saving.
    aledProcGoodCont->setMaxLength(3);
    shSelectFileSoundGoodCont = NewShape(rztshSound, "shSelectFileSoundGoodCont", QRect(24, 64, 362, 58));
    alchbxSelectFileSoundGoodCont = NewCheckBox(rztshSound, "alchbxSelectFileSoundGoodCont", 32, 70, 340);
    aledFileGoodCont = NewEdit(rztshSound, "aledFileGoodCont", 32, 94, 250);
    // The path cannot be typed. It comes from the settings or the browse button, and is cleared
    // when the file box of its row is off.
    aledFileGoodCont->setReadOnly(true);
    albnSearchFileGoodCont = NewButton(rztshSound, "albnSearchFileGoodCont", 288, 92, 90);
    // The shared browse handler uses the tag to pick the target edit: 1 fills the good-contacts
    // path, any other value the end-of-measurement path.
    albnSearchFileGoodCont->Tag = 1;
    alchbxEndIzmer = NewCheckBox(rztshSound, "alchbxEndIzmer", 12, 140, 370);
    shSelectFileSoundEndIzmer = NewShape(rztshSound, "shSelectFileSoundEndIzmer", QRect(24, 166, 362, 58));
    alchbxSelectFileSoundEndIzmer = NewCheckBox(rztshSound, "alchbxSelectFileSoundEndIzmer", 32, 172, 340);
    aledFileEndIzmer = NewEdit(rztshSound, "aledFileEndIzmer", 32, 196, 250);
    aledFileEndIzmer->setReadOnly(true);
    albnSearchFileEndIzmer = NewButton(rztshSound, "albnSearchFileEndIzmer", 288, 194, 90);
    albnSearchFileEndIzmer->Tag = 2;

    // ---- Buttons under the pages.
    albnOk = NewButton(this, "albnOk", 10, 498, 124);
    albnOk->ModalResult = mrOk;
    albnFactory = NewButton(this, "albnFactory", 144, 498, 124);
    albnCancel = NewButton(this, "albnCancel", 278, 498, 124);
    albnCancel->ModalResult = mrCancel;
    // There is nothing to save yet. aledLPUChange enables both buttons at the first change after
    // the dialog has been shown.
    albnOk->setEnabled(false);
    albnFactory->setEnabled(false);

    SetCaptions({{alchbxGoodCont, 3801}, {lProcGoodCont, 3803}, {alchbxSelectFileSoundGoodCont, 3804},
                 {albnSearchFileGoodCont, 406}, {alchbxEndIzmer, 3802}, {alchbxSelectFileSoundEndIzmer, 3805},
                 {albnSearchFileEndIzmer, 406}, {albnOk, 504}, {albnFactory, 1004}, {albnCancel, 225}});

    // Fonts, then the look of the controls.
    ApplyFormFonts(this);
    for (QWidget *w : std::initializer_list<QWidget *>{RzPageControl1, grbxDiagnos, grbxScreening})
        SetFormFont(w);
    for (TTntEdit *e : PlaceEdits())
        SetFormFont(e);

    // The check boxes of the Image and Calculation pages say "Yes" beside their labels, whose colour
    // follows the box.
    const std::pair<TALCheckBox *, QLabel *> labelledBoxes[] = {
        {alchbxInversionScaleDiagnos, lInversionScaleDiagnos}, {alchbxColorScaleDiagnos, lColorScaleDiagnos},
        {alchbxIntegralDiagnos, lIntegralDiagnos}, {alchbxSelectDiagnos, lSelectDiagnos},
        {alchbxDobrDiagnos, lDobrDiagnos}, {alchbxPodozrDiagnos, lPodozrDiagnos},
        {alchbxShowImage, lShowImage}, {alchbxIntegralScreening, lIntegralScreening},
        {alchbxSelectScreening, lSelectScreening}, {alchbxDobrScreening, lDobrScreening},
        {alchbxPodozrScreening, lPodozrScreening}, {alchbxRelativeScale, lRelativeScale}};
    for (const auto &[box, label] : labelledBoxes) {
        SetCaption(box, 1607);
        // The steps depend on each other: the label takes FontColor after the box has been
        // painted, and the group caption is worked out after the label has its colour. The label
        // is copied into the lambda by an initialiser because C++17 does not allow a structured
        // binding to be captured directly.
        box->OnPaint = [this, label = label](TALCheckBox *b) {
            const bool same = PaintALCheckBox(b);
            SetLabelColor(label, b->FontColor);
            UpdateGroupCaptions();
            return same;
        };
    }
    // The three scale buttons share a single label, so the colour is taken from the first of them
    // alone. Hooks on the others would set the same label again.
    alrbnScale16Diagnos->OnPaint = [this](TALRadioButton *b) {
        const bool same = PaintALRadioButton(b);
        SetLabelColor(lScaleDiagnos, b->FontColor);
        UpdateGroupCaptions();
        return same;
    };
    const std::pair<TALEdit *, QLabel *> labelledEdits[] = {
        {aledContrastLeftDiagnos, lContrastLeftDiagnos}, {aledContrastRightDiagnos, lContrastRightDiagnos},
        {aledSelectLeftDiagnos, lSelectLeftDiagnos}, {aledSelectRightDiagnos, lSelectRightDiagnos},
        {aledSelectLeftScreening, lSelectLeftScreening}, {aledSelectRightScreening, lSelectRightScreening},
        {aledCorrect, lCorrect}, {aledScaleMin, lScaleMin}, {aledScaleMax, lScaleMax},
        {aledProcGoodCont, lProcGoodCont}, {aledFileGoodCont, nullptr}, {aledFileEndIzmer, nullptr}};
    // The two sound file edits have no label of their own, so PaintALEdit is called with a null
    // label for them.
    for (const auto &[edit, label] : labelledEdits) {
        edit->OnPaint = [this, label = label](TALEdit *e) {
            const bool same = PaintALEdit(e, label);
            UpdateGroupCaptions();
            return same;
        };
    }

    // Number edits.
    for (TALEdit *e : {aledContrastLeftDiagnos, aledContrastRightDiagnos, aledSelectLeftDiagnos,
                       aledSelectRightDiagnos, aledSelectLeftScreening, aledSelectRightScreening, aledCorrect,
                       aledScaleMin, aledScaleMax})
        InstallDecimalFilter(e, true);
    InstallDigitsFilter(aledProcGoodCont);

    // Handlers.
    for (TALCheckBox *b : {alchbxSelectDiagnos, alchbxSelectScreening, alchbxRelativeScale, alchbxGoodCont,
                           alchbxSelectFileSoundGoodCont, alchbxEndIzmer, alchbxSelectFileSoundEndIzmer})
        b->OnClick = [this] { alchbxSelectDiagnosClick(); };
    // These controls enable or disable nothing else, so a click just reports a change. The boxes
    // in the loop above go through alchbxSelectDiagnosClick, which applies the enabling rules and
    // then reports the change itself.
    for (TALButtonBase *b : std::initializer_list<TALButtonBase *>{
             alchbxInversionScaleDiagnos, alchbxColorScaleDiagnos, alchbxIntegralDiagnos, alchbxDobrDiagnos,
             alchbxPodozrDiagnos, alchbxShowImage, alchbxIntegralScreening, alchbxDobrScreening,
             alchbxPodozrScreening, alrbnScale16Diagnos, alrbnScale32Diagnos, alrbnScale64Diagnos})
        b->OnClick = [this] { aledLPUChange(); };
    // The search is recursive and happens once, so a line edit created after this point would not
    // report its changes. textChanged also fires when the program sets a text, which is why
    // aledLPUChange has to check Ready.
    for (QLineEdit *e : findChildren<QLineEdit *>())
        connect(e, &QLineEdit::textChanged, this, [this] { aledLPUChange(); });
    albnSearchFileGoodCont->OnClick = [this] { albnSearchFileGoodContClick(albnSearchFileGoodCont); };
    albnSearchFileEndIzmer->OnClick = [this] { albnSearchFileGoodContClick(albnSearchFileEndIzmer); };
    albnOk->OnClick = [this] { albnOkClick(); };
    albnFactory->OnClick = [this] { albnFactoryClick(); };

    // Both file pickers go through this replaceable function. Its contract is a start folder and a
    // filter in the "description|patterns" form; an empty result means that the user cancelled.
    ChooseFile = [this](const QString &folder, const QString &filter) {
        return QFileDialog::getOpenFileName(this, QString(), folder, DialogFilter(filter));
    };

    BindDialogKeys(this, albnCancel);
    EnableBackgroundDrag(this, {RzPageControl1, rztshOtdel, rztshIzobr, rztshVichisl, rztshSound, grbxDiagnos,
                                grbxScreening});

    for (TTntEdit *e : PlaceEdits())
        HighlightEdit(e, e->CaptionLabel);
    {
        // "Default program settings are used." and the like come up before the dialog does.
        const TMessageHelpOwner help(this);
        // This runs while Ready is not yet set, so filling the edits leaves the OK and factory
        // buttons disabled. The help owner above lasts until the end of the block and covers
        // messages raised during the load.
        LoadSettingsToForm(false);
    }
    RzPageControl1->setCurrentIndex(0);
    // Nothing has been painted yet, so the captions get their first colour here instead of waiting
    // for a paint hook.
    UpdateGroupCaptions();

    // Centred over the start window (the application's main form).
    QRect over;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("fmSplash"))
            over = w->geometry();
    // Without a start window, or with one of empty size, the dialog is centred on the usable area
    // of the primary screen. If there is no screen either, the position is left alone.
    if (over.isEmpty())
        if (const QScreen *s = QGuiApplication::primaryScreen())
            over = s->availableGeometry();
    // On an area of 1920 by 1040 at the origin the centre is (959, 519). The centre of the 412 by
    // 529 dialog is (205, 264), so it moves to (754, 255).
    if (!over.isEmpty())
        move(over.center() - rect().center());
}

TSettingsImageControls TfmINISettings::DiagnosticsControls() const
{
    // The braces fill the structure by position, so the order here must follow the order of its
    // fields. Two swapped edits would still compile and exchange their values on both loading and
    // saving.
    return {aledContrastLeftDiagnos,     aledContrastRightDiagnos, aledSelectLeftDiagnos, aledSelectRightDiagnos,
            alchbxInversionScaleDiagnos, alchbxColorScaleDiagnos,  alchbxIntegralDiagnos, alchbxSelectDiagnos,
            alchbxDobrDiagnos,           alchbxPodozrDiagnos,
            {alrbnScale16Diagnos, alrbnScale32Diagnos, alrbnScale64Diagnos}};
}

TSettingsCalculationControls TfmINISettings::CalculationControls() const
{
    // Filled by position as well; the lower and upper scale edits have the same type, so the
    // compiler would not notice if they changed places.
    return {aledCorrect, aledScaleMin, aledScaleMax, alchbxRelativeScale};
}

std::vector<TTntEdit *> TfmINISettings::PlaceEdits() const
{
    // The pointers are valid once the row loop in the constructor has run, and the constructor
    // calls this after that loop.
    return {ntedLPU, ntedOtdel, ntedAddress, ntedDoctor, ntedTel, ntedWEB};
}

namespace {
// The messages of a refused logo file.
constexpr int kLogoCannotBeOpened = 158;
constexpr int kLogoNoPicture = 2634;
constexpr int kLogoFileTooLarge = 30481;
constexpr int kLogoTooManyPixels = 30482;
// Serves both as bytes per MiB and as the unit for the pixel limit, which is therefore shown in
// units of 1,048,576 pixels.
constexpr qint64 kMiB = 1024 * 1024;
} // namespace

QString LogoRefusalText(const TLogoFile &logo, const QString &path)
{
    // There is no default branch, so a compiler that checks enum switches can point out a new
    // reason that has no text here. At run time such a value would get the no-picture message at
    // the end.
    switch (logo.Refusal) {
    case LogoRefusal::None:
        return QString();
    case LogoRefusal::Unreadable:
        return FormatNumberedText(LoadText(kLogoCannotBeOpened), {path});
    case LogoRefusal::FileTooLarge: {
        // Rounded up, so that a file just over the limit never reads as the limit itself.
        const double tenths = std::ceil(double(logo.FileBytes) * 10.0 / double(kMiB));
        // A file of 1,100,000 bytes is 10.49 tenths of a MiB, which rounds up to 11 and reads
        // "1.1". The limit uses whole-number division and appears without decimals.
        return FormatNumberedText(LoadText(kLogoFileTooLarge), {path, QString::number(tenths / 10.0, 'f', 1),
                                                                QString::number(kLogoMaxFileBytes / kMiB)});
    }
    // The width and height are the declared ones carried in the TLogoFile, so the message can give
    // them although no picture was accepted.
    case LogoRefusal::TooManyPixels:
        return FormatNumberedText(LoadText(kLogoTooManyPixels),
                                  {path, QString::number(logo.Declared.width()), QString::number(logo.Declared.height()),
                                   QString::number(kJpegMaxPixels / kMiB)});
    case LogoRefusal::NoPicture:
        break;
    }
    return FormatNumberedText(LoadText(kLogoNoPicture), {path});
}

namespace {
// The picture of a logo file within the picture limits of the logo a protocol stores; null when none.
QImage LogoPicture(const QString &path)
{
    // Used when stored settings are shown, where a bad logo raises no message: a failure at either
    // step gives a null image, and ShowLogo then clears the label. Decoding is attempted only if
    // the bytes could be read.
    QByteArray bytes;
    QImage image;
    if (!ReadLogoFile(path, bytes) || !ReadLogoPicture(bytes, image))
        return QImage();
    return image;
}
} // namespace

TSettingsDialogValues TfmINISettings::FormValues() const
{
    TSettingsDialogValues v;
    v.Organization = ntedLPU->text();
    v.Department = ntedOtdel->text();
    v.Address = ntedAddress->text();
    v.Doctor = ntedDoctor->text();
    v.Phone = ntedTel->text();
    v.Email = ntedWEB->text();
    // The path comes from the member because no control displays it.
    v.Logo = LogoPath;
    ReadCalculationValues(CalculationControls(), v);
    v.Diagnostics = ReadImageGroup(DiagnosticsControls());
    // A reference into v, so the assignments below fill the result directly.
    TSettingsDialogValues::Group &s = v.Screening;
    s.HighlightLower = aledSelectLeftScreening->text();
    s.HighlightUpper = aledSelectRightScreening->text();
    s.ShowIntegralImage = alchbxIntegralScreening->isChecked();
    s.HighlightArea = alchbxSelectScreening->isChecked();
    s.BenignChanges = alchbxDobrScreening->isChecked();
    s.SuspiciousChanges = alchbxPodozrScreening->isChecked();
    v.ShowImage = alchbxShowImage->isChecked();
    v.SoundGoodContact = alchbxGoodCont->isChecked();
    v.SoundEndOfMeasurement = alchbxEndIzmer->isChecked();
    // Passed on as typed; the conversion to a number is left to the code that uses the values.
    v.GoodContactsPercent = aledProcGoodCont->text();
    v.AudioFileGoodContacts = aledFileGoodCont->text();
    v.AudioFileEndOfMeasurement = aledFileEndIzmer->text();
    return v;
}

void TfmINISettings::ShowValues(const TSettingsDialogValues &v)
{
    ntedLPU->setText(v.Organization);
    ntedOtdel->setText(v.Department);
    ntedAddress->setText(v.Address);
    ntedDoctor->setText(v.Doctor);
    ntedTel->setText(v.Phone);
    ntedWEB->setText(v.Email);
    // setText leaves the cursor at the end, so a long text would show its tail. Moving the cursor
    // to the start shows the beginning.
    for (TTntEdit *e : PlaceEdits())
        e->setCursorPosition(0);
    // A logo that names no file leaves the picture and its path as they are.
    if (!v.Logo.isEmpty() && QFileInfo(v.Logo).isFile()) {
        // The path is kept even if the file exists but cannot be decoded. The label is then empty,
        // and the next save still carries this path.
        LogoPath = v.Logo;
        ShowLogo(LogoPicture(v.Logo));
    }
    ShowCalculationValues(CalculationControls(), v);
    ShowImageGroup(DiagnosticsControls(), v.Diagnostics);
    // At this point the diagnostics and calculation controls hold the new values, while the
    // screening and sound boxes still have their old state. The call at the end of the function
    // brings those up to date.
    alchbxSelectDiagnosClick();
    const TSettingsDialogValues::Group &s = v.Screening;
    alchbxShowImage->setChecked(v.ShowImage);
    alchbxIntegralScreening->setChecked(s.ShowIntegralImage);
    alchbxSelectScreening->setChecked(s.HighlightArea);
    alchbxDobrScreening->setChecked(s.BenignChanges);
    alchbxPodozrScreening->setChecked(s.SuspiciousChanges);
    aledSelectLeftScreening->setText(s.HighlightLower);
    aledSelectRightScreening->setText(s.HighlightUpper);
    alchbxGoodCont->setChecked(v.SoundGoodContact);
    alchbxEndIzmer->setChecked(v.SoundEndOfMeasurement);
    aledProcGoodCont->setText(v.GoodContactsPercent);
    aledFileGoodCont->setText(v.AudioFileGoodContacts);
    aledFileEndIzmer->setText(v.AudioFileEndOfMeasurement);
    // A non-empty path is what turns the file box on. Both file boxes must be set before the call
    // below, because it clears the path of a row whose file box is off and would erase the text
    // just shown.
    alchbxSelectFileSoundGoodCont->setChecked(!v.AudioFileGoodContacts.isEmpty());
    alchbxSelectFileSoundEndIzmer->setChecked(!v.AudioFileEndOfMeasurement.isEmpty());
    alchbxSelectDiagnosClick();
}

// The constructor passes false and the factory button true. The values go into the controls, and
// storing them is the task of SaveFormToSettings.
void TfmINISettings::LoadSettingsToForm(bool factory) { ShowValues(ReadSettingsDialogValues(factory)); }

void TfmINISettings::SaveFormToSettings()
{
    // The values are collected once, before writing, so the percentage shown afterwards comes from
    // the same snapshot that was written.
    const TSettingsDialogValues v = FormValues();
    // The edit shows the percentage as written, also when the disk did not confirm the file.
    const auto showWritten = [&] {
        aledProcGoodCont->setText(QString::number(GoodContactsPercentOf(v.GoodContactsPercent)));
    };
    try {
        WriteSettingsDialogValues(v);
    } catch (const EFileNotOnDisk &) {
        // This exception still counts as written, so the edit is updated before the exception goes
        // on to the caller. Any other exception skips showWritten and leaves the percentage as the
        // user typed it.
        showWritten();
        throw;
    }
    showWritten();
}

// A group caption is white while at least one of its labels is white, and grey otherwise. The
// lists below repeat the labels created in the constructor, so a new row must be added here too or
// its colour will not reach the caption.
void TfmINISettings::UpdateGroupCaptions()
{
    const auto anyWhite = [](std::initializer_list<const QLabel *> labels) {
        for (const QLabel *l : labels)
            if (IsWhite(l))
                return true;
        return false;
    };
    SetGroupColor(grbxDiagnos,
                  anyWhite({lContrastLeftDiagnos, lContrastRightDiagnos, lInversionScaleDiagnos, lScaleDiagnos,
                            lColorScaleDiagnos, lIntegralDiagnos, lSelectDiagnos, lDobrDiagnos, lPodozrDiagnos,
                            lSelectLeftDiagnos, lSelectRightDiagnos})
                      ? look::White
                      : look::Grey);
    SetGroupColor(grbxScreening, anyWhite({lShowImage, lIntegralScreening, lSelectScreening, lDobrScreening,
                                           lPodozrScreening, lSelectLeftScreening, lSelectRightScreening})
                                     ? look::White
                                     : look::Grey);
}

// Works out every dependent state from the current boxes instead of reacting to one of them, so
// the same handler serves all the boxes that control others and can be repeated without harm.
void TfmINISettings::alchbxSelectDiagnosClick()
{
    // 1. Highlighting in each group. 2. The scale's bounds while it is not relative.
    const TSettingsEnabling diagnostics =
        SettingsEnabling(alchbxSelectDiagnos->isChecked(), alchbxRelativeScale->isChecked());
    const TSettingsEnabling screening =
        SettingsEnabling(alchbxSelectScreening->isChecked(), alchbxRelativeScale->isChecked());
    for (QWidget *w : std::initializer_list<QWidget *>{alchbxDobrDiagnos, alchbxPodozrDiagnos, aledSelectLeftDiagnos,
                                                      aledSelectRightDiagnos})
        w->setEnabled(diagnostics.HighlightDetails);
    for (QWidget *w : std::initializer_list<QWidget *>{alchbxDobrScreening, alchbxPodozrScreening,
                                                      aledSelectLeftScreening, aledSelectRightScreening})
        w->setEnabled(screening.HighlightDetails);
    // Both results above were computed with the same relative-scale box; the bounds exist once for
    // both groups and are taken from the diagnostics result.
    aledScaleMin->setEnabled(diagnostics.ScaleBounds);
    aledScaleMax->setEnabled(diagnostics.ScaleBounds);
    // 3. and 4. The sound rows.
    struct SoundRow {
        TALCheckBox *Sound, *File;
        QWidget *Percent;
        TALEdit *Path;
        TALButton *Browse;
        TShape *Frame;
    };
    // The end-of-measurement row has no percentage, hence the null pointer that the loop checks
    // before using it.
    for (const SoundRow &row : {SoundRow{alchbxGoodCont, alchbxSelectFileSoundGoodCont, aledProcGoodCont,
                                         aledFileGoodCont, albnSearchFileGoodCont, shSelectFileSoundGoodCont},
                                SoundRow{alchbxEndIzmer, alchbxSelectFileSoundEndIzmer, nullptr, aledFileEndIzmer,
                                         albnSearchFileEndIzmer, shSelectFileSoundEndIzmer}}) {
        const bool sound = row.Sound->isChecked();
        // The path and browse button need both boxes. With the sound off and the file box still
        // checked, the file box, path and button are all disabled.
        const bool file = sound && row.File->isChecked();
        if (row.Percent)
            row.Percent->setEnabled(sound);
        row.File->setEnabled(sound);
        row.Path->setEnabled(file);
        row.Browse->setEnabled(file);
        const QRgb frame = file ? look::White : look::Grey;
        // Assigning PenColor does not redraw by itself, so update is called, and only when the
        // colour really differs.
        if (row.Frame->PenColor != frame) {
            row.Frame->PenColor = frame;
            row.Frame->update();
        }
        // Depends on the file box alone, not on the sound box. Switching the sound off therefore
        // keeps the chosen path for when it is switched on again, whereas unchecking the file box
        // discards it.
        if (!row.File->isChecked())
            row.Path->clear();
    }
    // 5. The change rule.
    aledLPUChange();
}

void TfmINISettings::aledLPUChange()
{
    // Loading the settings in the constructor sets texts and boxes and ends up here as well; the
    // check keeps that from looking like an edit by the user.
    if (!Ready)
        return;
    albnOk->setEnabled(true);
    albnFactory->setEnabled(true);
}

void TfmINISettings::ShowLogo(const QImage &image)
{
    // A null image empties the label, so a previous logo does not remain visible beside a path it
    // does not belong to.
    if (image.isNull()) {
        imLogo->clear();
        return;
    }
    // The picture is fitted into 200 by 200 with its proportions kept: 400 by 100 becomes 200 by
    // 50, and the label centres it. Smaller pictures are enlarged in the same way, so 50 by 50
    // fills the whole area.
    imLogo->setPixmap(QPixmap::fromImage(
        image.scaled(imLogo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TfmINISettings::imLogoDblClick()
{
    // The picker opens in the program folder, or with no start folder given while ProgramSettings
    // is null.
    const QString file = ChooseFile(ProgramSettings ? ProgramSettings->ProgramFolder() : QString(), LoadText(2350));
    if (file.isEmpty())
        return;
    // A file beyond the logo's limits is refused here, when it is chosen, with the limit it is over.
    const TLogoFile logo = ReadLogo(file);
    // The return comes before LogoPath is touched, so a refused file leaves the previous logo and
    // its path in place.
    if (logo.Refusal != LogoRefusal::None) {
        ShowMessageBox(LogoRefusalText(logo, file));
        return;
    }
    // Path and picture are replaced together, using the picture ReadLogo has already decoded. The
    // label is not a line edit and sends no textChanged, so the change is reported explicitly
    // below.
    LogoPath = file;
    ShowLogo(logo.Picture);
    aledLPUChange();
}

void TfmINISettings::albnSearchFileGoodContClick(TALButton *sender)
{
    const QString folder = ProgramSettings ? ProgramSettings->ProgramFolder() : QString();
    const QString file = ChooseFile(folder, LoadText(2351));
    // Cancelling keeps the old path. Otherwise the setText below triggers textChanged, which
    // reports the change without a further call here.
    if (file.isEmpty())
        return;
    (sender->Tag == 1 ? aledFileGoodCont : aledFileEndIzmer)->setText(file);
}

void TfmINISettings::albnOkClick()
{
    // SaveFormToSettings may throw, also after the values were written but the file was not
    // confirmed on disk. It is therefore handed over as a callable, together with the dialog and
    // the button, rather than called directly.
    SaveKeepingDialogOpen(*this, albnOk, [this] { SaveFormToSettings(); });
}

// By the time this button can be clicked Ready is set, so values that differ from those shown
// count as a change to be saved.
void TfmINISettings::albnFactoryClick() { LoadSettingsToForm(true); }

void TfmINISettings::showEvent(QShowEvent *e)
{
    TFormBase::showEvent(e);
    // Set at the first show and not reset here, so hiding and showing the dialog again does not
    // bring back the silent state used for the initial load.
    Ready = true;
}

void TfmINISettings::done(int result)
{
    // The settings are reread before the base class finishes the dialog, so they are current when
    // the caller gets the result, whichever button closed it.
    RereadSettingsOnClose(FClosed);
    TFormBase::done(result);
}

bool TfmINISettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == imLogo && event->type() == QEvent::MouseButtonDblClick) {
        // Choosing a logo reads a file and can open message boxes. The guard wraps it because Qt
        // does not support exceptions that escape from an event handler.
        RunGuarded([this] { imLogoDblClick(); });
        // Returning true ends the handling of the double click; other events of the label go on to
        // the base class.
        return true;
    }
    return TFormBase::eventFilter(watched, event);
}
