#pragma once

// Lowers the calling thread (only it, not the process) to nice 10 and, where
// the kernel allows, to the idle I/O class, so an indexing run in the
// background never makes the desktop wait. Failures are ignored: a run at
// normal priority is still a correct run.
void LowerThreadPriority();
