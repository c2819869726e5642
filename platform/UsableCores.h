#pragma once

// How many threads this process can run at once: the CPUs its affinity mask
// lets it run on (which a container's cpuset or `taskset` may hold to fewer
// than the machine has), or the machine's count when the mask cannot be
// read; at least 1. The one answer to "how many threads may this work use",
// for every spread over threads in the program.
//
// Asks the kernel at each call, so a mask changed while the process runs is
// followed; a system call, and no allocation on a machine of up to 1024
// CPUs. Safe from any thread.
unsigned UsableCores();
