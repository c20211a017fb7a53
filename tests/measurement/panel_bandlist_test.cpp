// The band list: bands stacked in order, collapsed to their caption line or at their expanded height,
// as wide as the list, and clicks on a band reported.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <optional>
#include <utility>

#include "measurement/bandlist.h"

TEST(BandList, BandsStackInOrderAndFollowTheirState)
{
    TBandList list;
    list.resize(800, 300);
    list.show();
    QApplication::processEvents();
    auto *a = new TBand(&list);
    auto *b = new TBand(&list);
    auto *c = new TBand(&list);
    EXPECT_EQ(list.Bands(), (QList<TBand *>{a, b, c}));
    for (TBand *band : list.Bands()) {
        EXPECT_FALSE(band->Expanded());
        EXPECT_EQ(band->height(), TBand::kCaptionHeight);
        EXPECT_EQ(band->width(), list.BandWidth());
    }
    EXPECT_EQ(c->y(), 2 * TBand::kCaptionHeight);

    b->SetExpandedHeight(150);
    EXPECT_EQ(c->y(), 48); // collapsed: the height waits for expanding
    b->SetExpanded(true);
    EXPECT_EQ(b->height(), 150);
    EXPECT_EQ(c->y(), 24 + 150);
    EXPECT_EQ(list.Container()->height(), 24 + 150 + 24);

    // Taller than the list: the vertical scroll bar appears and the bands narrow with the viewport.
    a->SetExpandedHeight(400);
    a->SetExpanded(true);
    QApplication::processEvents();
    EXPECT_TRUE(list.verticalScrollBar()->isVisible());
    EXPECT_EQ(a->width(), list.viewport()->width());

    QPointer<TBand> gone = b;
    delete b;
    EXPECT_EQ(list.Bands(), (QList<TBand *>{a, c}));
    EXPECT_EQ(c->y(), 400);
    EXPECT_TRUE(gone.isNull());
}

TEST(BandList, AClickOnTheBandIsReported)
{
    TBandList list;
    list.resize(600, 200);
    list.show();
    auto *band = new TBand(&list);
    int clicks = 0;
    QObject::connect(band, &TBand::clicked, [&] { ++clicks; });
    const QPointF at(100, 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, band->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, band->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(band, &press);
    QApplication::sendEvent(band, &release);
    EXPECT_EQ(clicks, 1);
    // A release outside the band is no click.
    const QPointF outside(100, 500);
    QMouseEvent release2(QEvent::MouseButtonRelease, outside, band->mapToGlobal(outside), Qt::LeftButton,
                         Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(band, &press);
    QApplication::sendEvent(band, &release2);
    EXPECT_EQ(clicks, 1);
}

TEST(BandList, BandsOutlivingTheListDoNotCallBack)
{
    auto list = std::make_unique<TBandList>();
    auto *band = new TBand(list.get());
    QPointer<TBand> guard = band;
    list.reset(); // the bands go with the list's container
    EXPECT_TRUE(guard.isNull());
}

TEST(BandList, AHeldLayoutPlacesNewBandsUnderTheLastAndLaysOutOnceAtTheEnd)
{
    // The same bands added and changed with the layout held and without: the same places at the end.
    auto build = [](TBandList &list, bool hold) {
        list.resize(800, 300);
        list.show();
        QApplication::processEvents();
        auto *first = new TBand(&list);
        first->SetExpandedHeight(120);
        first->SetExpanded(true);
        std::optional<TBandList::THeldLayout> held;
        if (hold)
            held.emplace(&list);
        QList<TBand *> added;
        for (int i = 0; i < 4; ++i) {
            auto *band = new TBand(&list);
            added << band;
            if (hold) {
                // Each new band goes under the last one, where the layout will put it; nothing else moves.
                EXPECT_EQ(band->y(), i == 0 ? 120 : added[i - 1]->y() + added[i - 1]->BandHeight());
                EXPECT_TRUE(list.LayoutHeld());
            }
            band->SetExpandedHeight(100 + 10 * i);
            band->SetExpanded(i != 2);
        }
        first->SetExpandedHeight(90); // a band above the new ones changes: it waits for the layout
        if (hold) {
            EXPECT_EQ(added[0]->y(), 120);
        }
        held.reset();
        EXPECT_FALSE(list.LayoutHeld());
        QList<QRect> places;
        for (TBand *band : list.Bands())
            places << band->geometry();
        return std::make_pair(places, list.Container()->height());
    };
    TBandList plain, held;
    const auto expected = build(plain, false);
    EXPECT_EQ(expected.first.size(), 5);
    EXPECT_EQ(expected.first[1].y(), 90);
    EXPECT_EQ(expected.second, 90 + 100 + 110 + 24 + 130);
    EXPECT_EQ(build(held, true), expected);
}
