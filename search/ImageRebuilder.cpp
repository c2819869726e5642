/*
 * Makes an index's search image again from its table, on a thread of its own. Start launches Run,
 * which has Rebuild write and reopen the image, stores the outcome under m_mutex and then calls
 * back. A thread that has finished still counts as started until Join, so Join must come before
 * the next Start.
 */
#include "search/ImageRebuilder.h"

#include "search/ImageBinding.h"
#include "search/ImageFile.h"

#include <sqlite3.h>
#include <system_error>

ImageRebuilder::~ImageRebuilder()
{
    RequestStop();
    Join();
}

bool ImageRebuilder::Start(const std::string& indexPath, DoneCallback done)
{
    if (m_thread.joinable())
        return false;
    // Cleared before the thread exists: Run may finish before Start returns, and clearing it later
    // would wipe out its true.
    m_finished = false;
    try {
        m_thread = std::thread(&ImageRebuilder::Run, this, indexPath, std::move(done));
    } catch (const std::system_error&) {
        m_finished = true;
        return false;
    }
    return true;
}

void ImageRebuilder::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::shared_ptr<const SearchImage> ImageRebuilder::Image() const
{
    std::lock_guard lock(m_mutex);
    return m_image;
}

std::string ImageRebuilder::Error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void ImageRebuilder::Run(std::string indexPath, DoneCallback done)
{
    std::string error;
    std::shared_ptr<const SearchImage> image = Rebuild(indexPath, error, &m_stop);
    {
        // Stored before the callback, so Image and Error already give this outcome; the lock is
        // released by then, so the callback may call both.
        std::lock_guard lock(m_mutex);
        m_image = image;
        m_error = error;
    }
    // This runs on the rebuild's own thread, so the callback must not call Join, which would wait
    // for itself.
    if (done && !m_stop)
        done(image, error);
    m_finished = true;
}

std::shared_ptr<const SearchImage> ImageRebuilder::Rebuild(const std::string& indexPath, std::string& error,
                                                           const std::atomic<bool>* stop)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(indexPath.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite can hand out a connection even when opening fails, so it is owned before rc is
    // checked.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    if (rc != SQLITE_OK) {
        error = std::string("cannot open the index: ") + sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_busy_timeout(raw, 2000);

    SearchImageBuilder builder;
    const auto keepGoing = [stop] { return !stop || !stop->load(std::memory_order_relaxed); };
    if (!BuildImageFromTable(raw, indexPath, builder, error, keepGoing))
        return nullptr;
    const std::string target = ImagePathOf(indexPath);
    SweepUnfinishedFiles(target);
    if (!WriteImageFile(builder, target, error))
        return nullptr;
    std::shared_ptr<const SearchImage> image = SearchImage::Open(target, error);
    // Another rebuild or run may have put its own image there meanwhile:
    // only an image of this index is handed on.
    if (image && !SameBinding(image->Binding(), builder.Binding())) {
        error = "the search image was replaced while it was made";
        return nullptr;
    }
    return image;
}
