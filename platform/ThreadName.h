#pragma once

// Names the calling thread (up to 15 bytes), as top -H, ps -L and the
// thread's own /proc/self/task entry show it.
void NameThisThread(const char* name);
