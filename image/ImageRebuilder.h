#pragma once

#include "image/SearchImage.h"
#include "platform/BackgroundThread.h"
#include "platform/Result.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// Makes sure an index has a search image of its own, on a thread of its own
// at lowered priority: one found without one that belongs to it (missing,
// another run's, damaged) has it made from its table and written beside it
// (see ImageKeeper). Searches meanwhile go through SQL, and take the image at
// the first search after it is in place. One rebuild per object. Without a
// thread to be had there is no rebuild (its caller, the window's thread,
// cannot wait for one): searches go on through SQL.
class ImageRebuilder {
public:
    ImageRebuilder() = default;
    // Asks the rebuild to stop and waits for its thread.
    ~ImageRebuilder();
    ImageRebuilder(const ImageRebuilder&) = delete;
    ImageRebuilder& operator=(const ImageRebuilder&) = delete;

    // Starts on the index at `indexPath`. Fails when a rebuild was already
    // started, or no thread can be had.
    Status Start(const std::string& indexPath);
    void RequestStop() { m_stop = true; }
    void Join();
    bool IsFinished() const { return m_finished.load(); }

    // Once finished: the index's image, or why there is none.
    Result<std::shared_ptr<const SearchImage>> Outcome() const;

private:
    void Run(std::string indexPath);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{true};
    mutable std::mutex m_mutex;
    Result<std::shared_ptr<const SearchImage>> m_outcome{Error("not finished")};
    BackgroundThread m_thread{"lumidex-image", BackgroundThread::Priority::Lowered, [this] { RequestStop(); }};
};
