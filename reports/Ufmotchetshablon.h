#pragma once
// The report template: a page-shaped window in which the doctor edits the texts every report page
// carries (organization, device, place, doctor, signature, disclaimer) and the conclusion,
// interpretation and suggestion of one category, over an example patient's values.
#include "reports/reportpage.h"
#include "reports/templatetexts.h"
#include "settings/ALControls.h"
#include "settings/formconventions.h"

#include <array>

class CProgramSettings;
class QLabel;

// The lines a text takes in a memo's text width (the text's line breaks and its wrapping).
int WrappedLineCount(const QString &text, const QFont &font, int width);
// The text up to the end of its first `lines` lines as a text width shows them.
QString FirstWrappedLines(const QString &text, const QFont &font, int width, int lines);

// An editable template field: a Unicode memo laid over a hidden page field, with a frame shown while it
// is highlighted (mouse over it or focus), a line limit (0 for none) and the byte limit for what is typed.
class TTemplateMemo : public TTntMemo {
    Q_OBJECT
public:
    explicit TTemplateMemo(QWidget *parent = nullptr);
    TShape *Frame = nullptr;
    int LineLimit = 0;
    // The most bytes typing or pasting may make of the text.
    int ByteLimit = kTemplateTextBytes;
    // The width the text wraps in.
    int TextWidth() const;
    int LineCount() const;
    // Sets a text as loaded from the settings: whole, but cut to the line limit.
    void LoadText(const QString &text);
    void Refresh();

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void TextChanged();
    QString FAccepted;
    bool FLoading = false;
};

class TfmOtchetShablon : public TFormBase {
    Q_OBJECT
public:
    explicit TfmOtchetShablon(QWidget *parent = nullptr);

    ReportPageLayout Layout;
    TShape *shBorder;
    QLabel *lReport, *lPribor, *lFIO, *lFIO_Result, *lCode, *lCode_Result, *lDOB, *lDOB_Result, *lAge, *lAge_Result,
        *lDate, *lDate_Result, *lLocation, *lResult, *lQuantitative, *lLeft, *lLeft_Result, *lRight, *lRight_Result,
        *lReference, *lReference_Result, *lNote, *lInterpretation, *lSuggestion, *lDoctor, *lDisclaimer, *lOtchetForma;
    TShape *shOtchetResult;
    std::array<TShape *, 7> shResultFrames{};
    TALMemo *almemOrganization, *almemPribor, *almemLocation, *almemNote, *almemInterpretation, *almemSuggestion,
        *almemDoctor, *almemSignature, *almemDisclaimer;
    TTemplateMemo *ntmemOrganization, *ntmemPribor, *ntmemLocation, *ntmemNote, *ntmemInterpretation,
        *ntmemSuggestion, *ntmemDoctor, *ntmemSignature, *ntmemDisclaimer;
    TShape *shOrganization, *shPribor, *shLocation, *shNote, *shInterpretation, *shSuggestion, *shDoctor,
        *shSignature, *shDisclaimer;
    TALButton *albnOk, *albnCancel;

    // The overlays in the order organization, device, place, conclusion, interpretation, suggestion,
    // doctor, signature, disclaimer.
    std::array<TTemplateMemo *, 9> Overlays() const;

    // Loads the six common texts and the three texts of category, and shows the category's title.
    void LoadTexts(const CProgramSettings &settings, int category);
    // Stores the nine texts (the last three as the category's).
    void StoreTexts(CProgramSettings &settings, int category) const;
    // Shows an example patient's values; the sides with local changes white, the others grey.
    void ShowValues(const ReportPageValues &values);

private:
    // The overlays with the settings' texts they edit.
    template <class Settings> auto Bindings(Settings &settings, int category) const;
    TTemplateMemo *AddField(TALMemo *&page, TShape *&frame, const char *ending, const QRect &rect, int limit,
                            QLabel *label);
};


