#pragma once

#include "ui/index/IndexRunner.h"
#include "ui/index/IndexSchedule.h"

// The application object: names the program to Qt, runs the search window
// for as long as the user keeps it (closing only hides it in the tray) and
// returns when the user exits. The window indexes what `drives` lists, on
// `schedule`.
int RunApplication(int argc, char** argv, IndexRunner::DriveListFactory drives, IndexSchedule schedule);
