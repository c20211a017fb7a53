#include "measurement/bandlist.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <utility>

TBand::TBand(TBandList *list) : QWidget(list->Container()), List(list)
{
    setAutoFillBackground(false);
    // The texts on the band (its statistics too) take its font colour from the start, not only after the
    // first change of colour.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, FontColour);
    setPalette(pal);
    ExpandButton = new QToolButton(this);
    ExpandButton->setText(QStringLiteral("+"));
    ExpandButton->setAutoRaise(true);
    ExpandButton->setGeometry(2, 4, 16, 16);
    connect(ExpandButton, &QToolButton::clicked, this, [this] { SetExpanded(!IsExpanded); });
    List->AddBand(this);
}

TBand::~TBand()
{
    if (List)
        List->RemoveBand(this);
}

void TBand::SetExpanded(bool expanded)
{
    if (IsExpanded == expanded)
        return;
    IsExpanded = expanded;
    ExpandButton->setText(expanded ? QStringLiteral("-") : QStringLiteral("+"));
    List->Relayout();
    emit expandedChanged(expanded);
}

void TBand::SetExpandedHeight(int height)
{
    if (height < kCaptionHeight)
        height = kCaptionHeight;
    if (ExpandedH == height)
        return;
    ExpandedH = height;
    if (IsExpanded)
        List->Relayout();
}

void TBand::SetCaption(const QString &caption)
{
    CaptionText = caption;
    update();
}

void TBand::SetColor(const QColor &colour)
{
    if (BandColour == colour)
        return;
    BandColour = colour;
    update();
}

void TBand::SetFontColor(const QColor &colour)
{
    if (FontColour == colour)
        return;
    FontColour = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
    update();
}

void TBand::SetShowExpandButton(bool show)
{
    ExpandButton->setVisible(show);
}

bool TBand::ShowExpandButton() const
{
    return !ExpandButton->isHidden();
}

void TBand::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), BandColour);
    if (!CaptionText.isEmpty()) {
        p.setPen(FontColour);
        p.setFont(font());
        const int left = ExpandButton->isHidden() ? 4 : 22;
        p.drawText(QRect(left, 0, width() - left - 4, kCaptionHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   CaptionText);
    }
}

void TBand::mousePressEvent(QMouseEvent *event)
{
    Pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TBand::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = Pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    Pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

TBandList::TBandList(QWidget *parent) : QScrollArea(parent), Inner(new QWidget)
{
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setBackgroundRole(QPalette::Window);
    Inner->setAutoFillBackground(true);
    Inner->setPalette(pal);
    setWidget(Inner);
    Inner->resize(viewport()->width(), 0);
}

TBandList::~TBandList()
{
    // Bands that outlive the list (they are children of Inner and go with it) must not call back.
    for (const QPointer<TBand> &b : BandOrder)
        if (b)
            b->List = nullptr;
}

QList<TBand *> TBandList::Bands() const
{
    QList<TBand *> out;
    for (const QPointer<TBand> &b : BandOrder)
        if (b)
            out.append(b.data());
    return out;
}

int TBandList::BandWidth() const
{
    // A hidden list has not laid out its viewport yet (it keeps its first default size): a band opened
    // into it takes the width the viewport will have when the list is shown.
    if (!isVisible()) {
        const QSize most = maximumViewportSize();
        const bool bar = verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && Inner->height() > most.height();
        return most.width() - (bar ? verticalScrollBar()->width() : 0);
    }
    return viewport()->width();
}

void TBandList::AddBand(TBand *band)
{
    BandOrder.append(band);
    band->show();
    if (!Holds) {
        Relayout();
        return;
    }
    // Under the last band, as the layout will place it; the others stay where they are.
    HeldRelayout = true;
    int y = 0;
    for (qsizetype i = BandOrder.size() - 2; i >= 0; --i)
        if (const TBand *previous = BandOrder[i]) {
            y = previous->y() + previous->BandHeight();
            break;
        }
    const int w = BandWidth();
    band->setGeometry(0, y, w, band->BandHeight());
    if (Inner->height() < y + band->BandHeight())
        Inner->resize(w, y + band->BandHeight());
}

TBandList::THeldLayout::THeldLayout(TBandList *list) : List(list)
{
    if (List)
        ++List->Holds;
}

TBandList::THeldLayout::~THeldLayout()
{
    if (!List || --List->Holds > 0)
        return;
    if (std::exchange(List->HeldRelayout, false))
        List->Relayout();
}

void TBandList::RemoveBand(TBand *band)
{
    BandOrder.removeAll(band);
    BandOrder.removeAll(nullptr);
    Relayout();
}

void TBandList::Relayout()
{
    // A band that re-arranges itself on its new width may change its height while we place it:
    // place everything again then, a few rounds at most.
    if (Holds) {
        HeldRelayout = true;
        return;
    }
    if (InRelayout) {
        RelayoutPending = true;
        return;
    }
    InRelayout = true;
    for (int round = 0; round < 4; ++round) {
        RelayoutPending = false;
        const int w = BandWidth();
        int y = 0;
        for (const QPointer<TBand> &b : BandOrder) {
            if (!b)
                continue;
            b->setGeometry(0, y, w, b->BandHeight());
            y += b->BandHeight();
        }
        Inner->resize(w, y);
        if (!RelayoutPending)
            break;
    }
    InRelayout = false;
}

void TBandList::ShowBand(TBand *band)
{
    if (band)
        ensureWidgetVisible(band, 0, 0);
}

bool TBandList::viewportEvent(QEvent *event)
{
    // The viewport narrows when the vertical scroll bar appears: the bands follow its width.
    if (event->type() == QEvent::Resize)
        Relayout();
    return QScrollArea::viewportEvent(event);
}
