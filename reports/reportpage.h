#pragma once
// One printed page of the screening report: its layout in page units (585 x 780), the values of the
// patient it is printed for, its drawing on any painter and the printing of a run of pages. The report
// template window takes its rectangles from the same layout.
#include <QFont>
#include <QLine>
#include <QList>
#include <QLocale>
#include <QRect>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "reports/reportcategories.h"

class CProgramSettings;
class QFontMetrics;
class QPainter;
class QPagedPaintDevice;
class QPrinter;
class TOtchetPatientsList;
class TPageRecordIndex;

inline constexpr int kReportPageWidth = 585;
inline constexpr int kReportPageHeight = 780;

// The page font: "SimHei", 13 units high (10 points), or 11 (8 points).
QFont ReportPageFont(int pixelSize = 13);

// The rectangles and captions of a page. An autosized label is as wide and high as its caption in one
// line of the page font; the field beside it begins one unit to its right and ends at x = 573.
struct ReportPageLayout {
    QRect Organization, Title;
    QRect DeviceLabel, DeviceField;
    QRect NameLine, CodeLine, BirthLine, AgeLine, DateLine; // "Caption : value" lines
    QRect PlaceLabel, PlaceField;
    QLine Rule;
    int RuleWidth = 5;
    QRect Result;
    std::array<QRect, 7> Frames; // index, left, left value, right, right value, local changes, its value
    QRect Quantitative, Left, LeftResult, Right, RightResult, Reference, ReferenceResult;
    QRect NoteLabel, Note, InterpretationLabel, Interpretation, SuggestionLabel, Suggestion;
    QRect DoctorLabel, Doctor, Signature;
    QRect DisclaimerLabel, Disclaimer;                   // below a signature
    QRect DisclaimerLabelUnsigned, DisclaimerUnsigned;   // 31 units higher without one
    // Captions: texts and " :" where the page shows them so.
    QString TitleCaption, DeviceCaption, NameCaption, CodeCaption, BirthCaption, AgeCaption, DateCaption,
        PlaceCaption, ResultCaption, QuantitativeCaption, LeftCaption, RightCaption, ReferenceCaption, NoteCaption,
        InterpretationCaption, SuggestionCaption, DoctorCaption, DisclaimerCaption;
};
// The layout with the captions of the texts in use, the labels measured in the page font.
ReportPageLayout BuildReportPageLayout();
// The distance of two lines of a page text: the font's pixel size and two, at most its height.
int ReportLineStep(const QFont &font);
// A label's rectangle at (x, y) sized to its caption.
QRect AutosizedLabel(int x, int y, const QString &caption);

// The template texts of a page, as the settings hold them (line breaks as ";;").
struct ReportPageTexts {
    QString Organization, Device, Place, Doctor, Signature, Disclaimer;
    QString Conclusion, Interpretation, Suggestion;
};
ReportPageTexts ReportPageTextsOf(const CProgramSettings &settings, int category);

// The values of a page's patient.
struct ReportPageValues {
    bool Found = false; // a record of the line was found
    QString Name, Code, BirthDate, Age, Date;
    QString Left, Right, Reference;
    bool LeftChanges = false, RightChanges = false;
};
// The values of a category line printed in category: the newest measurement of the patient among the
// category's keys, and the other breast's frontal image of the same day. Empty values (Found false) when
// the line has no record.
ReportPageValues FillTemplateResults(const TCategoryLine &line, int category, const TReportCategories &categories,
                                     const TOtchetPatientsList *archive, const QLocale &dates);
// The same with the lookup tables of a run of pages, built once for the run.
ReportPageValues FillTemplateResults(const TCategoryLine &line, int category, const TPageRecordIndex &records,
                                     const QLocale &dates);

// The lines a text takes in a width: broken at line-break opportunities between words, a word wider than
// the width cut and ended with "…". A line break of the text ("\r\n" or "\n") always starts a new line.
QStringList WrapReportText(const QString &text, const QFontMetrics &metrics, int width);
// Draws text into rect (top-aligned, centred or left): wrapped, nothing outside rect.
void DrawReportText(QPainter &p, const QRect &rect, const QString &text, bool centred = false);

// Draws one page in page units, white background included.
void DrawReportPage(QPainter &p, const ReportPageLayout &layout, const ReportPageTexts &texts,
                    const ReportPageValues &values);

// One page of a print run.
struct ReportPrintPage {
    TCategoryLine Line;
    int Category = 0;
};
// The pages of PRINT ALL: the included categories in the order Norm, focal, risk, violation, each in its
// sorted order.
QList<ReportPrintPage> AllReportPages(const TReportCategories &categories, const std::array<bool, 4> &included);

// Told before each page is drawn: its number (from 1) and the number of pages of the run, counted in sheets
// as the print dialog's range and copies choose them.
using ReportPrintProgress = std::function<void(int page, int pages)>;
// Prints the pages on the device (a printer PrepareReportPrinter set up, or the PDF of a print to a file:
// settings/printoutput.h), each page stretched over the printable area, as many and in the order the
// print dialog chose (PrintPages). No page, or none in the chosen range, starts no job. The
// measurements of the pages are looked up in tables built once for the run. Returns the number of pages
// printed; throws EOSError when the device cannot be painted on.
int PrintReportPages(QPagedPaintDevice &device, const QList<ReportPrintPage> &pages, const TReportCategories &categories,
                     const TOtchetPatientsList *archive, const QLocale &dates,
                     const ReportPrintProgress &progress = {});
// Sets the printer up for the report: portrait, the report title as the job's name; before the print dialog
// (which offers that name for a file and keeps its choices under it) and again after it.
void PrepareReportPrinter(QPrinter &printer);
