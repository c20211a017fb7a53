/*
 * Builds an on-screen copy of the report page whose nine text fields can be edited, and moves
 * their texts between the settings and the memos. The constructor places labels, frames and
 * overlays from one ReportPageLayout; LoadTexts then fills the overlays, ShowValues puts in a
 * patient's values, and StoreTexts writes the overlays back. Between loading and storing, the
 * overlay memos police their own content: a change to the document runs through TextChanged, which
 * keeps, refuses or cuts it against the last accepted text. Line limits are measured by laying the
 * text out with the memo's font and width, so both must be set before a text is loaded.
 */
#include "reports/Ufmotchetshablon.h"

#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/criticalsound.h"
#include "settings/storabletext.h"
#include "settings/texthelpers.h"
#include "settings/helpcontexts.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <type_traits>

namespace {
constexpr QRgb kYellow = 0xFFFF00;

// Walks the wrapped lines of text; visit(endOffset) gets the text offset where each line ends and returns
// false to stop. Returns the number of lines visited.
template <class Visit> int ForEachWrappedLine(const QString &text, const QFont &font, int width, Visit visit)
{
    // Offsets count in the whole text, not in the paragraph. For "ab\n\ncd" in a wide field the
    // paragraphs start at 0, 3 and 4, and visit gets 2, 3 and 6.
    int count = 0;
    int offset = 0;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (int i = 0; i < paragraphs.size(); ++i) {
        const QString &paragraph = paragraphs[i];
        if (paragraph.isEmpty()) {
            // An empty paragraph has no characters to lay out but still takes a line on screen, so
            // it is counted here. An empty text therefore counts as one line.
            ++count;
            if (!visit(offset))
                return count;
        } else {
            QTextLayout layout(paragraph, font);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            bool go = true;
            for (QTextLine line = layout.createLine(); line.isValid() && go; line = layout.createLine()) {
                // The width decides how much text the line takes, so it has to be set before
                // textStart and textLength are read.
                line.setLineWidth(width);
                ++count;
                go = visit(offset + line.textStart() + line.textLength());
            }
            layout.endLayout();
            if (!go)
                return count;
        }
        // The extra 1 stands for the line break that split removed.
        offset += int(paragraph.size()) + 1;
    }
    return count;
}

QFont OverlayFont(int pixelSize = 13)
{
    QFont f(QStringLiteral("SimHei"));
    f.setPixelSize(pixelSize);
    return f;
}

// The overlay's font: 13 pixels, or smaller where the lines of its limit would not be in sight at once.
void FitLines(TTemplateMemo *memo)
{
    // Tries 13 pixels and goes down one at a time, stopping at 9 even if the lines still do not
    // fit. With a limit of 2 and a height of 30, a font 16 pixels high needs 32 and is made
    // smaller; one 15 pixels high needs 30 and stays. A limit of 0 keeps 13 pixels.
    int size = 13;
    const int height = memo->height();
    while (size > 9 && memo->LineLimit > 0 && memo->LineLimit * QFontMetrics(OverlayFont(size)).height() > height)
        --size;
    memo->setFont(OverlayFont(size));
}
} // namespace

int WrappedLineCount(const QString &text, const QFont &font, int width)
{
    return ForEachWrappedLine(text, font, width, [](int) { return true; });
}

QString FirstWrappedLines(const QString &text, const QFont &font, int width, int lines)
{
    // Stays at the full length when the text has fewer lines than asked for, so a short text is
    // not cut.
    int end = int(text.size());
    int n = 0;
    ForEachWrappedLine(text, font, width, [&](int lineEnd) {
        // The count is raised before the test, so the walk stops at line number `lines` itself. A
        // value of 0 would still keep one line, which is why callers test LineLimit > 0 first.
        if (++n < lines)
            return true;
        end = lineEnd;
        return false;
    });
    QString kept = text.left(end);
    // When the last line kept is empty, the cut falls just behind a line break, and that break
    // goes too: "ab\n\ncd" cut to 2 lines gives "ab".
    if (kept.endsWith(QLatin1Char('\n')))
        kept.chop(1);
    return kept;
}

// ---- the overlay memo

TTemplateMemo::TTemplateMemo(QWidget *parent) : TTntMemo(parent)
{
    setFont(OverlayFont());
    // No border: the lines of its limit fill its height.
    setFrameStyle(QFrame::NoFrame);
    // With neither margin nor frame, TextWidth equals the widget's width, and FitLines can compare
    // plain line heights with the widget's height.
    document()->setDocumentMargin(0);
    // Tab moves on to the next field instead of typing a tab character into the text.
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This signal also fires for changes made by code, so LoadText and TextChanged raise FLoading
    // around their own edits.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { TextChanged(); });
}

int TTemplateMemo::TextWidth() const
{
    // A vertical scroll bar is not taken off. AddField allows one just for a field without a line
    // limit, and the limit tests skip such a field.
    return width() - 2 * frameWidth() - 2 * int(document()->documentMargin());
}

int TTemplateMemo::LineCount() const { return WrappedLineCount(toPlainText(), font(), TextWidth()); }

void TTemplateMemo::LoadText(const QString &text)
{
    // While the flag is up TextChanged does nothing, so a loaded text longer than ByteLimit is
    // kept; just the line limit cuts it.
    FLoading = true;
    // The text goes into the memo first because LineCount measures what the memo holds.
    setPlainText(text);
    if (LineLimit > 0 && LineCount() > LineLimit)
        setPlainText(FirstWrappedLines(text, font(), TextWidth(), LineLimit));
    FLoading = false;
    // Read back from the memo because the text may have been cut. It is what the next edit is
    // compared with and what a refused edit returns to.
    FAccepted = toPlainText();
}

void TTemplateMemo::TextChanged()
{
    if (FLoading)
        return;
    // The first test that applies decides. The byte test also asks whether the text grew: with a
    // limit of 100 and a loaded text of 120 bytes, an edit to 121 is put back, while a deletion to
    // 119 passes on to the other tests. A text over the line limit is not refused but cut at its
    // end, so part of a long paste can stay.
    const QString text = toPlainText();
    QString kept = text;
    // What is typed or pasted stops at the byte limit and at what would not come back from the settings
    // file (refused with the critical stop); a longer loaded text stays as it is.
    if (TemplateTextBytes(text) > ByteLimit && TemplateTextBytes(text) > TemplateTextBytes(FAccepted))
        kept = FAccepted;
    else if (KeepStorableText(FAccepted, text, kIniTextRules) != text) {
        kept = FAccepted;
        PlayCriticalStop();
    } else if (LineLimit > 0 && WrappedLineCount(text, font(), TextWidth()) > LineLimit)
        kept = FirstWrappedLines(text, font(), TextWidth(), LineLimit);
    if (kept != text) {
        // Putting the text back changes the document and would otherwise enter this method again.
        FLoading = true;
        PutBackTyped(this, text, kept);
        FLoading = false;
    }
    // Updated after unchanged edits as well, so a refusal undoes just the latest change.
    FAccepted = kept;
}

// Brings the frame shape in line with FrameVisible after HighlightMemo has run. The window's
// constructor calls it once for each overlay, so the frames start in the right state.
void TTemplateMemo::Refresh()
{
    HighlightMemo(this);
    if (Frame)
        Frame->setVisible(FrameVisible);
}

bool TTemplateMemo::event(QEvent *e)
{
    // The text itself is painted by the memo's viewport; this event is for the widget around it.
    // Returning true here keeps the base class from painting its own border.
    if (e->type() == QEvent::Paint) {
        // No border of its own: the frame shape around it shows the highlight.
        QPainter p(this);
        p.setPen(palette().color(QPalette::Base));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        return true;
    }
    // The base class handles the event first, so a change it makes to FrameVisible reaches the
    // frame within the same event.
    const bool r = TTntMemo::event(e);
    if (Frame && Frame->isVisible() != FrameVisible)
        Frame->setVisible(FrameVisible);
    return r;
}

void TTemplateMemo::keyPressEvent(QKeyEvent *e)
{
    // At the limit a new line break would push the last line out through the cut in TextChanged,
    // so the key is swallowed. With a limit of 2, Return works on one line and does nothing on
    // two.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && LineLimit > 0 && LineCount() >= LineLimit) {
        // An accepted key is not passed on by Qt to the parent window.
        e->accept();
        return;
    }
    TTntMemo::keyPressEvent(e);
}

// ---- the window

namespace {
QLabel *PageLabel(QWidget *parent, const QRect &rect, const QString &caption, Qt::Alignment align = Qt::AlignLeft)
{
    auto *l = new QLabel(parent);
    QFont f(QStringLiteral("SimHei"));
    f.setPixelSize(13);
    l->setFont(f);
    l->setText(caption);
    l->setAlignment(align | Qt::AlignTop);
    l->setGeometry(rect);
    SetLabelColor(l, look::Grey);
    return l;
}

TShape *PageFrame(QWidget *parent, const QRect &rect)
{
    auto *s = new TShape(parent);
    // The printed polygon takes its right and bottom corners' pixels too.
    s->setGeometry(rect.adjusted(0, 0, 1, 1));
    s->PenColor = look::White;
    s->BrushColor = look::Black;
    return s;
}
} // namespace

// Makes the three widgets of one field and returns the overlay; the hidden page memo and the frame
// go back through the reference parameters. The ending forms the object names: "Note" gives
// almemNote, shNote and ntmemNote. A null label means that the field has no caption on the page.
TTemplateMemo *TfmOtchetShablon::AddField(TALMemo *&page, TShape *&frame, const char *ending, const QRect &rect,
                                          int limit, QLabel *label)
{
    page = new TALMemo(this);
    page->setObjectName(QLatin1String("almem") + QLatin1String(ending));
    page->setGeometry(rect);
    page->hide();
    frame = new TShape(this);
    frame->setObjectName(QLatin1String("sh") + QLatin1String(ending));
    frame->setGeometry(rect);
    frame->PenColor = look::White;
    frame->hide();
    auto *memo = new TTemplateMemo(this);
    memo->setObjectName(QLatin1String("ntmem") + QLatin1String(ending));
    // One pixel smaller on every side, so the frame's outline stays visible around the overlay.
    memo->setGeometry(rect.adjusted(1, 1, -1, -1));
    memo->LineLimit = limit;
    memo->Frame = frame;
    memo->CaptionLabel = label;
    if (limit == 0)
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Reads the height and LineLimit, so it comes after both are set.
    FitLines(memo);
    return memo;
}

TfmOtchetShablon::TfmOtchetShablon(QWidget *parent) : TFormBase(parent)
{
    HelpContext = HelpContexts::Report;
    setObjectName(QStringLiteral("fmOtchetShablon"));
    SetClientSize(kReportPageWidth, kReportPageHeight);
    Layout = BuildReportPageLayout();
    const ReportPageLayout &L = Layout;
    shBorder = new TShape(this);
    shBorder->setGeometry(0, 0, kReportPageWidth, kReportPageHeight);
    shBorder->PenColor = look::White;

    // The page's texts and frames where the page prints them.
    lReport = PageLabel(this, L.Title, L.TitleCaption, Qt::AlignHCenter);
    lPribor = PageLabel(this, L.DeviceLabel, L.DeviceCaption);
    const auto patientLine = [this](const QRect &line, const QString &caption, QLabel *&result) {
        QLabel *l = PageLabel(this, AutosizedLabel(line.left(), line.top(), caption), caption);
        // QRect::right() is left + width - 1: a caption at 10 that is 40 wide ends at 49, and its
        // value starts at 55. The width of 10 is provisional, as ShowValues resizes the label to
        // its text.
        result = PageLabel(this, QRect(l->geometry().right() + 6, line.top(), 10, line.height()), QString());
        return l;
    };
    lFIO = patientLine(L.NameLine, L.NameCaption, lFIO_Result);
    lCode = patientLine(L.CodeLine, L.CodeCaption, lCode_Result);
    lDOB = patientLine(L.BirthLine, L.BirthCaption, lDOB_Result);
    lAge = patientLine(L.AgeLine, L.AgeCaption, lAge_Result);
    lDate = patientLine(L.DateLine, L.DateCaption, lDate_Result);
    lLocation = PageLabel(this, L.PlaceLabel, L.PlaceCaption);
    shOtchetResult = new TShape(this);
    // Half the thickness is taken off the top so that the bar lies around the rule's line: at y
    // 100 and a width of 2 it starts at 99.
    shOtchetResult->setGeometry(L.Rule.x1(), L.Rule.y1() - L.RuleWidth / 2, L.Rule.x2() - L.Rule.x1(), L.RuleWidth);
    shOtchetResult->PenColor = look::Grey;
    shOtchetResult->BrushColor = look::Grey;
    lResult = PageLabel(this, L.Result, L.ResultCaption, Qt::AlignHCenter);
    // Made before the labels that follow because later siblings are stacked on top; the other way
    // round, these black shapes would lie over the captions and values.
    for (size_t i = 0; i < shResultFrames.size(); ++i)
        shResultFrames[i] = PageFrame(this, L.Frames[i]);
    // Matched to the frames by index, so the names have to keep the order of L.Frames.
    const char *frameNames[7] = {"shIndexElectroprov", "shLeft", "shLeftResult", "shRight", "shRightResult",
                                 "shLocIzm", "shLocIzmResult"};
    for (size_t i = 0; i < shResultFrames.size(); ++i)
        shResultFrames[i]->setObjectName(QLatin1String(frameNames[i]));
    lQuantitative = PageLabel(this, L.Quantitative, L.QuantitativeCaption, Qt::AlignHCenter);
    lLeft = PageLabel(this, L.Left, L.LeftCaption, Qt::AlignHCenter);
    lLeft_Result = PageLabel(this, L.LeftResult, QString(), Qt::AlignHCenter);
    lRight = PageLabel(this, L.Right, L.RightCaption, Qt::AlignHCenter);
    lRight_Result = PageLabel(this, L.RightResult, QString(), Qt::AlignHCenter);
    lReference = PageLabel(this, L.Reference, L.ReferenceCaption, Qt::AlignHCenter);
    lReference->setWordWrap(true);
    lReference_Result = PageLabel(this, L.ReferenceResult, QString(), Qt::AlignHCenter);
    lNote = PageLabel(this, L.NoteLabel, L.NoteCaption);
    lInterpretation = PageLabel(this, L.InterpretationLabel, L.InterpretationCaption);
    lSuggestion = PageLabel(this, L.SuggestionLabel, L.SuggestionCaption);
    lDoctor = PageLabel(this, L.DoctorLabel, L.DoctorCaption);
    lDisclaimer = PageLabel(this, L.DisclaimerLabel, L.DisclaimerCaption);
    lOtchetForma = PageLabel(this, QRect(2, 270, 582, 22), QString(), Qt::AlignHCenter);
    SetLabelColor(lOtchetForma, kYellow);

    // The nine fields: overlays where the page prints them (the disclaimer above the buttons).
    ntmemOrganization = AddField(almemOrganization, shOrganization, "Organization", L.Organization, 2, nullptr);
    ntmemPribor = AddField(almemPribor, shPribor, "Pribor", L.DeviceField, 2, lPribor);
    ntmemLocation = AddField(almemLocation, shLocation, "Location", L.PlaceField, 2, lLocation);
    ntmemNote = AddField(almemNote, shNote, "Note", L.Note, 3, lNote);
    ntmemInterpretation =
        AddField(almemInterpretation, shInterpretation, "Interpretation", L.Interpretation, 3, lInterpretation);
    ntmemSuggestion = AddField(almemSuggestion, shSuggestion, "Suggestion", L.Suggestion, 3, lSuggestion);
    ntmemDoctor = AddField(almemDoctor, shDoctor, "Doctor", L.Doctor, 2, lDoctor);
    ntmemSignature = AddField(almemSignature, shSignature, "Signature", L.Signature, 2, nullptr);
    // The rectangle ends at 746, just above the buttons at 750. Limit 0 means that its lines are
    // not counted and it may scroll.
    ntmemDisclaimer =
        AddField(almemDisclaimer, shDisclaimer, "Disclaimer", QRect(12, 658, 561, 88), 0, lDisclaimer);
    ntmemDisclaimer->ByteLimit = kDisclaimerTextBytes;

    albnOk = new TALButton(this);
    albnOk->setGeometry(193, 750, 100, 24);
    albnOk->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setGeometry(293, 750, 100, 24);
    albnCancel->ModalResult = mrCancel;
    SetCaptions({{albnOk, 301}, {albnCancel, 225}});
    ApplyFormFonts(this);
    const auto overlays = Overlays();
    for (size_t i = 0; i < overlays.size(); ++i) {
        // Fitted again after ApplyFormFonts, so the size that suits the line limit is the one that
        // stays.
        FitLines(overlays[i]);
        if (i > 0)
            setTabOrder(overlays[i - 1], overlays[i]);
        overlays[i]->Refresh();
    }
    setTabOrder(overlays.back(), albnOk);
    setTabOrder(albnOk, albnCancel);
    BindDialogKeys(this, albnCancel);
    EnableBackgroundDrag(this);
}

// The constructor chains the tab order along this array and links its last entry to OK. Bindings
// has an order of its own, so the two must not be matched by index.
std::array<TTemplateMemo *, 9> TfmOtchetShablon::Overlays() const
{
    return {ntmemOrganization, ntmemPribor, ntmemLocation, ntmemNote, ntmemInterpretation, ntmemSuggestion,
            ntmemDoctor, ntmemSignature, ntmemDisclaimer};
}

// One table serves both directions: const settings give pointers to read from, others give
// pointers to write through. The pointers lead into the settings object and are valid only as long
// as it is. The return type is deduced, so the definition has to stand above LoadTexts and
// StoreTexts.
template <class Settings> auto TfmOtchetShablon::Bindings(Settings &s, int category) const
{
    using Text = std::conditional_t<std::is_const_v<Settings>, const QString, QString>;
    // The three texts of a category lie side by side in ReportTexts: category 2 uses entries 6, 7
    // and 8. Clamping keeps the index in range, so -1 is taken as 0.
    const int c = std::clamp(category, 0, kReportCategoryCount - 1);
    // The order in which the texts are loaded and stored.
    return std::array<std::pair<TTemplateMemo *, Text *>, 9>{{{ntmemOrganization, &s.ReportOrganization},
                                                              {ntmemLocation, &s.ReportPlace},
                                                              {ntmemDoctor, &s.ReportDoctor},
                                                              {ntmemSignature, &s.ReportSignature},
                                                              {ntmemDisclaimer, &s.ReportDisclaimer},
                                                              {ntmemPribor, &s.ReportDevice},
                                                              {ntmemNote, &s.ReportTexts[c * 3]},
                                                              {ntmemInterpretation, &s.ReportTexts[c * 3 + 1]},
                                                              {ntmemSuggestion, &s.ReportTexts[c * 3 + 2]}}};
}

void TfmOtchetShablon::LoadTexts(const CProgramSettings &s, int category)
{
    for (const auto &[memo, text] : Bindings(s, category))
        memo->LoadText(SettingToOverlayText(*text));
    // Clamped the same way as in Bindings, so the title belongs to the category whose texts are
    // shown.
    lOtchetForma->setText(::LoadText(CategoryTitleId(std::clamp(category, 0, kReportCategoryCount - 1))));
}

// The window does not remember which category it loaded. The caller has to pass the same one as to
// LoadTexts, or the three category texts overwrite those of another. A text that was cut on
// loading is stored cut.
void TfmOtchetShablon::StoreTexts(CProgramSettings &s, int category) const
{
    for (const auto &[memo, text] : Bindings(s, category))
        *text = OverlayTextToSetting(memo->toPlainText());
}

void TfmOtchetShablon::ShowValues(const ReportPageValues &v)
{
    const std::pair<QLabel *, const QString *> results[5] = {
        {lFIO_Result, &v.Name}, {lCode_Result, &v.Code}, {lDOB_Result, &v.BirthDate},
        {lAge_Result, &v.Age},  {lDate_Result, &v.Date}};
    for (const auto &[label, text] : results) {
        label->setText(*text);
        // These labels were made 10 pixels wide and would clip their values; the results below
        // keep the fixed rectangles of the layout.
        label->adjustSize();
    }
    lLeft_Result->setText(v.Left);
    lRight_Result->setText(v.Right);
    lReference_Result->setText(v.Reference);
    // Caption and value of a side change colour together.
    for (QLabel *l : {lLeft, lLeft_Result})
        SetLabelColor(l, v.LeftChanges ? look::White : look::Grey);
    for (QLabel *l : {lRight, lRight_Result})
        SetLabelColor(l, v.RightChanges ? look::White : look::Grey);
}
