#include "settings/settingsdialogparts.h"

#include "settings/Ucommon.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/inisettingslogic.h"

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
        p->save();
        p->fillRect(opt->rect, Qt::black);
        p->setPen(QColor::fromRgb(FBorder));
        p->setBrush(Qt::NoBrush);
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
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::black);
    page->setPalette(pal);
    pages->addTab(page, LoadText(textId));
    return page;
}

void StyleSettingsPages(QTabWidget *pages, QRgb paneBorder)
{
    auto *style = new TSettingsPagesStyle(paneBorder);
    style->setParent(pages);
    pages->setStyle(style);
    pages->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { background: black; color: #808080; border: 1px solid #808080; padding: 3px 10px; }"
        "QTabBar::tab:selected { color: white; border-color: white; }"));
}

void SaveKeepingDialogOpen(TFormBase &dialog, const std::function<void()> &save)
{
    try {
        save();
    } catch (...) {
        dialog.ModalResult = 0;
        throw;
    }
}

void RereadSettingsOnClose(bool &closed)
{
    if (closed || !ProgramSettings)
        return;
    closed = true;
    RunGuarded([] { RereadSettingsAfterDialog(*ProgramSettings); });
}
