#pragma once
// An edit as the screen shows it: the colour of its field and how much of what it holds stands out from it.
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <map>

struct TFieldPicture {
    QRgb Field = 0;     // the commonest colour inside the frame
    int TextPixels = 0; // pixels at least 96 grey levels apart from the field
};

inline TFieldPicture FieldPicture(QWidget *edit)
{
    const QImage image = edit->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect inside = image.rect().adjusted(2, 2, -2, -2);
    std::map<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    TFieldPicture p;
    p.Field = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })
                  ->first;
    for (const auto &[colour, n] : counts)
        if (std::abs(qGray(colour) - qGray(p.Field)) >= 96)
            p.TextPixels += n;
    return p;
}

// Types text into the edit as a user does (the edit focused, its old text replaced) and pictures it while
// it still has the focus.
inline TFieldPicture TypeAndPicture(QLineEdit *edit, const QString &text)
{
    edit->window()->activateWindow();
    QApplication::setActiveWindow(edit->window());
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    return FieldPicture(edit);
}
