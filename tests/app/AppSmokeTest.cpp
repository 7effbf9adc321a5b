// Starts the standalone app on the current X display, waits until its window is shown,
// asks it to close the way a window manager does (WM_DELETE_WINDOW) and expects a clean
// exit with status 0.
//
//   vesk_app_smoke PATH_TO_STANDALONE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
int fail(const std::string& message, pid_t child = 0)
{
    std::cerr << "FAIL: " << message << "\n";
    if (child > 0)
        kill(child, SIGKILL);
    return 1;
}

// Depth-first search for a viewable window whose title contains the text.
Window findWindow(Display* d, Window w, const char* title)
{
    // WM_NAME may be a UTF8_STRING, which XFetchName does not hand out: read the bytes.
    XTextProperty name {};
    if (XGetWMName(d, w, &name) && name.value != nullptr)
    {
        const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
        const bool match = text.find(title) != std::string::npos;
        XFree(name.value);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }

    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findWindow(d, children[i], title);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

// The framework only uses the window-manager atoms that already exist on the display (a
// window manager would have made them). A bare virtual display has none, so without this
// the window would advertise no WM_DELETE_WINDOW and ignore the close request.
void internWindowManagerAtoms(Display* d)
{
    static const char* const names[] = {
        "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
        "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS",
        "_NET_WORKAREA", "_MOTIF_WM_HINTS",
    };
    for (const char* name : names)
        XInternAtom(d, name, False);
    XSync(d, False);
}

// True when the window lists the atom in its WM_PROTOCOLS.
bool supportsProtocol(Display* d, Window w, Atom protocol)
{
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(d, w, &protocols, &count) != 0)
    {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == protocol;
        XFree(protocols);
    }
    return found;
}

bool waitForExit(pid_t child, int seconds, int& status)
{
    for (int i = 0; i < seconds * 10; ++i)
    {
        if (waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return fail("usage: vesk_app_smoke PATH_TO_STANDALONE");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail("no X display");
    internWindowManagerAtoms(display);
    const Atom wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    const pid_t child = fork();
    if (child == 0)
    {
        execl(argv[1], argv[1], (char*) nullptr);
        _exit(127);
    }

    Window window = 0;
    int status = 0;
    for (int i = 0; i < 300 && window == 0; ++i)
    {
        if (waitpid(child, &status, WNOHANG) == child)
            return fail("the app exited before showing its window");
        window = findWindow(display, DefaultRootWindow(display), "VESk");
        if (window == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (window == 0)
        return fail("no window titled VESk appeared within 30 s", child);

    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    std::cout << "window shown: " << attributes.width << " x " << attributes.height << "\n";

    std::this_thread::sleep_for(std::chrono::seconds(2)); // let it paint and settle

    if (! supportsProtocol(display, window, wmDeleteWindow))
        return fail("the window does not accept WM_DELETE_WINDOW", child);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) wmDeleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);

    if (! waitForExit(child, 20, status))
        return fail("the app did not quit within 20 s of the close request", child);
    XCloseDisplay(display);

    if (! WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the app did not exit cleanly (status " + std::to_string(status) + ")");

    std::cout << "the app quit cleanly\n";
    return 0;
}
