#pragma once

#include <QString>

// Ends the launch feedback (the busy pointer, the taskbar's "starting…") that
// an X11 desktop shows for a start given `startupId`. A start that hands over
// to the running Lumidex shows no window of its own, which would otherwise
// end it; without it the feedback lasts until the desktop gives up. Nothing
// happens off X11 or without an id.
void EndStartupFeedback(const QString& startupId);
