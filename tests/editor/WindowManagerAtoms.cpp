// The framework uses the window-manager atoms only when they already exist on the display,
// and outside a standalone app it leaves Xlib's default error handler in place, which ends
// the process on the first bad request. On a bare virtual display no window manager has
// made those atoms, so a pop-up menu or a dialog would stop the test binary. Before the
// framework opens the display, this makes them on a connection of its own (kept open, so
// the server keeps them), as a window manager would.
#include <dlfcn.h>

namespace
{
// The connection stays open for the life of the process (held here, so leak checkers see it).
void* volatile heldDisplay = nullptr; // volatile: a store that nothing reads must not be optimised away

struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        using Sync = int (*) (void*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
        auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        if (openDisplay == nullptr || internAtom == nullptr || sync == nullptr)
            return;
        void* display = openDisplay(nullptr);
        if (display == nullptr)
            return;

        static const char* const names[] = {
            "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING",
            "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
            "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
            "_NET_WM_ACTION_MOVE", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS",
            "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
        };
        for (const char* name : names)
            internAtom(display, name, 0);
        sync(display, 0);
        heldDisplay = display;
    }
};

const WindowManagerAtoms windowManagerAtoms;
} // namespace
