#pragma once

#include <chrono>

// What keeps a reader from answering through SQL in the moment between a
// live writer's commit of a batch and its overlay of the batch's rows: the
// writer holds the index file (an flock, which SQLite's own POSIX locks
// never meet) from before it commits until the overlay is in place, and a
// reader that finds the overlay behind the index waits for the hold to end.
class OverlayLock {
public:
    // Holds the index file open at `fd` for as long as the object lives.
    explicit OverlayLock(int fd);
    ~OverlayLock();
    OverlayLock(const OverlayLock&) = delete;
    OverlayLock& operator=(const OverlayLock&) = delete;

    enum class Writer {
        None,    // no writer held the file
        Done,    // a writer held it and let go
        Writing, // a writer still holds it at the deadline
    };
    // Waits until no writer holds the index file open at `fd`, or `deadline`.
    static Writer WaitForWriter(int fd, std::chrono::steady_clock::time_point deadline);

private:
    int m_fd;
    bool m_held;
};
