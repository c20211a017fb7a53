#pragma once
// The histogram windows' one-layer relief made by the OpenGL view: installs the factory of layerview3d.h.
void InstallLayerReliefFactory();
