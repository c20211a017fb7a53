/*
 * Holds one program-wide view factory, empty until installed, which callers swap or read by
 * reference.
 */
#include "analysis/layerview3d.h"

#include <utility>

namespace {
TLayerView3DFactory &Installed()
{
    // Constructed on first use, so static initialisers elsewhere may install a factory.
    static TLayerView3DFactory factory;
    return factory;
}
} // namespace

TLayerView3DFactory SetLayerView3DFactory(TLayerView3DFactory factory)
{
    return std::exchange(Installed(), std::move(factory));
}

const TLayerView3DFactory &LayerView3DFactory() { return Installed(); }
