/* A desktop panel at the top of the screen, as GNOME's top bar or MATE's and XFCE's default panels are (or at
 * the bottom, as KDE's is): a dock window across the screen's width that reserves its height (_NET_WM_STRUT and
 * _NET_WM_STRUT_PARTIAL), so the window manager's work area begins below it (ends above it). Usage:
 * zira_top_panel [height [bottom]]; it runs until it is killed or its X connection closes. It prints "ready"
 * once the window is mapped. */
#include <string.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    int height = argc > 1 ? atoi(argv[1]) : 32;
    if (height < 1 || height > 200)
        height = 32;
    const int bottom = argc > 2 && strcmp(argv[2], "bottom") == 0;
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "zira_top_panel: cannot open the display\n");
        return 2;
    }
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen);
    int y = bottom ? DisplayHeight(display, screen) - height : 0;
    XSetWindowAttributes attributes;
    attributes.background_pixel = 0x303030;
    attributes.event_mask = ExposureMask | StructureNotifyMask;
    Window window = XCreateWindow(display, RootWindow(display, screen), 0, y, (unsigned)width, (unsigned)height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace, (unsigned char *)&dock, 1);
    long strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    if (bottom) {
        strut[2] = 0;
        strut[9] = 0;
        strut[3] = height;
        strut[11] = width - 1;
    }
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, (unsigned char *)strut, 12);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, (unsigned char *)strut, 4);
    long desktop = 0xFFFFFFFFL; /* on every desktop */
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, (unsigned char *)&desktop, 1);
    /* Where it stands is the panel's own: without a position of its own a window manager may place it itself
     * (openbox put it across the middle of the screen). */
    XSizeHints *size = XAllocSizeHints();
    if (size) {
        size->flags = USPosition | PPosition | PMinSize | PMaxSize;
        size->x = 0;
        size->y = y;
        size->min_width = size->max_width = width;
        size->min_height = size->max_height = height;
        XSetWMNormalHints(display, window, size);
        XFree(size);
    }
    XStoreName(display, window, "Top panel");
    XClassHint hint = {"zira_top_panel", "ZiraTopPanel"};
    XSetClassHint(display, window, &hint);
    XMapWindow(display, window);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
