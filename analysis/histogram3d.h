#pragma once
// The one-layer 3D view of a histogram window's layer (the window's 3D mode): the window's drawing panel
// rzpl3D carries it; it reads the window's panel, layer, display values, palette, threshold key and own
// picture. The window's 3D switch opens it (showing rzpl3D) and deletes it when the mode ends; its
// rendering calls RebuildLists while the view exists.
class CImage3D1Layer;
class TfmHistogram;

CImage3D1Layer *OpenHistogram3DView(TfmHistogram *window);
