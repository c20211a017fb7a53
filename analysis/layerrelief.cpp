#include "analysis/layerrelief.h"

#include <QPointer>

#include "analysis/Ufmhistogram.h"
#include "analysis/Uimage3d.h"
#include "analysis/layerview3d.h"

namespace {

// What the view reads of the window; nothing once the window is gone.
class THistogramReliefHost : public TOneLayer3DHost {
public:
    explicit THistogramReliefHost(TfmHistogram &window) : Window(&window) {}
    QWidget *DrawPanel3D() override { return Window ? Window->rzpl3D : nullptr; }
    TIzmerPanel *Panel3D() override { return Window ? Window->Panel.data() : nullptr; }
    int Layer3D() const override { return Window ? Window->Layer : 0; }
    CViewDisplay Display3D() const override
    {
        CViewDisplay d;
        if (Window) {
            d.State = Window->Display;
            d.Palette = Window->Palette;
        }
        return d;
    }
    float ThresholdKey3D() const override { return Window ? Window->ThresholdKey : 0.0f; }
    const QImage *OwnImage3D() const override
    {
        return Window && Window->OwnDisplaySettings && !Window->OwnImage.isNull() ? &Window->OwnImage : nullptr;
    }

private:
    QPointer<TfmHistogram> Window;
};

class TLayerRelief : public TLayerView3D {
public:
    explicit TLayerRelief(CImage3D1Layer *view) : View(view) {}
    ~TLayerRelief() override { delete View.data(); }
    void RebuildLists() override
    {
        if (View) {
            View->RebuildLists();
            View->update();
        }
    }

private:
    QPointer<CImage3D1Layer> View;
};

} // namespace

void InstallLayerReliefFactory()
{
    SetLayerView3DFactory([](TfmHistogram &window) -> std::unique_ptr<TLayerView3D> {
        CImage3D1Layer *view = OpenOneLayerView(std::make_unique<THistogramReliefHost>(window));
        if (!view)
            return nullptr;
        return std::make_unique<TLayerRelief>(view);
    });
}
