/*
 * Moves the settings between widgets and plain values and gives the dialogs their common look,
 * save and close steps. The Show functions fill the controls from a value struct and the Read
 * functions collect them again; texts pass both ways unparsed, so range checks are no part of it.
 * The save helper decides through the dialog's ModalResult whether the dialog stays open. The
 * reread on closing relies on a flag owned by the caller, which has to live as long as the dialog
 * can close.
 */
#include "settings/settingsdialogparts.h"

#include "settings/Ucommon.h"
#include "settings/fileerror.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/inisettingslogic.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>

namespace {
// The application's style, but the pane of the page control black in a one-pixel frame.
class TSettingsPagesStyle : public QProxyStyle {
public:
    explicit TSettingsPagesStyle(QRgb border) : FBorder(border) {}
    void drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p, const QWidget *w) const override
    {
        if (pe != PE_FrameTabWidget)
            return QProxyStyle::drawPrimitive(pe, opt, p, w);
        // The caller goes on painting with the same painter, so the pen and brush changed here
        // must be put back.
        p->save();
        p->fillRect(opt->rect, Qt::black);
        p->setPen(QColor::fromRgb(FBorder));
        p->setBrush(Qt::NoBrush);
        // A one-pixel outline covers one pixel more than the rectangle's width and height: for a
        // pane of 100 x 50 the rectangle drawn is 99 x 49, which keeps the right and bottom edges
        // inside the pane.
        p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
        p->restore();
    }

private:
    QRgb FBorder;
};
} // namespace

QWidget *NewSettingsPage(QTabWidget *pages, const char *name, int textId)
{
    auto *page = new QWidget;
    page->setObjectName(QLatin1String(name));
    // A plain child widget does not paint its palette's Window colour by itself; without this the
    // black set below would not show.
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::black);
    page->setPalette(pal);
    // addTab makes the page a child of the page control, which then deletes it; the caller must
    // not.
    pages->addTab(page, LoadText(textId));
    return page;
}

void StyleSettingsPages(QTabWidget *pages, QRgb paneBorder)
{
    auto *style = new TSettingsPagesStyle(paneBorder);
    // setStyle does not take ownership, so the parent is what deletes the style along with the
    // page control.
    style->setParent(pages);
    pages->setStyle(style);
    pages->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { background: black; color: #808080; border: 1px solid #808080; padding: 3px 10px; }"
        "QTabBar::tab:selected { color: white; border-color: white; }"));
}

void SaveKeepingDialogOpen(TFormBase &dialog, QWidget *saveButton, const std::function<void()> &save)
{
    try {
        // True leaves ModalResult as it was, so a result already set can still close the dialog.
        if (SaveTellingUnconfirmed(save))
            return;
        // Saved, unconfirmed (told): nothing is left to save.
        dialog.ModalResult = 0;
        saveButton->setEnabled(false);
    } catch (...) {
        // The result is cleared before the error travels on, since a result left standing would
        // close the dialog and lose the entries.
        dialog.ModalResult = 0;
        throw;
    }
}

void RereadSettingsOnClose(bool &closed)
{
    // Without a settings object the flag stays false, so a later call can still do the reading.
    if (closed || !ProgramSettings)
        return;
    // Set before the reading, so that a second close event during it, or after it failed, does not
    // start another.
    closed = true;
    RunGuarded([] { RereadSettingsAfterDialog(*ProgramSettings); });
}

void ShowCalculationValues(const TSettingsCalculationControls &c, const TSettingsDialogValues &v)
{
    c.Correction->setText(v.Correction);
    c.ScaleMin->setText(v.ScaleMin);
    c.ScaleMax->setText(v.ScaleMax);
    c.RelativeScale->setChecked(v.RelativeScale);
}

// Overwrites these four fields of v and leaves its others as they were.
void ReadCalculationValues(const TSettingsCalculationControls &c, TSettingsDialogValues &v)
{
    v.Correction = c.Correction->text();
    v.ScaleMin = c.ScaleMin->text();
    v.ScaleMax = c.ScaleMax->text();
    v.RelativeScale = c.RelativeScale->isChecked();
}

void ShowImageGroup(const TSettingsImageControls &c, const TSettingsDialogValues::Group &g)
{
    c.ContrastLeft->setText(g.ContrastLeft);
    c.ContrastRight->setText(g.ContrastRight);
    c.HighlightLower->setText(g.HighlightLower);
    c.HighlightUpper->setText(g.HighlightUpper);
    c.InvertingScale->setChecked(g.InvertingScale);
    c.ColorScale->setChecked(g.ColorScale);
    c.ShowIntegralImage->setChecked(g.ShowIntegralImage);
    c.HighlightArea->setChecked(g.HighlightArea);
    c.BenignChanges->setChecked(g.BenignChanges);
    c.SuspiciousChanges->setChecked(g.SuspiciousChanges);
    // The buttons are exclusive only while the user clicks: another number checks none of the three.
    for (QAbstractButton *b : c.Scales)
        b->setAutoExclusive(false);
    // With exclusiveness on, Qt ignores setChecked(false) on the checked button, so an old choice
    // would stay. With it off, 1 checks the middle button and clears the others, and 5 clears all
    // three.
    for (int i = 0; i < 3; ++i)
        c.Scales[size_t(i)]->setChecked(g.ConductivityScale == i);
    for (QAbstractButton *b : c.Scales)
        b->setAutoExclusive(true);
}

TSettingsDialogValues::Group ReadImageGroup(const TSettingsImageControls &c)
{
    TSettingsDialogValues::Group g;
    g.ContrastLeft = c.ContrastLeft->text();
    g.ContrastRight = c.ContrastRight->text();
    g.HighlightLower = c.HighlightLower->text();
    g.HighlightUpper = c.HighlightUpper->text();
    g.InvertingScale = c.InvertingScale->isChecked();
    g.ColorScale = c.ColorScale->isChecked();
    g.ShowIntegralImage = c.ShowIntegralImage->isChecked();
    g.HighlightArea = c.HighlightArea->isChecked();
    g.BenignChanges = c.BenignChanges->isChecked();
    g.SuspiciousChanges = c.SuspiciousChanges->isChecked();
    // Stays -1 when no button is checked, which ShowImageGroup shows as no choice again.
    g.ConductivityScale = -1;
    // Runs 2, 1, 0, so the lowest index would win if several buttons were checked.
    for (int i = 3; i-- > 0;)
        if (c.Scales[size_t(i)]->isChecked())
            g.ConductivityScale = i;
    return g;
}
