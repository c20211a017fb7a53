/*
 * Builds and runs the patient card dialog, whose controls carry the object names listed in the
 * CardEntries table, so that a card is moved into and out of the window by name. Construction runs
 * Build, which creates pages, rules and signals, and then Load, which fills the fields from the
 * card file or from the patient's measurement data. Edits run aledSurnameChange, which enables
 * SAVE, opens dependent fields and switches the indicator pairs; caption colours follow from the
 * paint callbacks. SAVE compares the window with ReadCard, ReadCardPath and CardExisted, the card
 * as last read, to notice and merge another program's changes.
 */
#include "workstation/Ufmmedcard.h"

#include "measurement/Upatientdata.h"
#include "measurement/codefilename.h"
#include "measurement/measurementfile.h"
#include "measurement/izmerdata.h"
#include "measurement/patientlogic.h"
#include "measurement/patientpanels.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/Ufmerrormessage.h"
#include "settings/criticalsound.h"
#include "settings/guard.h"
#include "settings/helpcontexts.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/storabletext.h"
#include "workstation/Ufmmain.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <QTextCursor>

#include <algorithm>
#include <cstring>
#include <optional>

// Starts null, and the constructors below do not set it: creating a window does not by itself make
// it reachable through this pointer.
TfmMedCard *fmMedCard = nullptr;

namespace {
constexpr int kWidth = 557;
constexpr int kHeight = 443;
// The pages take 417 of the 443 pixels of height; the remaining 26 hold the button strip, whose 24
// pixel buttons start one pixel below its top edge.
constexpr int kPagesHeight = 417;
constexpr int kHelpContext = HelpContexts::MedCard;
// What the fields take when typed (a loaded value shows whole).
constexpr int kEditMaxTyped = 49;
// Measured with MemoLength, not with the plain text size: 60 letters spread over three lines have
// two breaks, each counted twice, and so reach exactly 64.
constexpr int kMemoMaxTyped = 64;

// The size is given in pixels because the fields have fixed pixel heights; a size in points would
// grow with the screen's resolution and could be cut off.
QFont UnicodeFont()
{
    QFont f(QStringLiteral("SimHei"));
    f.setPixelSize(13);
    return f;
}

// QColor::fromRgb ignores the alpha byte, so a plain 0xRRGGBB constant gives an opaque colour and
// compares equal to a palette colour that was set from it.
QColor C(QRgb rgb) { return QColor::fromRgb(rgb); }

// Runs while controls are being painted. Setting a palette asks for another repaint, so the colour
// is written only when it differs; otherwise painting could keep triggering itself. A null label
// is accepted and ignored.
void SetLabelColorOnce(QLabel *label, QRgb color)
{
    if (label && label->palette().color(QPalette::WindowText) != C(color))
        SetLabelColor(label, color);
}

// QColor::rgb sets the alpha byte, so white comes back as 0xFFFFFFFF. The mask reduces it to
// 0xFFFFFF, the form in which DrawnWhite compares it with the look constants.
QRgb LabelColor(const QLabel *label) { return label->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF; }

// The typed length of a memo: a line break counts two, as it is stored (";;").
int MemoLength(const QString &text) { return int(text.size() + text.count(u'\n')); }

// Colours both levels of tabs, the outer pages and the two nested sets. The palette covers the
// body and frame of the tab widget, while the tabs themselves need the style sheet because their
// selected and hover states have colours of their own.
void StylePages(QTabWidget *pages)
{
    QPalette pal = pages->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Button, Qt::black);
    // The five bevel roles share one grey, so a style that draws the frame from light and dark
    // edges gives an even line instead of a raised border.
    pal.setColor(QPalette::Light, C(look::Grey));
    pal.setColor(QPalette::Midlight, C(look::Grey));
    pal.setColor(QPalette::Mid, C(look::Grey));
    pal.setColor(QPalette::Dark, C(look::Grey));
    pal.setColor(QPalette::Shadow, C(look::Grey));
    pages->setPalette(pal);
    pages->setAutoFillBackground(true);
    pages->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { background: black; color: #808080; border: 1px solid #808080; border-bottom: none;"
        " padding: 3px 8px; margin-right: 1px; }"
        "QTabBar::tab:selected { color: white; border-color: white; }"
        "QTabBar::tab:hover { color: white; }"));
}

// Every flag of a card section, in table order, but the one left out.
std::vector<const char *> SectionFlags(int section, const char *except = nullptr)
{
    std::vector<const char *> names;
    // Names are compared by content, since equal literals need not share an address. With no
    // exception given the null test comes first, and strcmp is not called with a null pointer.
    for (const TCardEntry &e : CardEntries)
        if (e.Section == section && e.Kind == TCardKind::Flag && !(except && std::strcmp(e.Control, except) == 0))
            names.push_back(e.Control);
    return names;
}

// The check boxes that make fields editable; the dysplasia degrees follow dysplasia (enabled, not read-only).
const std::pair<const char *, std::vector<const char *>> Dependencies[] = {
    {"alchbxComplaintOther", {"ntmemComplaintOther"}},
    {"alchbxComplaintPregnancy", {"aledComplaintPregnancyPeriod"}},
    {"alchbxAnamnezMenstrNarushMenstrCikl", {"ntmemAnamnezMenstrNarushMenstrCikl"}},
    {"alchbxAnamnezMenstrPostmenopauza", {"ntmemAnamnezMenstrPostmenopauza"}},
    {"alchbxAnamnezAnamnezMenstrGormonKontrazeptiv",
     {"ntmemAnamnezMenstrNazvGormKontr", "ntmemAnamnezMenstrPeriodPriemGormKontr"}},
    {"alchbxAnamnezSomatichGiperton", {"ntmemAnamnezSomatichGiperton"}},
    {"alchbxAnamnezSomatichSaharnDiabet", {"ntmemAnamnezSomatichSaharnDiabet"}},
    {"alchbxAnamnezSomatichShitovidn", {"ntmemAnamnezSomatichShitovidn"}},
    {"alchbxAnamnezSomatichOther", {"ntmemAnamnezSomatichOther"}},
    {"alchbxAnamnezGinekologBesplodie", {"ntmemAnamnezGinekologBesplodie"}},
    {"alchbxAnamnezGinekologYaichnOther", {"ntmemAnamnezGinekologYaichnOther"}},
    {"alchbxAnamnezGinekologMatkaOther", {"ntmemAnamnezGinekologMatkaOther"}},
    {"alchbxAnamnezGinekologOther", {"ntmemAnamnezGinekologOther"}},
    {"alchbxAnamnezAkusherskAbort", {"aledAnamnezAkusherskAbort"}},
    {"alchbxAnamnezAkusherskRody", {"aledAnamnezAkusherskRody"}},
    {"alchbxZabolevanTravma", {"ntmemZabolevanTravma"}},
    {"alchbxZabolevanMastit", {"ntmemZabolevanMastit"}},
    {"alchbxZabolevanFibrKistMastopatiya", {"ntmemZabolevanFibrKistMastopatiya"}},
    {"alchbxZabolevanKistyi", {"ntmemZabolevanKistyi"}},
    {"alchbxZabolevanRak", {"ntmemZabolevanRak"}},
    {"alchbxZabolevanOther", {"ntmemZabolevanOther"}},
    {"alchbxBiopsiyaDiagnozDisplaziya",
     {"alrbnBiopsiyaDiagnozDisplaziya1", "alrbnBiopsiyaDiagnozDisplaziya2", "alrbnBiopsiyaDiagnozDisplaziya3"}},
    {"alchbxBiopsiyaDiagnozOther", {"ntmemBiopsiyaDiagnozOther"}},
    {"alchbxGistologiyaDiagnozOther", {"ntmemGistologiyaDiagnozOther"}},
};

// The indicator pairs: the section whose flags light the second field (Menses without the contraceptives).
struct IndicatorRule {
    // Object names of the two fields of a pair. BuildRules turns them into pointers, and
    // aledSurnameChange then keeps exactly one of the two lit.
    const char *Norm, *Deviation;
    // Matched against the Section of the CardEntries rows. The numbers in the table below are also
    // the text ids that caption the corresponding pages in Build.
    int Section;
    // One control name to leave out of the section's flags, or null when the whole section counts.
    const char *Except;
};
// These names must agree exactly with the object names given by the Build methods. BuildRules
// writes to the Tag of both fields right after looking them up, so a misspelt name would end in a
// null pointer access.
const IndicatorRule Indicators[] = {
    {"aledMenstrNorma", "aledMenstrOtklon", 1216, "alchbxAnamnezAnamnezMenstrGormonKontrazeptiv"},
    {"aledAnamnezSomatichNet", "aledAnamnezSomatichDa", 1223, nullptr},
    {"aledAnamnezGinekologNet", "aledAnamnezGinekologDa", 1230, nullptr},
    {"aledAnamnezAkusherskNet", "aledAnamnezAkusherskDa", 1237, nullptr},
    {"aledZabolevanNet", "aledZabolevanDa", 1243, nullptr},
    {"aledIssledovPalppaciyaIzmenNet", "aledIssledovPalppaciyaIzmenDa", 1248, nullptr},
    {"aledIssledovUZIIzmenNet", "aledIssledovUZIIzmenDa", 1252, nullptr},
    {"aledIssledovMammografIzmenNet", "aledIssledovMammografIzmenDa", 1253, nullptr},
    {"aledIssledovBiopsiyaIzmenNet", "aledIssledovBiopsiyaIzmenDa", 1254, nullptr},
    {"aledIssledovGistologiyaIzmenNet", "aledIssledovGistologiyaIzmenDa", 1261, nullptr},
};

// Group captions: white while one of their members is drawn with a white caption.
const std::pair<const char *, std::vector<const char *>> Groups[] = {
    {"lComplaintSpecialState", {"alchbxComplaintPregnancy", "alchbxComplaintLactation", "lComplaintPregnancyPeriod"}},
    {"lAnamnezGinekologZabolYaichn",
     {"alchbxAnamnezGinekologYaichnVospalenie", "alchbxAnamnezGinekologYaichnKista", "alchbxAnamnezGinekologYaichnRak",
      "alchbxAnamnezGinekologYaichnEndometrioz", "alchbxAnamnezGinekologYaichnOther"}},
    {"lAnamnezGinekologZabolMatki",
     {"alchbxAnamnezGinekologMatkaVospalen", "alchbxAnamnezGinekologMatkaMioma", "alchbxAnamnezGinekologMatkaRak",
      "alchbxAnamnezGinekologMatkaEndometrioz", "alchbxAnamnezGinekologMatkaOther"}},
    {"lIssledovPalppaziyaIzmeneniya", {"alchbxIssledovPalppaciyaIzmenDiffuzn", "alchbxIssledovPalppaciyaIzmenOchag"}},
    {"lUZIIzmenenniya", {"alchbxUZIIzmenDiffuzn", "alchbxUZIIzmenOchag"}},
    {"lMammografIzmeneniya", {"alchbxMammografIzmenDiffuzn", "alchbxMammografIzmenOchag"}},
    {"lBiopsiyaIzmeneniya", {"alchbxBiopsiyaIzmenDiffuzn", "alchbxBiopsiyaIzmenOchag"}},
    {"lBiopsiyaDiagnoz",
     {"alchbxBiopsiyaDiagnozRak", "alchbxBiopsiyaDiagnozProliferaziya", "alchbxBiopsiyaDiagnozDisplaziya",
      "alchbxBiopsiyaDiagnozVnutripotokPapil", "alchbxBiopsiyaDiagnozFibrodeanoma", "alchbxBiopsiyaDiagnozOther",
      "lBiopsiyaDiagnozDisplaziya"}},
};

// Judges a control by the colour it currently shows, not by whether it is checked: a button by its
// FontColor, a label by its palette. A widget of another kind counts as not white and cannot light
// a group caption.
bool DrawnWhite(const QWidget *w)
{
    if (auto *b = qobject_cast<const TALButtonBase *>(w))
        return b->FontColor == look::White;
    if (auto *l = qobject_cast<const QLabel *>(w))
        return LabelColor(l) == look::White;
    return false;
}
} // namespace

// ---- the patient

TCardPatient CardPatientOf(const IZMER_HEADER &h)
{
    TCardPatient p;
    // The header keeps name and code as code page 936 bytes, while the card and the paths built
    // from the code work with Unicode text, so both are converted here.
    p.Name = cp936::ToUnicode(FieldText(h.PatientName));
    p.Code = cp936::ToUnicode(FieldText(h.PatientCode));
    p.BirthDay = h.BirthDay.Get();
    p.BirthMonth = h.BirthMonth;
    p.BirthYear = h.BirthYear.Get();
    // MeasurementPath keeps its default here, because a header does not tell which file it came
    // from. CurrentCardPatient adds the path when it has a panel to take it from.
    return p;
}

// Falls back in steps: without a main window the patient is empty; with a current panel the header
// and the file path come from that panel; otherwise the header of the first measurement is used
// and the path stays empty.
TCardPatient CurrentCardPatient()
{
    if (!fmMain)
        return {};
    // Panels may still be null while the main window exists, so it is tested before the current
    // panel is asked for.
    const TIzmerPanel *current = fmMain->Panels ? fmMain->Panels->Current() : nullptr;
    TCardPatient patient = CardPatientOf(current ? current->Data.Header : fmMain->Measurements[0].Header);
    if (current)
        patient.MeasurementPath = current->FilePath;
    return patient;
}

// ---- construction

TfmMedCard::TfmMedCard(QWidget *parent)
    : TfmMedCard(CurrentCardPatient(), ProgramSettings ? ProgramSettings->PatientsBase : QString(),
                 QDate::currentDate(), parent)
{
}

// Today is taken once and kept for the life of the window. It fills the registration date of a new
// card and gives the year for the date checks at SAVE, so both agree even if the window stays open
// past midnight.
TfmMedCard::TfmMedCard(const TCardPatient &patient, const QString &patientsBase, QDate today, QWidget *parent)
    : TFormBase(parent), Today(today)
{
    // Build has to come first: Load writes through the field pointers it creates, and the change
    // handler walks the dependency and indicator lists it fills.
    Build();
    Load(patient, patientsBase);
}

// Creates one tab page and returns it so that a Build method can fill it. The object name repeats
// the member's name, and the black background is set on the page itself because it fills its own
// area.
QWidget *TfmMedCard::AddPage(QTabWidget *pages, const char *name, int textId)
{
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::black);
    page->setPalette(pal);
    page->setAutoFillBackground(true);
    // The page was created without a parent; addTab takes it over, so it is deleted together with
    // the tab widget.
    pages->addTab(page, LoadText(textId));
    return page;
}

// Labels start grey and turn white later, either through the field that has them as its caption or
// through the Update methods. A text id of 0 leaves the label empty, as for the date slashes,
// whose text BuildPassport sets itself.
QLabel *TfmMedCard::AddLabel(QWidget *page, const char *name, int textId, int x, int y, int w)
{
    auto *l = new QLabel(page);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, w, 16);
    if (textId)
        l->setText(LoadText(textId));
    SetLabelColor(l, look::Grey);
    return l;
}

// The object name is the link to the rest of the window: Wire, Card, SetCard and the rule tables
// find the box by it, so renaming a box here means renaming it in the tables too.
TALCheckBox *TfmMedCard::AddCheckBox(QWidget *page, const char *name, int textId, int x, int y, int w)
{
    auto *b = new TALCheckBox(page);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(x, y, w, 18);
    b->setText(LoadText(textId));
    // The group captions are refreshed after the box has been painted, because they depend on its
    // FontColor. In the opposite order a caption would follow the colour of the previous painting.
    b->OnPaint = [this](TALCheckBox *box) {
        const bool same = PaintALCheckBox(box);
        UpdateGroupCaptions();
        return same;
    };
    return b;
}

// A field for a day, month, year or count. The filter limits typing to maxTyped digits: 2 for a
// day, month or count and 4 for a year. Painting goes through PaintDigits so that the captions
// around the dates follow along.
TALEdit *TfmMedCard::AddDigits(QWidget *page, const char *name, int x, int y, int w, int maxTyped)
{
    auto *e = new TALEdit(page);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, w, 20);
    InstallDigitsFilter(e, maxTyped);
    e->OnPaint = [this](TALEdit *edit) {
        PaintDigits(edit);
        return true;
    };
    return e;
}

// Makes one half of a Norm and Deviation pair. The field is a display, not an input: it is
// disabled, and its look depends on Tag alone, which aledSurnameChange sets to 1 for the lit half
// and 0 for the other.
TALEdit *TfmMedCard::AddIndicator(QWidget *page, const char *name, int textId, int x, int y)
{
    auto *e = new TALEdit(page);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, 110, 20);
    e->setText(LoadText(textId));
    e->setAlignment(Qt::AlignCenter);
    e->setEnabled(false);
    // aledNormaPaint: the lit field white, the other medium grey.
    e->OnPaint = [](TALEdit *edit) {
        edit->Color = look::Black;
        edit->BorderColor = look::DarkGrey;
        edit->FontColor = edit->Tag == 1 ? look::White : look::MidGrey;
        QPalette pal = edit->palette();
        // The field is disabled and so draws from the Disabled group. Setting the other two groups
        // as well keeps the colours the same whatever state the window is in.
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            pal.setColor(group, QPalette::Base, Qt::black);
            pal.setColor(group, QPalette::Text, C(edit->FontColor));
        }
        // This runs inside painting, and setPalette asks for a new paint. Comparing first lets the
        // second pass end without another request.
        if (pal != edit->palette())
            edit->setPalette(pal);
        return true;
    };
    return e;
}

// The ending is shared by three widgets: "Surname" gives aledSurname, shSurname and ntedSurname,
// of which the last is the field the user types in. The caption is the label that is highlighted
// together with the field.
TTntEdit *TfmMedCard::AddUnicodeEdit(QWidget *page, const char *ending, QLabel *caption, int x, int y, int w)
{
    // The placeholder of the design, hidden; the frame takes its bounds, the Unicode field lies inside.
    auto *placeholder = new TALEdit(page);
    placeholder->setObjectName(QLatin1String("aled") + QLatin1String(ending));
    placeholder->setGeometry(x, y, w, 22);
    placeholder->hide();
    auto *frame = new TShape(page);
    frame->setObjectName(QLatin1String("sh") + QLatin1String(ending));
    frame->setGeometry(placeholder->geometry());
    frame->PenColor = look::White;
    frame->BrushColor = look::Black;
    auto *edit = new TTntEdit(page);
    edit->setObjectName(QLatin1String("nted") + QLatin1String(ending));
    // Moves each edge in by one pixel so the frame's line stays visible: the surname placeholder
    // at 12, 26 with 260 by 22 pixels gives a field at 13, 27 with 258 by 20.
    edit->setGeometry(placeholder->geometry().adjusted(1, 1, -1, -1));
    edit->setFont(UnicodeFont());
    edit->CaptionLabel = caption;
    // Typing stops at the limit and at what would not come back from the card file; a longer loaded value
    // stays whole and may be shortened.
    InstallStorableTextRule(edit, kIniLineRules, kEditMaxTyped);
    FUnicode.push_back({edit, caption});
    HighlightEdit(edit, caption);
    return edit;
}

// Builds the same three layers as AddUnicodeEdit, with a limit on typed text that works after the
// fact. The caption may be null, which is used for the memos that stand under a check box and have
// no label of their own.
TTntMemo *TfmMedCard::AddUnicodeMemo(QWidget *page, const char *ending, QLabel *caption, int x, int y, int w, int h)
{
    auto *placeholder = new TALMemo(page);
    placeholder->setObjectName(QLatin1String("almem") + QLatin1String(ending));
    placeholder->setGeometry(x, y, w, h);
    placeholder->hide();
    auto *frame = new TShape(page);
    frame->setObjectName(QLatin1String("sh") + QLatin1String(ending));
    frame->setGeometry(placeholder->geometry());
    frame->PenColor = look::White;
    frame->BrushColor = look::Black;
    auto *memo = new TTntMemo(page);
    memo->setObjectName(QLatin1String("ntmem") + QLatin1String(ending));
    memo->setGeometry(placeholder->geometry().adjusted(1, 1, -1, -1));
    memo->setFont(UnicodeFont());
    // Tab would otherwise be inserted into the text; this way it moves on to the next field, as it
    // does in the single line fields.
    memo->setTabChangesFocus(true);
    memo->CaptionLabel = caption;
    // textChanged arrives when the text has already changed, so the handler compares it with the
    // last accepted text, kept in the property "ziraTypedText", and puts that text back when the
    // change is refused.
    connect(memo, &QPlainTextEdit::textChanged, this, [memo] {
        const QString text = memo->toPlainText();
        // Before the first change the property is not set and reads as an empty string, which
        // matches the memo's empty start.
        const QString before = memo->property("ziraTypedText").toString();
        // Only typing is limited: the program sets its texts with the property "ziraLoading". Beyond the
        // limit, and what would not come back from the card file, is refused with the critical stop.
        const bool loading = memo->property("ziraLoading").toBool();
        // Over the limit, only growth is refused: a loaded text of length 90 may be cut to 80, but
        // going from 64 to 65 is not accepted. The storability test applies at any length, so a
        // short text that the card file could not return unchanged is refused as well.
        if (!loading && ((MemoLength(text) > kMemoMaxTyped && MemoLength(text) > MemoLength(before)) ||
                         KeepStorableText(before, text, kIniTextRules) != text)) {
            // Putting the old text back changes the memo and enters this handler again. The flag
            // makes that nested call accept the text; without it the restored text would be tested
            // like typing, and a long loaded text might be judged anew.
            memo->setProperty("ziraLoading", true);
            PutBackTyped(memo, text, before);
            memo->setProperty("ziraLoading", false);
            PlayCriticalStop();
            return;
        }
        // Loaded text is recorded here too, so the first keystroke after loading is compared with
        // the loaded value and not with an empty memo.
        memo->setProperty("ziraTypedText", text);
    });
    FUnicode.push_back({memo, caption});
    HighlightMemo(memo, caption);
    return memo;
}

// The order of the steps matters. Pages exist before the other Build methods fill them, the named
// controls exist before BuildRules looks them up, and Wire comes last, so that choosing the first
// tabs during setup does not reach the change handler.
void TfmMedCard::Build()
{
    setObjectName(QStringLiteral("fmMedCard"));
    HelpContext = kHelpContext;
    QFont formFont(QStringLiteral("Arial"));
    formFont.setPixelSize(13);
    formFont.setBold(true);
    setFont(formFont);
    SetClientSize(kWidth, kHeight);

    RzPageControl1 = new QTabWidget(this);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    RzPageControl1->setGeometry(0, 0, kWidth, kPagesHeight);
    StylePages(RzPageControl1);
    rztshPassport = AddPage(RzPageControl1, "rztshPassport", 1200);
    rztshComplaint = AddPage(RzPageControl1, "rztshComplaint", 1207);
    rztshAnamnez = AddPage(RzPageControl1, "rztshAnamnez", 1215);
    rztshZabolevan = AddPage(RzPageControl1, "rztshZabolevan", 1243);
    rztshIssledovaniya = AddPage(RzPageControl1, "rztshIssledovaniya", 1247);

    // A nested tab widget fills its page through a layout, leaving two pixels on each side,
    // whereas the fields on the pages are placed at fixed coordinates.
    auto inner = [](QWidget *page, const char *name) {
        auto *pages = new QTabWidget(page);
        pages->setObjectName(QLatin1String(name));
        StylePages(pages);
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->addWidget(pages);
        return pages;
    };
    RzPageControl3 = inner(rztshAnamnez, "RzPageControl3");
    rztshMenstr = AddPage(RzPageControl3, "rztshMenstr", 1216);
    rztshSomatich = AddPage(RzPageControl3, "rztshSomatich", 1223);
    rzthAnamnezGinekolog = AddPage(RzPageControl3, "rzthAnamnezGinekolog", 1230);
    rztshAnamnezAkushersk = AddPage(RzPageControl3, "rztshAnamnezAkushersk", 1237);
    // Text 166 also captions the check box alchbxComplaintLactation on the complaint page, so a
    // new wording of that text shows in both places.
    rztshAnamnezLactaziya = AddPage(RzPageControl3, "rztshAnamnezLactaziya", 166);
    RzPageControl2 = inner(rztshIssledovaniya, "RzPageControl2");
    rztshIssledovPalppaziya = AddPage(RzPageControl2, "rztshIssledovPalppaziya", 1248);
    rztshUZI = AddPage(RzPageControl2, "rztshUZI", 1252);
    rztshMammograf = AddPage(RzPageControl2, "rztshMammograf", 1253);
    rztshBiopsiya = AddPage(RzPageControl2, "rztshBiopsiya", 1254);
    rztshGistologiya = AddPage(RzPageControl2, "rztshGistologiya", 1261);

    BuildPassport();
    BuildComplaint();
    BuildMenstr();
    BuildSomatich();
    BuildGinekolog();
    BuildAkushersk();
    BuildLactaziya();
    BuildZabolevan();
    // Palpation, ultrasound and mammography pages have the same layout and share one method.
    // Biopsy and histology add a list of diagnoses and are built by methods of their own.
    BuildExamination(rztshIssledovPalppaziya, "lIssledovPalppaziyaIzmeneniya", "alchbxIssledovPalppaciyaIzmenDiffuzn",
                     "alchbxIssledovPalppaciyaIzmenOchag", "lPalpaciyaComent", "IssledovPalppaciyaComment",
                     "aledIssledovPalppaciyaIzmenNet", "aledIssledovPalppaciyaIzmenDa");
    BuildExamination(rztshUZI, "lUZIIzmenenniya", "alchbxUZIIzmenDiffuzn", "alchbxUZIIzmenOchag", "lUZIComment",
                     "UZIComment", "aledIssledovUZIIzmenNet", "aledIssledovUZIIzmenDa");
    BuildExamination(rztshMammograf, "lMammografIzmeneniya", "alchbxMammografIzmenDiffuzn",
                     "alchbxMammografIzmenOchag", "lMammografComment", "MammografComment",
                     "aledIssledovMammografIzmenNet", "aledIssledovMammografIzmenDa");
    BuildBiopsiya();
    BuildGistologiya();

    // The strip below the pages with SAVE and CANCEL.
    RzBorder1 = new TShape(this);
    RzBorder1->setObjectName(QStringLiteral("RzBorder1"));
    RzBorder1->setGeometry(0, kPagesHeight, kWidth, kHeight - kPagesHeight);
    RzBorder1->PenColor = look::White;
    RzBorder1->BrushColor = look::Black;
    albnOk = new TALButton(this);
    albnOk->setObjectName(QStringLiteral("albnOk"));
    // The buttons are placed from the right edge: SAVE covers 351 to 451 and CANCEL 454 to 554 of
    // the 557 pixels, which leaves three pixels between them and three at the border.
    albnOk->setGeometry(kWidth - 206, kPagesHeight + 1, 100, 24);
    // The button brings its own result, so a click closes the window unless the click handler sets
    // the form's ModalResult back to 0. The refusals in albnOkClick and albnCancelClick depend on
    // this.
    albnOk->ModalResult = mrOk;
    albnOk->setText(LoadText(504));
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(kWidth - 103, kPagesHeight + 1, 100, 24);
    albnCancel->ModalResult = mrCancel;
    albnCancel->setText(LoadText(225));
    // The enabled state of SAVE doubles as the mark for unsaved changes: albnCancelClick reads it
    // to decide whether to ask. Code that enables or disables the button therefore also decides
    // about that question.
    albnOk->setEnabled(false);

    // The form font on the program's own controls; the Unicode fields keep theirs.
    ApplyFormFonts(this);
    // The tab widgets are given the form font one by one, in addition to the controls that
    // ApplyFormFonts handles.
    for (QTabWidget *pages : {RzPageControl1, RzPageControl2, RzPageControl3})
        SetFormFont(pages);

    // The histology page: read and written, never shown.
    RzPageControl2->setTabVisible(RzPageControl2->indexOf(rztshGistologiya), false);
    RzPageControl1->setCurrentWidget(rztshPassport);
    RzPageControl3->setCurrentWidget(rztshMenstr);
    RzPageControl2->setCurrentWidget(rztshIssledovPalppaziya);
    // Stays off until showEvent, so the values that Load writes after this do not enable SAVE as
    // if the user had typed them.
    TrackChanges = false;

    BuildRules();
    Wire();
}

// The page has two columns, starting at 12 and 285. The object names of the fields, not their
// positions, decide which card entry they belong to.
void TfmMedCard::BuildPassport()
{
    QWidget *p = rztshPassport;
    QLabel *lSurname = AddLabel(p, "lSurname", 1201, 12, 10, 260);
    ntedSurname = AddUnicodeEdit(p, "Surname", lSurname, 12, 26, 260);
    QLabel *lName = AddLabel(p, "lName", 1202, 285, 10, 260);
    ntedName = AddUnicodeEdit(p, "Name", lName, 285, 26, 260);
    QLabel *lFatherName = AddLabel(p, "lFatherName", 1203, 12, 56, 260);
    ntedFatherName = AddUnicodeEdit(p, "FatherName", lFatherName, 12, 72, 260);
    QLabel *lAddress = AddLabel(p, "lAddress", 1206, 285, 56, 260);
    ntedAddress = AddUnicodeEdit(p, "Address", lAddress, 285, 72, 260);

    // These three captions stand once above two rows of date fields and serve both the birth date
    // and the registration date. They are kept as members because UpdateDateCaptions recolours
    // them during painting.
    lBirthDateDay = AddLabel(p, "lBirthDateDay", 214, 160, 104, 50);
    lBirthDateMonth = AddLabel(p, "lBirthDateMonth", 215, 212, 104, 50);
    lBirthDateYear = AddLabel(p, "lBirthDateYear", 216, 264, 104, 60);
    AddLabel(p, "lBirthDate", 502, 12, 123, 140);
    aledBirthDateDay = AddDigits(p, "aledBirthDateDay", 160, 121, 40, 2);
    // Text id 0: the label stays empty here and gets its slash in the loop below, since the
    // character needs no translation.
    lBirthSlash1 = AddLabel(p, "lBirthSlash1", 0, 203, 123, 8);
    aledBirthDateMonth = AddDigits(p, "aledBirthDateMonth", 212, 121, 40, 2);
    lBirthSlash2 = AddLabel(p, "lBirthSlash2", 0, 255, 123, 8);
    aledBirthDateYear = AddDigits(p, "aledBirthDateYear", 264, 121, 60, 4);
    AddLabel(p, "lRegistrationDate", 1205, 12, 151, 140);
    aledRegistrationDateDay = AddDigits(p, "aledRegistrationDateDay", 160, 149, 40, 2);
    lRegistrationSlash1 = AddLabel(p, "lRegistrationSlash1", 0, 203, 151, 8);
    aledRegistrationDateMonth = AddDigits(p, "aledRegistrationDateMonth", 212, 149, 40, 2);
    lRegistrationSlash2 = AddLabel(p, "lRegistrationSlash2", 0, 255, 151, 8);
    aledRegistrationDateYear = AddDigits(p, "aledRegistrationDateYear", 264, 149, 60, 4);
    for (QLabel *slash : {lBirthSlash1, lBirthSlash2, lRegistrationSlash1, lRegistrationSlash2})
        slash->setText(QStringLiteral("/"));
    // The date captions (502, 1205) belong to three fields each: UpdateDateCaptions colours them.

    QLabel *lPassportComment = AddLabel(p, "lPassportComment", 503, 12, 184, 260);
    AddUnicodeMemo(p, "PassportComment", lPassportComment, 12, 200, 533, 168);
}

// The memo for other complaints gets no caption label, because the check box right above it says
// what it is for. That box also opens the memo for typing, through the Dependencies table.
void TfmMedCard::BuildComplaint()
{
    QWidget *p = rztshComplaint;
    AddCheckBox(p, "alchbxComplaintPain", 1208, 12, 14);
    AddCheckBox(p, "alchbxComplaintMolozivo", 1209, 12, 38);
    AddCheckBox(p, "alchbxComplaintSeroznVydelen", 1210, 12, 62);
    AddCheckBox(p, "alchbxComplaintKrovVydelen", 1211, 12, 86);
    AddCheckBox(p, "alchbxComplaintOther", 1212, 12, 110);
    AddUnicodeMemo(p, "ComplaintOther", nullptr, 12, 134, 260, 120);
    AddLabel(p, "lComplaintSpecialState", 1213, 300, 14);
    AddCheckBox(p, "alchbxComplaintPregnancy", 165, 312, 38, 220);
    QLabel *period = AddLabel(p, "lComplaintPregnancyPeriod", 1214, 330, 64, 150);
    aledComplaintPregnancyPeriod = AddDigits(p, "aledComplaintPregnancyPeriod", 484, 62, 40, 2);
    // The label lights with its field and is also a member of the group lComplaintSpecialState, so
    // a white period label turns the group caption white as well.
    aledComplaintPregnancyPeriod->CaptionLabel = period;
    AddCheckBox(p, "alchbxComplaintLactation", 166, 312, 90, 220);
}

// This pair of indicators has texts of its own, 1217 and 1218, where the pairs on the other pages
// use 702 and 3900.
void TfmMedCard::BuildMenstr()
{
    QWidget *p = rztshMenstr;
    AddIndicator(p, "aledMenstrNorma", 1217, 12, 8);
    AddIndicator(p, "aledMenstrOtklon", 1218, 128, 8);
    AddCheckBox(p, "alchbxAnamnezMenstrNarushMenstrCikl", 1219, 12, 40, 260);
    AddUnicodeMemo(p, "AnamnezMenstrNarushMenstrCikl", nullptr, 12, 62, 255, 90);
    AddCheckBox(p, "alchbxAnamnezMenstrPostmenopauza", 164, 282, 40, 260);
    AddUnicodeMemo(p, "AnamnezMenstrPostmenopauza", nullptr, 282, 62, 255, 90);
    // One box opens two memos, the name and the period below it. It is also the single box
    // excluded in the Indicators table, so checking it leaves aledMenstrNorma lit.
    AddCheckBox(p, "alchbxAnamnezAnamnezMenstrGormonKontrazeptiv", 1220, 12, 166, 300);
    QLabel *name = AddLabel(p, "lAnamnzMenstrGormKontrNazvanie", 1221, 12, 190, 255);
    AddUnicodeMemo(p, "AnamnezMenstrNazvGormKontr", name, 12, 206, 255, 70);
    QLabel *period = AddLabel(p, "lAnamnzMenstrGormKontrProdolzhPriema", 1222, 282, 190, 255);
    AddUnicodeMemo(p, "AnamnezMenstrPeriodPriemGormKontr", period, 282, 206, 255, 70);
}

void TfmMedCard::BuildSomatich()
{
    QWidget *p = rztshSomatich;
    AddIndicator(p, "aledAnamnezSomatichNet", 702, 12, 8);
    AddIndicator(p, "aledAnamnezSomatichDa", 3900, 128, 8);
    // This box has no memo and therefore no row in Dependencies, unlike the other four on the
    // page.
    AddCheckBox(p, "alchbxAnamnezSomatichOzhiren", 1226, 12, 40);
    AddCheckBox(p, "alchbxAnamnezSomatichGiperton", 1227, 12, 70, 260);
    AddUnicodeMemo(p, "AnamnezSomatichGiperton", nullptr, 12, 92, 255, 80);
    AddCheckBox(p, "alchbxAnamnezSomatichSaharnDiabet", 1228, 282, 70, 260);
    AddUnicodeMemo(p, "AnamnezSomatichSaharnDiabet", nullptr, 282, 92, 255, 80);
    AddCheckBox(p, "alchbxAnamnezSomatichShitovidn", 1229, 12, 184, 260);
    AddUnicodeMemo(p, "AnamnezSomatichShitovidn", nullptr, 12, 206, 255, 80);
    // Text 1212 captions such a box on several pages. The object names keep the boxes apart, so
    // they must stay unique across the whole window, not just within a page.
    AddCheckBox(p, "alchbxAnamnezSomatichOther", 1212, 282, 184, 260);
    AddUnicodeMemo(p, "AnamnezSomatichOther", nullptr, 282, 206, 255, 80);
}

// The boxes indented by twelve pixels, at 24 and 294, belong to the group caption above them at 12
// and 282. The indentation is only visual; the membership itself is listed in the Groups table.
void TfmMedCard::BuildGinekolog()
{
    QWidget *p = rzthAnamnezGinekolog;
    AddIndicator(p, "aledAnamnezGinekologNet", 702, 12, 6);
    AddIndicator(p, "aledAnamnezGinekologDa", 3900, 128, 6);
    AddCheckBox(p, "alchbxAnamnezGinekologBesplodie", 1231, 12, 34, 260);
    AddUnicodeMemo(p, "AnamnezGinekologBesplodie", nullptr, 12, 54, 255, 50);
    AddCheckBox(p, "alchbxAnamnezGinekologOther", 1212, 282, 34, 260);
    AddUnicodeMemo(p, "AnamnezGinekologOther", nullptr, 282, 54, 255, 50);
    AddLabel(p, "lAnamnezGinekologZabolYaichn", 1232, 12, 114, 255);
    AddCheckBox(p, "alchbxAnamnezGinekologYaichnVospalenie", 1233, 24, 132);
    AddCheckBox(p, "alchbxAnamnezGinekologYaichnKista", 13, 24, 152);
    AddCheckBox(p, "alchbxAnamnezGinekologYaichnRak", 12, 24, 172);
    AddCheckBox(p, "alchbxAnamnezGinekologYaichnEndometrioz", 1234, 24, 192);
    AddCheckBox(p, "alchbxAnamnezGinekologYaichnOther", 1212, 24, 212);
    AddUnicodeMemo(p, "AnamnezGinekologYaichnOther", nullptr, 12, 234, 255, 60);
    AddLabel(p, "lAnamnezGinekologZabolMatki", 1235, 282, 114, 255);
    // Shares text 1233 with the matching box in the left column; the same holds for texts 12, 1234
    // and 1212 below.
    AddCheckBox(p, "alchbxAnamnezGinekologMatkaVospalen", 1233, 294, 132);
    AddCheckBox(p, "alchbxAnamnezGinekologMatkaMioma", 1236, 294, 152);
    AddCheckBox(p, "alchbxAnamnezGinekologMatkaRak", 12, 294, 172);
    AddCheckBox(p, "alchbxAnamnezGinekologMatkaEndometrioz", 1234, 294, 192);
    AddCheckBox(p, "alchbxAnamnezGinekologMatkaOther", 1212, 294, 212);
    AddUnicodeMemo(p, "AnamnezGinekologMatkaOther", nullptr, 282, 234, 255, 60);
}

// Each of the two boxes opens the count beside it. The fields stay visible and readable while
// their box is clear, because Dependencies makes them read-only instead of hiding them.
void TfmMedCard::BuildAkushersk()
{
    QWidget *p = rztshAnamnezAkushersk;
    AddIndicator(p, "aledAnamnezAkusherskNet", 702, 12, 8);
    AddIndicator(p, "aledAnamnezAkusherskDa", 3900, 128, 8);
    AddCheckBox(p, "alchbxAnamnezAkusherskAbort", 1238, 12, 44, 180);
    QLabel *abortCount = AddLabel(p, "lAnamnezAkusherskAbortCount", 1239, 200, 46, 80);
    aledAnamnezAkusherskAbort = AddDigits(p, "aledAnamnezAkusherskAbort", 284, 43, 40, 2);
    // Assigned after creation because AddDigits takes no caption: the date fields share their
    // captions, while a count has a label to itself.
    aledAnamnezAkusherskAbort->CaptionLabel = abortCount;
    AddCheckBox(p, "alchbxAnamnezAkusherskRody", 223, 12, 74, 180);
    QLabel *birthCount = AddLabel(p, "AnamnezAkusherskRodyCount", 1239, 200, 76, 80);
    aledAnamnezAkusherskRody = AddDigits(p, "aledAnamnezAkusherskRody", 284, 73, 40, 2);
    aledAnamnezAkusherskRody->CaptionLabel = birthCount;
}

// These boxes have no row in Dependencies or Groups, so they open no field and light no group
// caption. They reach the card through their names alone.
void TfmMedCard::BuildLactaziya()
{
    QWidget *p = rztshAnamnezLactaziya;
    AddCheckBox(p, "alchbxAnamnezLactatiyaDo1Mes", 1240, 12, 20);
    AddCheckBox(p, "alchbxAnamnezLactatiyaBolee1Mes", 1241, 12, 46);
    AddCheckBox(p, "alchbxAnamnezLactatiyaBolee1God", 1242, 12, 72);
}

void TfmMedCard::BuildZabolevan()
{
    QWidget *p = rztshZabolevan;
    AddIndicator(p, "aledZabolevanNet", 702, 12, 8);
    AddIndicator(p, "aledZabolevanDa", 3900, 128, 8);
    const struct {
        const char *Box, *Memo;
        int Text;
    } cells[] = {
        {"alchbxZabolevanTravma", "ZabolevanTravma", 1244},
        {"alchbxZabolevanMastit", "ZabolevanMastit", 16},
        {"alchbxZabolevanFibrKistMastopatiya", "ZabolevanFibrKistMastopatiya", 1245},
        {"alchbxZabolevanKistyi", "ZabolevanKistyi", 1246},
        {"alchbxZabolevanRak", "ZabolevanRak", 12},
        {"alchbxZabolevanOther", "ZabolevanOther", 1212},
    };
    // Fills two columns row by row: i = 3 gives column 285 and y = 38 + 1 * 114 = 152. Its memo
    // starts at 174 and ends at 258, eight pixels above the next row at 266.
    for (int i = 0; i < 6; ++i) {
        const int x = i % 2 == 0 ? 12 : 285, y = 38 + (i / 2) * 114;
        AddCheckBox(p, cells[i].Box, cells[i].Text, x, y, 260);
        AddUnicodeMemo(p, cells[i].Memo, nullptr, x, y + 22, 260, 84);
    }
}

// The names are passed in full instead of being built from a common ending, because their spelling
// varies from page to page and they must match the Indicators and Groups tables letter for letter.
void TfmMedCard::BuildExamination(QWidget *p, const char *changes, const char *diffuse, const char *focal,
                                  const char *commentLabel, const char *comment, const char *norm,
                                  const char *deviation)
{
    AddIndicator(p, norm, 702, 12, 8);
    AddIndicator(p, deviation, 3900, 128, 8);
    AddLabel(p, changes, 1249, 12, 42);
    AddCheckBox(p, diffuse, 1250, 24, 62);
    AddCheckBox(p, focal, 1251, 24, 86);
    QLabel *label = AddLabel(p, commentLabel, 503, 12, 118, 260);
    AddUnicodeMemo(p, comment, label, 12, 134, 525, 150);
}

void TfmMedCard::BuildBiopsiya()
{
    QWidget *p = rztshBiopsiya;
    AddIndicator(p, "aledIssledovBiopsiyaIzmenNet", 702, 12, 8);
    AddIndicator(p, "aledIssledovBiopsiyaIzmenDa", 3900, 128, 8);
    AddLabel(p, "lBiopsiyaIzmeneniya", 1249, 12, 42);
    AddCheckBox(p, "alchbxBiopsiyaIzmenDiffuzn", 1250, 24, 62);
    AddCheckBox(p, "alchbxBiopsiyaIzmenOchag", 1251, 24, 86);
    AddLabel(p, "lBiopsiyaDiagnoz", 1255, 270, 42);
    AddCheckBox(p, "alchbxBiopsiyaDiagnozRak", 12, 282, 62);
    AddCheckBox(p, "alchbxBiopsiyaDiagnozProliferaziya", 1256, 282, 84);
    AddCheckBox(p, "alchbxBiopsiyaDiagnozDisplaziya", 1257, 282, 106);
    // The captions are Roman numerals given as literals, not text ids. The three buttons share the
    // page as parent, which lets Qt treat them as one exclusive group.
    auto radio = [this, p](const char *name, const char *caption, int x) {
        auto *r = new TALRadioButton(p);
        r->setObjectName(QLatin1String(name));
        r->setGeometry(x, 128, 48, 18);
        r->setText(QLatin1String(caption));
        r->OnPaint = [this](TALRadioButton *b) {
            const bool same = PaintALRadioButton(b);
            // One label serves the three degrees and takes its colour from the button just
            // painted. It is set before UpdateGroupCaptions runs, because the label is itself a
            // member of the group lBiopsiyaDiagnoz.
            SetLabelColorOnce(Label("lBiopsiyaDiagnozDisplaziya"), b->FontColor == look::White ? look::White : look::Grey);
            UpdateGroupCaptions();
            return same;
        };
        return r;
    };
    alrbnBiopsiyaDiagnozDisplaziya1 = radio("alrbnBiopsiyaDiagnozDisplaziya1", "I", 300);
    alrbnBiopsiyaDiagnozDisplaziya2 = radio("alrbnBiopsiyaDiagnozDisplaziya2", "II", 350);
    alrbnBiopsiyaDiagnozDisplaziya3 = radio("alrbnBiopsiyaDiagnozDisplaziya3", "III", 400);
    AddLabel(p, "lBiopsiyaDiagnozDisplaziya", 1258, 456, 129, 80);
    AddCheckBox(p, "alchbxBiopsiyaDiagnozVnutripotokPapil", 1259, 282, 150);
    AddCheckBox(p, "alchbxBiopsiyaDiagnozFibrodeanoma", 14, 282, 172);
    AddCheckBox(p, "alchbxBiopsiyaDiagnozOther", 1212, 282, 194);
    AddUnicodeMemo(p, "BiopsiyaDiagnozOther", nullptr, 282, 216, 255, 80);
}

// The controls are created like those of a visible page although Build hides the tab. Card and
// SetCard look them up by name, so leaving one out would break reading and writing the card.
void TfmMedCard::BuildGistologiya()
{
    QWidget *p = rztshGistologiya;
    AddIndicator(p, "aledIssledovGistologiyaIzmenNet", 702, 12, 6);
    AddIndicator(p, "aledIssledovGistologiyaIzmenDa", 3900, 128, 6);
    AddLabel(p, "lGistologiyaIzmeneniya", 1249, 12, 34);
    AddCheckBox(p, "alchbxGistologiyaIzmenDiffuzn", 1250, 24, 52);
    AddCheckBox(p, "alchbxGistologiyaIzmenOchag", 1251, 24, 72);
    AddLabel(p, "lGistologiyaDiagnoz", 1255, 12, 98);
    const std::pair<const char *, int> boxes[] = {
        {"alchbxGistologiyaDiagnozFibroznKistoznMastopat", 1245}, {"alchbxGistologiyaDiagnozFibroadenoma", 14},
        {"alchbxGistologiyaDiagnozLipoma", 15},                   {"alchbxGistologiyaDiagnozVnutripotokPapilloma", 1259},
        {"alchbxGistologiyaDiagnozAdenokarz", 1263},              {"alchbxGistologiyaDiagnozDolkRak", 1264},
        {"alchbxGistologiyaDiagnozVnutripotokRak", 1265},         {"alchbxGistologiyaDiagnozOther", 1212},
        {"alchbxGistologiyaDiagnozZhelezRak", 1266},              {"alchbxGistologiyaDiagnozSkirr", 1267},
        {"alchbxGistologiyaDiagnozSolidnRak", 1268},              {"alchbxGistologiyaDiagnozNedifferenzRak", 1269},
        {"alchbxGistologiyaDiagnozMastit", 16},                   {"alchbxGistologiyaDiagnozPosttravmFiboz", 1270},
        {"alchbxGistologiyaDiagnozAdenoz", 1271},
    };
    // The first eight boxes form the left column and the other seven the right one: i = 10 gives x
    // = 294 and y = 116 + 2 * 20 = 156. The bound 15 has to follow the length of the table above.
    for (int i = 0; i < 15; ++i)
        AddCheckBox(p, boxes[i].first, boxes[i].second, i < 8 ? 24 : 294, 116 + (i % 8) * 20);
    AddUnicodeMemo(p, "GistologiyaDiagnozOther", nullptr, 12, 280, 255, 60);
}

// Turns the three name tables into widget pointers once, so that the change handler and the paint
// callbacks, which run often, need no searches by name for them.
void TfmMedCard::BuildRules()
{
    for (const auto &[box, fields] : Dependencies) {
        TDependency d{CheckBox(box), {}};
        // The fields are looked up as plain widgets, since a dependent field may be a memo, a line
        // edit or a radio button. aledSurnameChange finds out which one it has.
        for (const char *f : fields)
            d.Fields.push_back(findChild<QWidget *>(QLatin1String(f)));
        FDependencies.push_back(d);
    }
    for (const IndicatorRule &r : Indicators) {
        TIndicator i{Edit(r.Norm), Edit(r.Deviation), {}};
        // The boxes come from the card table, not from a list here, so a flag added to a section
        // there takes part in the indicator without a change in this method.
        for (const char *name : SectionFlags(r.Section, r.Except))
            i.Boxes.push_back(CheckBox(name));
        // The first field of each pair is lit at creation.
        i.Norm->Tag = 1;
        i.Deviation->Tag = 0;
        FIndicators.push_back(i);
    }
    for (const auto &[caption, members] : Groups) {
        TGroupCaption g{Label(caption), {}};
        // A name that is not found is stored as null, and UpdateGroupCaptions skips it: the
        // caption then simply ignores that member.
        for (const char *m : members)
            g.Members.push_back(findChild<QWidget *>(QLatin1String(m)));
        FGroups.push_back(g);
    }
}

void TfmMedCard::Wire()
{
    // One handler serves the different signals. It works out the state anew from the controls and
    // does not need to know which of them sent the signal.
    auto change = [this] { RunGuarded([this] { aledSurnameChange(); }); };
    for (const TCardEntry &e : CardEntries) {
        // A Degree entry stands for three radio buttons, not for one control, so it is left out
        // here and connected below. A null control fails the three casts and is passed over.
        QObject *control = e.Kind == TCardKind::Degree ? nullptr : findChild<QObject *>(QLatin1String(e.Control));
        if (auto *box = qobject_cast<TALCheckBox *>(control))
            connect(box, &QAbstractButton::toggled, this, change);
        else if (auto *edit = qobject_cast<QLineEdit *>(control))
            connect(edit, &QLineEdit::textChanged, this, change);
        else if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
            connect(memo, &QPlainTextEdit::textChanged, this, change);
    }
    // Uses clicked and not toggled: a switch from one degree to another toggles two buttons but is
    // one click, and SetCard's own setChecked calls do not emit clicked.
    for (TALRadioButton *r : {alrbnBiopsiyaDiagnozDisplaziya1, alrbnBiopsiyaDiagnozDisplaziya2,
                              alrbnBiopsiyaDiagnozDisplaziya3})
        connect(r, &QAbstractButton::clicked, this, change);
    // A switch between the examinations counts as a change; the outer pages and the anamnesis do not.
    connect(RzPageControl2, &QTabWidget::currentChanged, this, change);

    albnOk->OnClick = [this] { albnOkClick(); };
    albnCancel->OnClick = [this] { albnCancelClick(); };
    BindDialogKeys(this, albnCancel);

    // The borderless window is dragged from its background, labels, shapes and pages (a press on a disabled
    // indicator reaches its page); the pages of the examinations are reached through their own tabs.
    EnableBackgroundDrag(this, {RzPageControl1, RzPageControl2, RzPageControl3, rztshPassport, rztshComplaint,
                                rztshAnamnez, rztshZabolevan, rztshMenstr, rztshSomatich, rzthAnamnezGinekolog,
                                rztshAnamnezAkushersk, rztshAnamnezLactaziya, rztshIssledovPalppaziya, rztshUZI,
                                rztshMammograf, rztshBiopsiya, rztshGistologiya});
}

// ---- controls by name

TALCheckBox *TfmMedCard::CheckBox(const char *name) const { return findChild<TALCheckBox *>(QLatin1String(name)); }
// findChild matches the type as well as the name and gives null when either does not fit. Callers
// that use the result directly depend on the tables and the Build methods agreeing.
TTntMemo *TfmMedCard::Memo(const char *name) const { return findChild<TTntMemo *>(QLatin1String(name)); }
TALEdit *TfmMedCard::Edit(const char *name) const { return findChild<TALEdit *>(QLatin1String(name)); }
QLabel *TfmMedCard::Label(const char *name) const { return findChild<QLabel *>(QLatin1String(name)); }

// ---- the card in the fields

TPatientCard TfmMedCard::Card() const
{
    // Starts from the default card and then overwrites it entry by entry. The card runs parallel
    // to CardEntries, so index i means the same entry in both.
    TPatientCard card = DefaultPatientCard();
    for (int i = 0; i < CardEntryCount; ++i) {
        const TCardEntry &e = CardEntries[size_t(i)];
        TCardValue &v = card[size_t(i)];
        const QLatin1String name(e.Control);
        switch (e.Kind) {
        // The result is used without a null test, so each Flag row of CardEntries needs a check
        // box of that name in the window. The same goes for the text rows below.
        case TCardKind::Flag: v.Checked = findChild<TALCheckBox *>(name)->isChecked(); break;
        case TCardKind::Digits:
        // Looking for the base class QLineEdit finds both the digit fields and the Unicode fields.
        case TCardKind::Line: v.Text = findChild<QLineEdit *>(name)->text(); break;
        case TCardKind::Lines: v.Text = findChild<TTntMemo *>(name)->toPlainText(); break;
        case TCardKind::Degree:
            // Degrees count from 0, so button "II" is stored as 1, and -1 means that none is
            // checked. The value is read even while the dysplasia box is clear.
            v.Degree = alrbnBiopsiyaDiagnozDisplaziya1->isChecked()   ? 0
                       : alrbnBiopsiyaDiagnozDisplaziya2->isChecked() ? 1
                       : alrbnBiopsiyaDiagnozDisplaziya3->isChecked() ? 2
                                                                       : -1;
            break;
        }
    }
    return card;
}

// Writing the controls fires the change handler but leaves TrackChanges alone. A caller has to
// switch it off first, as Load and ShowCard do, or filling the window would enable SAVE.
void TfmMedCard::SetCard(const TPatientCard &card)
{
    for (int i = 0; i < CardEntryCount; ++i) {
        const TCardEntry &e = CardEntries[size_t(i)];
        const TCardValue &v = card[size_t(i)];
        const QLatin1String name(e.Control);
        switch (e.Kind) {
        case TCardKind::Flag: findChild<TALCheckBox *>(name)->setChecked(v.Checked); break;
        case TCardKind::Digits:
        case TCardKind::Line: findChild<QLineEdit *>(name)->setText(v.Text); break;
        case TCardKind::Lines: {
            TTntMemo *memo = findChild<TTntMemo *>(name);
            // Marks the text as set by the program, so the limit handler of the memo accepts it at
            // any length. The flag is cleared right after, because it would otherwise let typing
            // pass unchecked too.
            memo->setProperty("ziraLoading", true);
            memo->setPlainText(v.Text);
            memo->setProperty("ziraLoading", false);
            break;
        }
        case TCardKind::Degree: {
            // An auto-exclusive group does not let its checked button be cleared, so exclusivity
            // is switched off around the clearing and then restored. Otherwise a degree shown
            // earlier would survive into a card that has none.
            TALRadioButton *radios[] = {alrbnBiopsiyaDiagnozDisplaziya1, alrbnBiopsiyaDiagnozDisplaziya2,
                                        alrbnBiopsiyaDiagnozDisplaziya3};
            // No degree: none of the three checked.
            for (TALRadioButton *r : radios)
                r->setAutoExclusive(false), r->setChecked(false), r->setAutoExclusive(true);
            // A value outside 0 to 2, including the usual -1, leaves the three buttons clear and
            // never indexes past the array.
            if (v.Degree >= 0 && v.Degree <= 2)
                radios[v.Degree]->setChecked(true);
            break;
        }
        }
    }
}

// Sets the state that SAVE later relies on: the patient code and paths, whether a card existed,
// and ReadCard as the base for finding the user's changes.
void TfmMedCard::Load(const TCardPatient &patient, const QString &patientsBase)
{
    TrackChanges = false;
    PatientsBase = patientsBase;
    PatientCode = patient.Code;
    MeasurementPath = patient.MeasurementPath;
    // The patient's whole name goes into the surname field as a starting value. When a card
    // exists, SetCard replaces it with the surname stored there.
    ntedSurname->setText(patient.Name);
    CardPath = PatientCardPath(patientsBase, patient.Code);
    // Starts equal to CardPath. The two differ only after FollowPatientCode has moved CardPath to
    // a new code, and that difference tells SAVE that nothing was read at the new place.
    ReadCardPath = CardPath;
    const TCardLoad load = LoadPatientCard(CardPath);
    CardExisted = load.Exists;
    if (load.Exists) {
        SetCard(load.Card);
        // Called directly because a control sends a signal only when its value changes. A card
        // with clear boxes in a new window would send none for them, and the dependent fields
        // would stay open for typing.
        aledSurnameChange();
        // The base is read back from the controls, not taken from the loaded card. If a control
        // shows a value slightly differently than the file had it, that difference is then not
        // mistaken for an edit.
        ReadCard = Card();
        // A card that cannot be read is shown empty and never replaced (SAVE reports it).
        if (load.Unreadable)
            ShowMessageBox(FormatNumberedText(LoadText(158), {CardPath}));
    } else {
        // The dates filled in here are this window's, as if typed: a card another program makes
        // meanwhile takes them at SAVE.
        ReadCard = Card();
        aledRegistrationDateDay->setText(QString::number(Today.day()));
        aledRegistrationDateMonth->setText(QString::number(Today.month()));
        aledRegistrationDateYear->setText(QString::number(Today.year()));
        aledBirthDateDay->setText(QString::number(patient.BirthDay));
        aledBirthDateMonth->setText(QString::number(patient.BirthMonth));
        aledBirthDateYear->setText(QString::number(patient.BirthYear));
        aledSurnameChange();
        // TrackChanges is still off, so SAVE is enabled by hand: a new card can be saved at once
        // with its prefilled dates, and CANCEL asks before dropping it.
        albnOk->setEnabled(true);
    }
}

// Moves the window to a new card path when the measurement file now carries another patient code.
// Nothing changes when the file yields no code, when CodeStemChanged sees no difference, or when
// the new code gives no path.
void TfmMedCard::FollowPatientCode()
{
    const std::optional<QString> now = PatientCodeInFile(MeasurementPath);
    if (!now || !CodeStemChanged(PatientCode, *now))
        return;
    const QString path = PatientCardPath(PatientsBase, *now);
    if (path.isEmpty())
        return;
    // The message needs both codes, so it is shown before PatientCode is overwritten.
    ShowInfoBox(FormatNumberedText(LoadText(30293), {PatientCode, *now, path}));
    // ReadCardPath and ReadCard are deliberately left as they were: albnOkClick compares the paths
    // to see that the card it knows was read elsewhere.
    PatientCode = *now;
    CardPath = path;
}

// Shows a card in an open window without counting it as an edit. The earlier TrackChanges value is
// restored instead of a fixed true, so the method also works before the window has been shown. The
// caller sets the SAVE button itself.
void TfmMedCard::ShowCard(const TPatientCard &card)
{
    const bool tracking = TrackChanges;
    TrackChanges = false;
    SetCard(card);
    aledSurnameChange();
    TrackChanges = tracking;
}

// ---- the change handler

void TfmMedCard::aledSurnameChange()
{
    // With tracking on, a change enables SAVE even when the value is later typed back: the handler
    // does not compare with ReadCard.
    if (TrackChanges)
        albnOk->setEnabled(true);
    // Clearing a box closes its fields but keeps their contents, so checking it again brings the
    // old text back, and Card still reads the text meanwhile.
    for (const TDependency &d : FDependencies) {
        const bool on = d.Box->isChecked();
        for (QWidget *f : d.Fields) {
            if (auto *memo = qobject_cast<TTntMemo *>(f)) {
                memo->setReadOnly(!on);
                // The memo's colours are refreshed at once after the read-only switch, since its
                // own focus or mouse events may not follow. No caption is passed here.
                HighlightMemo(memo, nullptr);
            } else if (auto *edit = qobject_cast<QLineEdit *>(f)) {
                edit->setReadOnly(!on);
                edit->update();
            } else {
                // Reached by the radio buttons of the dysplasia degrees, which have no read-only
                // state and are disabled instead. Their checked state is not touched.
                f->setEnabled(on);
            }
        }
    }
    for (TIndicator &i : FIndicators) {
        // A section without a checked box lights the Norm field, and one checked box is enough to
        // switch to Deviation. With an empty list any_of gives false, so Norm stays lit.
        const bool lit = std::any_of(i.Boxes.begin(), i.Boxes.end(), [](const TALCheckBox *b) { return b->isChecked(); });
        i.Deviation->Tag = lit ? 1 : 0;
        i.Norm->Tag = lit ? 0 : 1;
        // Tag is plain data and changing it repaints nothing, so both fields are told to redraw
        // and pick up their new colours.
        i.Norm->update();
        i.Deviation->update();
    }
}

// Asks for the second field of a pair by name. An unknown name gives false, the same answer as an
// unlit field.
bool TfmMedCard::IndicatorLit(const char *deviationEdit) const
{
    const TALEdit *e = Edit(deviationEdit);
    return e && e->Tag == 1;
}

// ---- painting of the captions

void TfmMedCard::PaintDigits(TALEdit *e)
{
    // Runs before the painting because the day, month and year captions depend on mouse and focus,
    // which are already known.
    UpdateDateCaptions();
    PaintALEdit(e);
    // Runs again because the slashes and the row captions depend on FontColor, which may have
    // changed in the painting just done.
    UpdateDateCaptions();
    UpdateGroupCaptions();
}

// Applies two different tests. The column captions go by mouse and focus, the slashes and row
// captions by the painted colour. If only the birth month is drawn white, both birth slashes and
// lBirthDate are white while the registration row stays grey.
void TfmMedCard::UpdateDateCaptions()
{
    auto active = [](const TALEdit *e) { return e->MouseOver || e->hasFocus(); };
    auto white = [](const TALEdit *e) { return e->FontColor == look::White; };
    auto color = [](bool on) { return on ? look::White : look::Grey; };
    // Either row can light a column caption, since the caption stands above both.
    SetLabelColorOnce(lBirthDateDay, color(active(aledBirthDateDay) || active(aledRegistrationDateDay)));
    SetLabelColorOnce(lBirthDateMonth, color(active(aledBirthDateMonth) || active(aledRegistrationDateMonth)));
    SetLabelColorOnce(lBirthDateYear, color(active(aledBirthDateYear) || active(aledRegistrationDateYear)));
    // A slash belongs to the two fields beside it and is white as soon as one of them is.
    SetLabelColorOnce(lBirthSlash1, color(white(aledBirthDateDay) || white(aledBirthDateMonth)));
    SetLabelColorOnce(lBirthSlash2, color(white(aledBirthDateMonth) || white(aledBirthDateYear)));
    SetLabelColorOnce(lRegistrationSlash1, color(white(aledRegistrationDateDay) || white(aledRegistrationDateMonth)));
    SetLabelColorOnce(lRegistrationSlash2, color(white(aledRegistrationDateMonth) || white(aledRegistrationDateYear)));
    SetLabelColorOnce(Label("lBirthDate"),
                      color(white(aledBirthDateDay) || white(aledBirthDateMonth) || white(aledBirthDateYear)));
    SetLabelColorOnce(Label("lRegistrationDate"), color(white(aledRegistrationDateDay) ||
                                                        white(aledRegistrationDateMonth) ||
                                                        white(aledRegistrationDateYear)));
}

// Goes through the groups on each call instead of tracking which member changed. This stays cheap,
// as SetLabelColorOnce writes only on a difference, and the last member painted leaves the
// captions in their final state.
void TfmMedCard::UpdateGroupCaptions()
{
    for (const TGroupCaption &g : FGroups) {
        if (!g.Caption)
            continue;
        const bool lit = std::any_of(g.Members.begin(), g.Members.end(), [](const QWidget *w) { return w && DrawnWhite(w); });
        SetLabelColorOnce(g.Caption, lit ? look::White : look::Grey);
    }
}

// ---- SAVE and CANCEL

void TfmMedCard::albnOkClick()
{
    const int year = Today.year();
    // The birth date, then the registration date: the first failure is shown. A date the calendar lacks
    // (31.02, 29.02 of a common year) is refused as the patient data dialog refuses it, at its day.
    std::optional<FieldProblem> problem;
    // Remembers which row the problem came from, because both checks report the same Day, Month
    // and Year fields.
    bool registration = false;
    const QList<FieldProblem> birth =
        CheckEnteredBirthDate(aledBirthDateDay->text(), aledBirthDateMonth->text(), aledBirthDateYear->text(), year);
    if (!birth.isEmpty()) {
        problem = birth.first();
    } else {
        // The registration date goes through the same check as the birth date, but only when the
        // birth date has passed, so the user sees one message at a time.
        const QList<FieldProblem> reg = CheckEnteredBirthDate(
            aledRegistrationDateDay->text(), aledRegistrationDateMonth->text(), aledRegistrationDateYear->text(), year);
        if (!reg.isEmpty()) {
            problem = reg.first();
            registration = true;
        }
    }
    if (problem) {
        TALEdit *field = nullptr;
        int text = 0;
        // Translates the problem into the field to focus and the text to show. Each part of the
        // date has separate texts for the two rows, for instance 506 for the birth month and 1274
        // for the registration month.
        switch (problem->Field) {
        case PatientField::Month:
            field = registration ? aledRegistrationDateMonth : aledBirthDateMonth;
            text = registration ? 1274 : 506;
            break;
        case PatientField::Year:
            field = registration ? aledRegistrationDateYear : aledBirthDateYear;
            text = registration ? 1275 : 507;
            break;
        default:
            field = registration ? aledRegistrationDateDay : aledBirthDateDay;
            // For the birth row, text 1124 from the check is passed on as it is and other day
            // problems become 505. The registration row has the single text 1273 for both cases.
            text = registration ? 1273 : problem->TextId == 1124 ? 1124 : 505;
            break;
        }
        // Cancels the result set by the button, so the window stays open with the entries in
        // place. The other refusals below do the same.
        ModalResult = 0;
        ShowMessageBox(LoadText(text));
        // The page is brought forward before the focus is set, because a field on a hidden page
        // cannot show the cursor to the user.
        RzPageControl1->setCurrentWidget(rztshPassport);
        field->setFocus();
        return;
    }
    // Without a path there is no file to write. This is tested before the code is followed, so the
    // steps below start from a path that is not empty.
    if (CardPath.isEmpty()) {
        ModalResult = 0;
        const QString folder = ProgramSettings ? ProgramSettings->PatientsBase : QString();
        ShowMessageBox(FormatNumberedText(LoadText(157), {QDir(folder).filePath(QStringLiteral(".crd"))}));
        return;
    }
    // The patient's card as the files name it now; the card read here counts as read only at its own path
    // (a card the window followed to another code and that is not there is written whole).
    FollowPatientCode();
    // True only if a card was found and was read at the path now in use. After a move from one
    // code to another the paths differ, the value is false, and the card is not treated as an
    // update of the file at the new path.
    const bool readHere = CardExisted && CardPath == ReadCardPath;
    try {
        const TPatientCard card = Card();
        // The first attempt passes false as the last argument; true is passed only after the user
        // has agreed to go on despite a collision.
        TCardSave save = SavePatientCardChanges(CardPath, readHere, ReadCard, card, false);
        if (save.Collided && !save.Exists) {
            // The card went while the save waited for its lock: another station's EDITING moved it with the
            // patient. The entries follow it to the new code; a card under the old code is never made again.
            const QString before = CardPath;
            FollowPatientCode();
            // Tries again only if the path really moved. If it did not, the collision stands and
            // the question below is asked. The new attempt passes false for the card having been
            // read, as nothing was read at the new path.
            if (CardPath != before)
                save = SavePatientCardChanges(CardPath, false, ReadCard, card, false);
        }
        // Tested after the second attempt as well, so a collision at the new path leads to the
        // same question.
        if (save.Collided) {
            // A card made by another program since the window opened is named as such.
            const int question = CardExisted ? 30294 : 30295;
            // Answer 1 means go ahead with this window's card; any other answer leads to the
            // branch that merges and keeps the window open.
            if (AskQuestion(FormatNumberedText(LoadText(question), {CardPath})) == 1) {
                save = SavePatientCardChanges(CardPath, readHere, ReadCard, card, true);
            } else {
                // The other program's entries where both changed one, this window's other changes: shown,
                // not saved. The other program's card is now the one read, so the next SAVE merges into it
                // without a question. A card that is gone leaves the window's card as it is.
                ModalResult = 0;
                const TPatientCard kept = save.Exists ? KeepOtherProgramsEntries(ReadCard, card, save.OnDisk) : card;
                ShowCard(kept);
                ReadCard = save.OnDisk;
                ReadCardPath = CardPath;
                CardExisted = save.Exists;
                // ShowCard does not touch the button, so it is set here: SAVE stays enabled only
                // if the merged card differs from the one on disk. If they store alike, CANCEL has
                // nothing to ask about.
                albnOk->setEnabled(!CardsStoreAlike(kept, save.OnDisk));
                return;
            }
        }
        // From here on the file's content is the base for comparison. This matters when the window
        // stays open, because a further SAVE would otherwise measure its changes against the older
        // card.
        ReadCard = save.OnDisk;
        ReadCardPath = CardPath;
        CardExisted = true;
        if (!save.NotOnDisk.isEmpty()) {
            // The card is on disk under its name, only its folder's flush failed: the window shows the card
            // as written and holds nothing unsaved (CANCEL closes without a question, the next SAVE writes
            // over it without taking it for another program's), and stays open for the message.
            ModalResult = 0;
            ShowCard(save.OnDisk);
            albnOk->setEnabled(false);
            ShowMessageBox(save.NotOnDisk);
        }
    } catch (const EOSError &e) {
        // Nothing was written: the card on disk is as it was, and the doctor's entries stay in the window.
        ModalResult = 0;
        // The button is not touched, so SAVE remains enabled and the user can try again, or CANCEL
        // will ask before the entries are dropped.
        ShowMessageBox(e.Text);
    }
}

void TfmMedCard::albnCancelClick()
{
    // A disabled SAVE button means there is nothing unsaved. ModalResult is left as the CANCEL
    // button set it.
    if (!albnOk->isEnabled())
        return; // nothing changed: the window closes
    // Dims the window to about 78 percent while the question is open. The divisor is written as
    // 255.0 because the integer division 200 / 255 would give 0 and hide the window.
    setWindowOpacity(200 / 255.0);
    const int answer = AskQuestion(LoadText(1272));
    setWindowOpacity(1.0);
    // Answer 1 drops the changes and lets the window close; any other answer falls through to the
    // reset of ModalResult and keeps it open.
    if (answer == 1)
        return;
    ModalResult = 0;
    SetMedCardColors(this, true);
}

// Tracking starts with the first showing: construction and Load are over by then, so changes from
// here on count as the user's.
void TfmMedCard::showEvent(QShowEvent *e)
{
    TFormBase::showEvent(e);
    TrackChanges = true;
}

void TfmMedCard::keyPressEvent(QKeyEvent *e)
{
    // Enter that no field took (memos keep theirs for new lines) presses SAVE, the default button.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && albnOk->isEnabled() && albnOk->isVisible()) {
        // Goes through click so that Enter takes the same way as the mouse, with the button's
        // result and its OnClick handler.
        albnOk->click();
        return;
    }
    // Other keys go to the base class, and so does Enter while SAVE is disabled.
    TFormBase::keyPressEvent(e);
}
