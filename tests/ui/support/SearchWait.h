#pragma once

#include "ui/MainDlg.h"

#include <QSignalSpy>

#include <functional>

// Searches run on the window's worker: a test starts one and waits until the
// window has shown its answer (its list, or why there is none).
inline bool SearchedBy(CMainDlg& window, const std::function<void()>& start, int timeoutMs = 30000)
{
    QSignalSpy finished(&window, &CMainDlg::searchFinished);
    start();
    return finished.count() > 0 || finished.wait(timeoutMs);
}

inline bool Searched(CMainDlg& window) { return SearchedBy(window, [&] { window.RunSearch(); }); }
