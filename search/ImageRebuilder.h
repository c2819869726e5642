#pragma once

#include "search/SearchImage.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Makes the search image of an index from its table, on a thread of its own,
// for an index found without one that belongs to it (missing, another run's,
// damaged). The new image is written beside the index (see WriteImageFile)
// and mapped; meanwhile searches go through SQL. One rebuild per object.
class ImageRebuilder {
public:
    // Called once on the rebuild's thread when it ends, with the new image or
    // null and the reason.
    using DoneCallback = std::function<void(std::shared_ptr<const SearchImage> image, const std::string& error)>;

    ImageRebuilder() = default;
    // Asks the rebuild to stop and waits for its thread.
    ~ImageRebuilder();
    ImageRebuilder(const ImageRebuilder&) = delete;
    ImageRebuilder& operator=(const ImageRebuilder&) = delete;

    // Starts rebuilding the image of the index at `indexPath`, reading it
    // through a read-only connection of its own. False when a rebuild was
    // already started or no thread can be made.
    bool Start(const std::string& indexPath, DoneCallback done = {});
    void RequestStop() { m_stop = true; }
    void Join();
    bool IsFinished() const { return m_finished.load(); }

    // The rebuilt image once finished (null when it failed), and why not.
    std::shared_ptr<const SearchImage> Image() const;
    std::string Error() const;

    // The whole rebuild on the calling thread.
    static std::shared_ptr<const SearchImage> Rebuild(const std::string& indexPath, std::string& error,
                                                      const std::atomic<bool>* stop = nullptr);

private:
    void Run(std::string indexPath, DoneCallback done);

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{true};
    mutable std::mutex m_mutex;
    std::shared_ptr<const SearchImage> m_image;
    std::string m_error;
    std::thread m_thread;
};
