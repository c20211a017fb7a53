/*
 * Builds, fills and prints the one-page patient report. BuildReportPageLayout fixes captions and
 * rectangles in page units, FillTemplateResults takes a patient's values from the archive records,
 * and ReportPageTextsOf takes the category's texts from the settings. DrawReportPage puts the
 * three together on a painter whose coordinates are already page units. PrintReportPages runs this
 * for each page of a list such as AllReportPages makes, with one layout and one record index for
 * the whole job.
 */
#include "reports/reportpage.h"

#include "platform/printarea.h"
#include "reports/archivelist.h"
#include "reports/pagerecords.h"
#include "settings/Ucommon.h"
#include "settings/oserror.h"
#include "settings/printoutput.h"
#include "settings/texthelpers.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {
constexpr int kFieldRight = 573;

// Right and bottom are the edges just past the rectangle, so QRect::right() of the result is r -
// 1. That is why FieldBeside adds 2 to leave one unit free.
QRect Ltrb(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

QString WithColon(int id) { return LoadText(id) + QStringLiteral(" :"); }

// The field beside an autosized label: one unit to its right, up to x = 573.
QRect FieldBeside(const QRect &label, int bottom) { return Ltrb(label.right() + 2, label.top(), kFieldRight, bottom); }

// Leading blanks stay, so an indented line keeps its indent.
QString TrimRight(QString s)
{
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
    return s;
}

QString IndexText(float v) { return QString::asprintf("%1.2f", double(v)); }
} // namespace

// The size is in pixels, not points, so it does not follow the resolution of the device and the
// text scales with the page.
QFont ReportPageFont(int pixelSize)
{
    QFont f(QStringLiteral("SimHei"));
    f.setPixelSize(pixelSize);
    f.setBold(false);
    f.setItalic(false);
    return f;
}

// Lines stand at most two units further apart than the font size: size 16 with a height of 19
// gives 18. A font set in points reports a pixel size of -1 and keeps its full height.
int ReportLineStep(const QFont &font)
{
    const int height = QFontMetrics(font).height();
    return font.pixelSize() > 0 ? std::min(height, font.pixelSize() + 2) : height;
}

// The width follows the loaded caption, so the field placed beside it starts further right when
// the caption is longer.
QRect AutosizedLabel(int x, int y, const QString &caption)
{
    const QFontMetrics fm(ReportPageFont());
    return QRect(x, y, fm.horizontalAdvance(caption), fm.height());
}

// The order matters: captions come first because the labels are measured from them, and each label
// comes before the field placed beside it. Font metrics need a running GUI application.
ReportPageLayout BuildReportPageLayout()
{
    ReportPageLayout l;
    l.TitleCaption = LoadText(3500);
    l.DeviceCaption = WithColon(3501);
    l.NameCaption = WithColon(168);
    l.CodeCaption = WithColon(169);
    l.BirthCaption = WithColon(502);
    l.AgeCaption = WithColon(1102);
    l.DateCaption = WithColon(3502);
    l.PlaceCaption = WithColon(3503);
    l.ResultCaption = LoadText(412);
    l.QuantitativeCaption = LoadText(3102);
    l.LeftCaption = LoadText(1611);
    l.RightCaption = LoadText(1612);
    l.ReferenceCaption = LoadText(3504);
    l.NoteCaption = WithColon(2013);
    l.InterpretationCaption = WithColon(25128);
    l.SuggestionCaption = WithColon(25129);
    l.DoctorCaption = WithColon(3505);
    l.DisclaimerCaption = WithColon(25125);

    const int lineHeight = QFontMetrics(ReportPageFont()).height();
    l.Organization = Ltrb(12, 1, kFieldRight, 38);
    l.Title = Ltrb(12, 44, 569, 80);
    l.DeviceLabel = AutosizedLabel(12, 85, l.DeviceCaption);
    l.DeviceField = FieldBeside(l.DeviceLabel, 122);
    const int lineTops[5] = {125, 145, 165, 185, 205};
    QRect *lines[5] = {&l.NameLine, &l.CodeLine, &l.BirthLine, &l.AgeLine, &l.DateLine};
    // These lines hold caption and value in one text and run to the page's edge, not just to
    // kFieldRight.
    for (int i = 0; i < 5; ++i)
        *lines[i] = Ltrb(12, lineTops[i], kReportPageWidth, lineTops[i] + lineHeight);
    l.PlaceLabel = AutosizedLabel(12, 225, l.PlaceCaption);
    l.PlaceField = FieldBeside(l.PlaceLabel, 262);
    l.Rule = QLine(12, 269, kFieldRight, 269);
    l.Result = Ltrb(8, 275, 577, 291);
    // Neighbouring frames overlap by a unit or two. They are drawn in this order and filled with
    // white, so each later frame covers the edge of the earlier one and a single line is left
    // between them. Another order may show double lines.
    l.Frames = {Ltrb(12, 294, 391, 320), Ltrb(12, 318, 202, 344), Ltrb(12, 343, 202, 369), Ltrb(201, 318, 391, 344),
                Ltrb(201, 343, 391, 369), Ltrb(390, 294, 573, 344), Ltrb(390, 343, 573, 369)};
    l.Quantitative = Ltrb(16, 299, 385, 315);
    l.Left = Ltrb(16, 323, 199, 339);
    l.LeftResult = Ltrb(16, 348, 199, 364);
    l.Right = Ltrb(208, 323, 385, 339);
    l.RightResult = Ltrb(208, 348, 385, 364);
    l.Reference = Ltrb(409, 304, 554, 334);
    l.ReferenceResult = Ltrb(393, 348, 570, 364);
    l.NoteLabel = AutosizedLabel(12, 383, l.NoteCaption);
    l.Note = FieldBeside(l.NoteLabel, 437);
    l.InterpretationLabel = AutosizedLabel(12, 443, l.InterpretationCaption);
    l.Interpretation = FieldBeside(l.InterpretationLabel, 497);
    l.SuggestionLabel = AutosizedLabel(12, 503, l.SuggestionCaption);
    l.Suggestion = FieldBeside(l.SuggestionLabel, 557);
    l.DoctorLabel = AutosizedLabel(12, 564, l.DoctorCaption);
    l.Doctor = FieldBeside(l.DoctorLabel, 601);
    l.Signature = Ltrb(12, 607, kFieldRight, 638);
    l.DisclaimerLabel = AutosizedLabel(12, 639, l.DisclaimerCaption);
    l.Disclaimer = Ltrb(12, 658, kFieldRight, kReportPageHeight - 12);
    // Without a signature the disclaimer moves up 31 units into the free room: the label from 639
    // to 608, the text from 658 to 627. The bottom stays, so the text gains that height.
    l.DisclaimerLabelUnsigned = l.DisclaimerLabel.translated(0, -31);
    l.DisclaimerUnsigned = Ltrb(12, 627, kFieldRight, kReportPageHeight - 12);
    return l;
}

// ReportTexts is one flat array with three texts per category: category 2 takes 6, 7 and 8. The
// texts are passed on as the settings hold them, and DrawReportPage converts them with IniToText.
ReportPageTexts ReportPageTextsOf(const CProgramSettings &s, int category)
{
    const int c = std::clamp(category, 0, kReportCategoryCount - 1);
    return {s.ReportOrganization, s.ReportDevice, s.ReportPlace, s.ReportDoctor, s.ReportSignature,
            s.ReportDisclaimer, s.ReportTexts[c * 3], s.ReportTexts[c * 3 + 1], s.ReportTexts[c * 3 + 2]};
}

// Builds a record index for this one call; for many pages, build the index once and use the other
// overload.
ReportPageValues FillTemplateResults(const TCategoryLine &line, int category, const TReportCategories &categories,
                                     const TOtchetPatientsList *archive, const QLocale &dates)
{
    return FillTemplateResults(line, category, TPageRecordIndex(categories, archive), dates);
}

ReportPageValues FillTemplateResults(const TCategoryLine &line, int category, const TPageRecordIndex &records,
                                     const QLocale &dates)
{
    ReportPageValues v;
    v.Reference = LoadText(702);
    const TPageRecords chosen = records.Choose(line, category);
    const OTCHET_DATA *rec = chosen.Record;
    // Without a record the page keeps empty values, Found stays false and the reference shows text
    // 702.
    if (!rec)
        return v;
    v.Found = true;
    v.Name = rec->Name();
    v.Code = CutAtDot(rec->Code());
    // A date that does not exist, such as one with month 0, gives an empty text.
    v.BirthDate = dates.toString(QDate(rec->BirthYear, rec->BirthMonth, rec->BirthDay), QLocale::ShortFormat);
    v.Date = dates.toString(QDate(rec->MeasurementYear, rec->MeasurementMonth, rec->MeasurementDay),
                            QLocale::ShortFormat);
    v.Age = QString::number(rec->Age);
    // Side 1 goes to the left column and every other value to the right one, so the side of the
    // chosen record is checked before the call.
    auto show = [&v](const OTCHET_DATA &r) {
        (r.Side == 1 ? v.Left : v.Right) = IndexText(r.Layer2Mean);
        if (r.Focal)
            (r.Side == 1 ? v.LeftChanges : v.RightChanges) = true;
    };
    // Only a frontal image shows its index, beside the other breast's of the same day.
    if ((rec->Side == 1 || rec->Side == 2) && rec->Segment == 0) {
        show(*rec);
        if (chosen.Partner)
            show(*chosen.Partner);
    }
    // Only images shown above count here: a focal record of another segment leaves text 702 in
    // place. With changes on both sides the bracket holds text 205, a slash and text 206.
    if (v.LeftChanges || v.RightChanges) {
        QString sides;
        if (v.LeftChanges)
            sides += LoadText(205);
        if (v.LeftChanges && v.RightChanges)
            sides += QLatin1Char('/');
        if (v.RightChanges)
            sides += LoadText(206);
        v.Reference = LoadText(1225) + QStringLiteral(" (") + sides + QLatin1Char(')');
    }
    return v;
}

// Fills each line with as many words as fit. With a width of 100 and three pieces of 40 without
// blanks, two share a line (80) and the third, which would make 120, starts the next. An empty
// paragraph gives an empty line.
QStringList WrapReportText(const QString &text, const QFontMetrics &fm, int width)
{
    QStringList lines;
    // CR LF stands first in the pattern; otherwise it would match as two breaks and add an empty
    // line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    for (const QString &paragraph : text.split(breaks)) {
        if (paragraph.isEmpty()) {
            lines << QString();
            continue;
        }
        // The words: the text between line-break opportunities, each with its trailing blanks.
        QStringList words;
        // Line-break opportunities also lie between Chinese characters, so text without blanks
        // wraps too.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, paragraph);
        int from = 0;
        while (finder.toNextBoundary() >= 0) {
            const int to = int(finder.position());
            if (to > from)
                words << paragraph.mid(from, to - from);
            from = to;
        }
        if (from < paragraph.size())
            words << paragraph.mid(from);
        QString current;
        for (const QString &word : words) {
            const QString candidate = current + word;
            // Trailing blanks are left out of the measurement, so a word whose letters just fit is
            // not pushed to the next line by the blank after it.
            if (fm.horizontalAdvance(TrimRight(candidate)) <= width) {
                current = candidate;
                continue;
            }
            if (!current.isEmpty())
                lines << TrimRight(current);
            current.clear();
            // A word wider than the whole line is not split: it gets a line of its own, cut with
            // an ellipsis, and the next word starts afresh.
            if (fm.horizontalAdvance(TrimRight(word)) <= width)
                current = word;
            else
                lines << fm.elidedText(TrimRight(word), Qt::ElideRight, width);
        }
        if (!current.isEmpty())
            lines << TrimRight(current);
    }
    return lines;
}

// Uses the font set on the painter, so the caller sets it first. Text that does not fit the height
// is left out without a mark.
void DrawReportText(QPainter &p, const QRect &rect, const QString &text, bool centred)
{
    if (text.isEmpty() || rect.isEmpty())
        return;
    const QFontMetrics fm(p.font());
    const QStringList lines = WrapReportText(text, fm, rect.width());
    const int step = ReportLineStep(p.font());
    // When the step is smaller than the font's height, the baseline moves up so that the
    // descenders stay within the step: ascent 16, descent 4 and step 18 give 14 instead of 16.
    const int baseline = std::min(fm.ascent(), step - fm.descent());
    p.save();
    // The clip cuts a first line that is taller than the rectangle; restore() lifts it again for
    // the next text.
    p.setClipRect(rect);
    int top = rect.top();
    // In a height of 37 with a step of 18 two lines fit (36); the third would end at 54 and stops
    // the loop.
    for (int i = 0; i < lines.size(); ++i) {
        // Whole lines only, but the first one always.
        if (i > 0 && top + step > rect.top() + rect.height())
            break;
        const int w = fm.horizontalAdvance(lines[i]);
        const int x = centred ? rect.left() + (rect.width() - w) / 2 : rect.left();
        p.drawText(QPoint(x, top + baseline), lines[i]);
        top += step;
    }
    p.restore();
}

// Later steps paint over earlier ones: the white page comes first, and the frames come before the
// texts inside them because their fill would cover those.
void DrawReportPage(QPainter &p, const ReportPageLayout &l, const ReportPageTexts &t, const ReportPageValues &v)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, 0, kReportPageWidth, kReportPageHeight), Qt::white);
    p.setPen(Qt::black);
    const QFont plain = ReportPageFont();
    QFont italic = plain;
    italic.setItalic(true);
    QFont bold = plain;
    bold.setBold(true);
    // The font is set before the call because DrawReportText measures and wraps with the painter's
    // current font.
    auto text = [&p](const QRect &r, const QString &s, const QFont &f, bool centred = false) {
        p.setFont(f);
        DrawReportText(p, r, s, centred);
    };
    // 1.-4.
    text(l.Organization, IniToText(t.Organization), plain);
    text(l.Title, l.TitleCaption, bold, true);
    text(l.DeviceLabel, l.DeviceCaption, plain);
    text(l.DeviceField, IniToText(t.Device), italic);
    // 5.-11.
    const std::pair<const QRect *, QString> patient[5] = {
        {&l.NameLine, l.NameCaption + QLatin1Char(' ') + v.Name},
        {&l.CodeLine, l.CodeCaption + QLatin1Char(' ') + v.Code},
        {&l.BirthLine, l.BirthCaption + QLatin1Char(' ') + v.BirthDate},
        {&l.AgeLine, l.AgeCaption + QLatin1Char(' ') + v.Age},
        {&l.DateLine, l.DateCaption + QLatin1Char(' ') + v.Date}};
    for (const auto &[rect, s] : patient)
        text(*rect, s, plain);
    text(l.PlaceLabel, l.PlaceCaption, plain);
    text(l.PlaceField, IniToText(t.Place), italic);
    // 12. The rule, 5 units high around its line.
    p.fillRect(QRect(l.Rule.x1(), l.Rule.y1() - l.RuleWidth / 2, l.Rule.x2() - l.Rule.x1(), l.RuleWidth), Qt::black);
    // 13.-21.
    text(l.Result, l.ResultCaption, plain, true);
    // A pen of width 0 is cosmetic: it draws one device pixel wide however far the page is scaled.
    p.setPen(QPen(Qt::black, 0));
    p.setBrush(Qt::white);
    for (const QRect &f : l.Frames) {
        // QRect's own right and bottom corners lie one unit inside the edge, so the corners are
        // worked out from width and height.
        const QPoint corners[4] = {f.topLeft(), QPoint(f.left() + f.width(), f.top()),
                                   QPoint(f.left() + f.width(), f.top() + f.height()),
                                   QPoint(f.left(), f.top() + f.height())};
        p.drawPolygon(corners, 4);
    }
    p.setBrush(Qt::NoBrush);
    text(l.Quantitative, l.QuantitativeCaption, plain, true);
    text(l.Left, l.LeftCaption, plain, true);
    text(l.LeftResult, v.Left, plain, true);
    text(l.Right, l.RightCaption, plain, true);
    text(l.RightResult, v.Right, plain, true);
    text(l.Reference, l.ReferenceCaption, plain, true);
    text(l.ReferenceResult, v.Reference, plain, true);
    // 22.-29.
    text(l.NoteLabel, l.NoteCaption, plain);
    text(l.Note, IniToText(t.Conclusion), plain);
    text(l.InterpretationLabel, l.InterpretationCaption, plain);
    text(l.Interpretation, IniToText(t.Interpretation), plain);
    text(l.SuggestionLabel, l.SuggestionCaption, plain);
    text(l.Suggestion, IniToText(t.Suggestion), plain);
    text(l.DoctorLabel, l.DoctorCaption, plain);
    text(l.Doctor, IniToText(t.Doctor), plain);
    // 30.-32.
    const bool signature = !t.Signature.isEmpty();
    if (signature)
        text(l.Signature, IniToText(t.Signature), italic);
    // The other captions are drawn even when their text is empty; the disclaimer's caption goes
    // away with its text.
    if (!t.Disclaimer.isEmpty()) {
        text(signature ? l.DisclaimerLabel : l.DisclaimerLabelUnsigned, l.DisclaimerCaption, plain);
        QFont small = ReportPageFont(11);
        small.setItalic(true);
        text(signature ? l.Disclaimer : l.DisclaimerUnsigned, IniToText(t.Disclaimer), small);
    }
    p.restore();
}

// Pages come in order of category number and, within a category, in the sorted order of its lines.
// Two focal and three risk lines with only those categories included give five pages, the focal
// ones first.
QList<ReportPrintPage> AllReportPages(const TReportCategories &categories, const std::array<bool, 4> &included)
{
    QList<ReportPrintPage> pages;
    for (int c = 0; c < kReportCategoryCount; ++c) {
        if (!included[size_t(c)])
            continue;
        for (const TCategoryLine &line : categories.Lines(c))
            pages.append({line, c});
    }
    return pages;
}

// Call it before a painter starts on the printer, because the document name cannot change while a
// job is active.
void PrepareReportPrinter(QPrinter &printer)
{
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(LoadText(3500));
}

int PrintReportPages(QPagedPaintDevice &device, const QList<ReportPrintPage> &pages, const TReportCategories &categories,
                     const TOtchetPatientsList *archive, const QLocale &dates, const ReportPrintProgress &progress)
{
    // An empty job would feed a blank sheet.
    if (pages.isEmpty())
        return 0;
    const ReportPageLayout layout = BuildReportPageLayout();
    // The index is built from the lists and the archive once and then serves every page.
    const TPageRecordIndex records(categories, archive);
    const int count = int(pages.size());
    const int sheets = int(TPrintPages::Of(device, count).Sheets().size());
    int printed = 0;
    const int drawn = PrintPages(device, count, [&](QPainter &p, int page) {
        // printed counts the sheets begun so far, while page says which page to draw. The progress
        // function gets the count, before the sheet is drawn, and may be empty.
        ++printed;
        if (progress)
            progress(printed, sheets);
        MapLogicalPage(p, PrintableArea(device), QSizeF(kReportPageWidth, kReportPageHeight));
        // Page numbers start at 1, the list at 0.
        const ReportPrintPage &shown = pages[page - 1];
        const ReportPageValues values = FillTemplateResults(shown.Line, shown.Category, records, dates);
        DrawReportPage(p, layout, ReportPageTextsOf(*ProgramSettings, shown.Category), values);
        return true;
    });
    if (drawn < 0) {
        // The device need not be a QPrinter; a PDF writer, for example, has no printer name, and
        // the message then gets an empty one.
        const auto *printer = dynamic_cast<const QPrinter *>(&device);
        throw EOSError(FormatNumberedText(LoadText(30130), {printer ? printer->printerName() : QString()}));
    }
    return drawn;
}
