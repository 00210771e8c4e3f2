#pragma once

class QWindow;

namespace ondine::x11 {

// What Ondine asks of an X11 window manager for the floating panel, through
// the EWMH properties Qt has no API for. Each does nothing on another
// platform (Wayland, the offscreen platform of the tests).

// On every workspace (_NET_WM_DESKTOP 0xFFFFFFFF and _NET_WM_STATE_STICKY),
// and in neither the task bar nor the pager (the panel belongs to the main
// window). Call after the native window exists and before it is shown; call
// again once it is mapped, for window managers that read requests only then.
void keepOnEveryWorkspace(QWindow& window, bool mapped);

// Whether a compositing manager runs on the window's screen (it owns the
// _NET_WM_CM_Sn selection): without one, translucent pixels show as black.
// True away from X11, where the platform composites.
bool compositorRunning();

}  // namespace ondine::x11
