#pragma once
// The one-layer 3D relief of a histogram window, as the window sees it. The 3D views install the factory
// that makes it; while none is installed the window's 3D tool is disabled.
#include <functional>
#include <memory>

class TfmHistogram;

class TLayerView3D {
public:
    virtual ~TLayerView3D() = default;
    // Builds the relief again from the window's display values; the window calls it from each rendering
    // while its 3D mode is on.
    virtual void RebuildLists() = 0;
};

// Makes the view of a window's layer inside the window's rzpl3D (a black 288 x 288 panel over the layer
// picture, shown by the window once the view is made). The view reads the window's Panel, Layer, display
// values (Display, Palette), ThresholdKey and OwnImage, and takes its own mouse and paint events inside
// rzpl3D. The window frees the view (first of all its parts) when the 3D mode ends or the window goes.
// A factory may return null: no view, the 3D mode stays off.
using TLayerView3DFactory = std::function<std::unique_ptr<TLayerView3D>(TfmHistogram &window)>;

// Installs the factory (an empty one removes it); returns the one installed before.
TLayerView3DFactory SetLayerView3DFactory(TLayerView3DFactory factory);
// The factory installed, or an empty one.
const TLayerView3DFactory &LayerView3DFactory();
