#pragma once
// The workstation's own pictures, drawn at run time: the product picture of the start window (English
// and Russian lettering, indicator lamp lit), the cut-out of its lamp region with the lamp dark, and
// the logo of the About box.
#include <QImage>
#include <QRect>

constexpr int SplashWidth = 718;
constexpr int SplashHeight = 575;
// Where the lamp cut-out lies on the product picture (the start window's imOff).
constexpr QRect LampCutOutRect(302, 170, 260, 360);
// The indicator lamp itself, inside the cut-out.
constexpr QRect LampRect(414, 452, 32, 32);

// 718 x 575; russian chooses the lettering; lampLit draws the indicator lamp lit or dark.
QImage RenderProductPicture(bool russian, bool lampLit);
// 260 x 360: the lamp region of the product picture with the lamp dark; laid over the picture at
// LampCutOutRect it covers the lit lamp exactly (the lettering stays outside the region).
QImage RenderLampCutOut();
// 256 x 256 logo of the About box.
QImage RenderAboutLogo();
