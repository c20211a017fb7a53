/*
 * Lets the one-layer 3D view read a histogram window through the host interface. The adapter
 * copies nothing: each call asks the window anew, so a rebuild sees its current state, and a
 * destroyed window gives null, zero or default values.
 */
#include "analysis/histogram3d.h"

#include <QPointer>

#include "analysis/Ufmhistogram.h"
#include "analysis/Uimage3d.h"

namespace {
class THistogram3DHost : public TOneLayer3DHost {
public:
    explicit THistogram3DHost(TfmHistogram *window) : Window(window) {}
    QWidget *DrawPanel3D() override { return Window ? Window->rzpl3D : nullptr; }
    TIzmerPanel *Panel3D() override { return Window ? Window->Panel.data() : nullptr; }
    int Layer3D() const override { return Window ? Window->Layer : 0; }
    CViewDisplay Display3D() const override
    {
        return Window ? CViewDisplay{Window->Display, Window->Palette} : CViewDisplay{};
    }
    float ThresholdKey3D() const override { return Window ? Window->ThresholdKey : 0.0f; }
    const QImage *OwnImage3D() const override
    {
        // The pointer leads into the window's own member, so it must not be kept beyond the call
        // that uses it.
        return Window && Window->OwnDisplaySettings && !Window->OwnImage.isNull() ? &Window->OwnImage : nullptr;
    }

private:
    QPointer<TfmHistogram> Window;
};
} // namespace

CImage3D1Layer *OpenHistogram3DView(TfmHistogram *window)
{
    if (!window || !window->rzpl3D)
        return nullptr;
    window->rzpl3D->show();
    window->rzpl3D->raise();
    return OpenOneLayerView(std::make_unique<THistogram3DHost>(window));
}
