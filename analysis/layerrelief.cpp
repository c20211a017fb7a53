#include "analysis/layerrelief.h"

#include <QPointer>

#include "analysis/Ufmhistogram.h"
#include "analysis/Uimage3d.h"
#include "analysis/histogram3d.h"
#include "analysis/layerview3d.h"

namespace {

// The window owns its relief through this: freeing it frees the view (it is gone already when its panel
// went with the window).
class TLayerRelief : public TLayerView3D {
public:
    explicit TLayerRelief(CImage3D1Layer *view) : View(view) {}
    ~TLayerRelief() override { delete View.data(); }
    void RebuildLists() override
    {
        if (View) {
            View->RebuildLists();
            View->Redraw();
        }
    }

private:
    QPointer<CImage3D1Layer> View;
};

} // namespace

void InstallLayerReliefFactory()
{
    SetLayerView3DFactory([](TfmHistogram &window) -> std::unique_ptr<TLayerView3D> {
        CImage3D1Layer *view = OpenHistogram3DView(&window);
        if (!view)
            return nullptr;
        return std::make_unique<TLayerRelief>(view);
    });
}
