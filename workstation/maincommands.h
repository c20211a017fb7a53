#pragma once
// What the main window's commands keep beside the window: the state of the left and right Ctrl keys.
//
// Qt reports both Ctrl keys as Qt::Key_Control. Where the platform gives native key codes (X11 key
// symbols Control_L / Control_R, Windows virtual keys VK_LCONTROL / VK_RCONTROL) the two are told
// apart; where it gives none (the offscreen platform, some input methods) a Ctrl key counts as the left
// one. The "toggled" state of a Ctrl key that the system keeps beside "pressed" has no Qt counterpart
// and is not looked at.
struct CtrlKeyState {
    bool Left = false;
    bool Right = false;
};
// The Ctrl keys as the application's key events left them.
CtrlKeyState CurrentCtrlKeys();
// Which Ctrl key a key event with these native codes is: -1 left, 1 right, 0 not a Ctrl key.
int CtrlSide(int qtKey, unsigned nativeVirtualKey);
