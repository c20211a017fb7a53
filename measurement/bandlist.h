#pragma once
// The main window's band list: a vertical scroll area of collapsible bands. Each band has a caption
// line (the band's own caption text and, optionally, its own expand button) and places its children
// at absolute positions; collapsed it shows only the caption line, expanded it takes ExpandedHeight.
#include <QColor>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QToolButton;
class TBandList;

class TBand : public QWidget {
    Q_OBJECT
public:
    // Height of a collapsed band: the caption line.
    static constexpr int kCaptionHeight = 24;

    explicit TBand(TBandList *list);
    ~TBand() override;

    TBandList *BandList() const { return List; }

    bool Expanded() const { return IsExpanded; }
    void SetExpanded(bool expanded);
    int ExpandedHeight() const { return ExpandedH; }
    void SetExpandedHeight(int height);
    // The band's height in the list: ExpandedHeight when expanded, else the caption line.
    int BandHeight() const { return IsExpanded ? ExpandedH : kCaptionHeight; }

    QString Caption() const { return CaptionText; }
    void SetCaption(const QString &caption);
    QColor Color() const { return BandColour; }
    void SetColor(const QColor &colour);
    // Colour of the caption text (the band's font colour).
    QColor FontColor() const { return FontColour; }
    void SetFontColor(const QColor &colour);
    void SetShowExpandButton(bool show);
    bool ShowExpandButton() const;

signals:
    // A left click on the band or on a child that does not take the mouse itself.
    void clicked();
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    friend class TBandList;
    TBandList *List;
    QToolButton *ExpandButton = nullptr;
    bool IsExpanded = false;
    bool Pressed = false;
    int ExpandedH = 100;
    QString CaptionText;
    QColor BandColour = Qt::black;
    QColor FontColour = Qt::gray;
};

class TBandList : public QScrollArea {
    Q_OBJECT
public:
    explicit TBandList(QWidget *parent = nullptr);
    ~TBandList() override;

    // Bands in list order (top to bottom).
    QList<TBand *> Bands() const;
    int BandCount() const { return BandOrder.size(); }
    // The widget the bands are children of.
    QWidget *Container() const { return Inner; }
    // Width every band takes: the visible width of the list.
    int BandWidth() const;
    // Places every band under the previous one and sizes the scrolled area; while the layout is held
    // (THeldLayout), only once the last hold ends.
    void Relayout();
    // Holds the layout while many bands are added: a new band is placed under the last one and nothing
    // else moves, every other change waits; the list is laid out once when the last hold ends.
    class THeldLayout {
    public:
        explicit THeldLayout(TBandList *list);
        ~THeldLayout();
        THeldLayout(const THeldLayout &) = delete;
        THeldLayout &operator=(const THeldLayout &) = delete;

    private:
        QPointer<TBandList> List;
    };
    bool LayoutHeld() const { return Holds > 0; }
    // Scrolls so that the band is visible.
    void ShowBand(TBand *band);

protected:
    bool viewportEvent(QEvent *event) override;

private:
    friend class TBand;
    void AddBand(TBand *band);
    void RemoveBand(TBand *band);

    QWidget *Inner;
    QList<QPointer<TBand>> BandOrder;
    bool InRelayout = false;
    bool RelayoutPending = false;
    int Holds = 0;
    bool HeldRelayout = false; // a layout was asked for while held
};
