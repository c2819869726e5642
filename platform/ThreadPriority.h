#pragma once

// Lowers the calling thread (only it, not the process) to nice 10 and, where
// the kernel allows, to the idle I/O class, so an indexing run in the
// background never makes the desktop wait. Failures are ignored: a run at
// normal priority is still a correct run.
void LowerThreadPriority();

// Lowers the calling thread to the least a thread can ask for without being
// starved outright: nice 19 and, where the kernel allows, the idle I/O class.
// For work that may wait while the desktop is busy, but must still be done
// within minutes (a real-time idle policy could hold it back for as long as
// any other thread runs).
void IdleThreadPriority();
