#pragma once
// Tfm3DList: the 3D view window of one panel. This is the window's frame: the display copies its
// creator sets, the description label, and the closing that tells the panel. The view itself
// (CImage3D7Layer) comes later.
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <cstdint>

#include "measurement/layerrender.h"

class TIzmerPanel;

class Tfm3DList : public QWidget {
    Q_OBJECT
public:
    explicit Tfm3DList(TIzmerPanel *panel, QWidget *parent = nullptr);
    ~Tfm3DList() override;

    // The panel is going away: the window no longer tells it anything.
    void DetachPanel();
    // A key the main window forwards to the view (virtual key code).
    virtual void Key3D(int virtualKey);
    // Re-colours the view from the display copies and rebuilds its display lists.
    void RebuildLists();

    QPointer<TIzmerPanel> Panel;
    // Copies of the panel's display values (ContrastLeft .. SuspiciousChanges, ColorCount) and palette.
    LayerDisplayState Display;
    const uint32_t *Palette = nullptr;
    QLabel *lDescription = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
};
