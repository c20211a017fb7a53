#pragma once
// The two measures both stations' main windows are laid out by: the top bar across the screen and the
// command column down its left edge. The band list fills what they leave. No widgets here, so that the
// command columns' layout rules can use them too.

constexpr int TopBarHeight = 25;
constexpr int CommandColumnWidth = 128;
