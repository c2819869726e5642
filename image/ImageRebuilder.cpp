/*
 * Runs ImageKeeper::EnsureImage on a background thread and keeps its result under a mutex for
 * Outcome, with m_stop polled by the keeper as it works.
 */
#include "image/ImageRebuilder.h"

#include "image/ImageKeeper.h"

ImageRebuilder::~ImageRebuilder() = default;

Status ImageRebuilder::Start(const std::string& indexPath)
{
    if (m_thread.Running())
        return Error("cannot rebuild the search image: a rebuild was already started");
    // Cleared before the thread starts: afterwards, it could overwrite the true set by a quick
    // Run.
    m_finished = false;
    Status started = m_thread.Start([this, indexPath] { Run(indexPath); });
    if (!started)
        m_finished = true;
    return started;
}

void ImageRebuilder::Join() { m_thread.Join(); }

Result<std::shared_ptr<const SearchImage>> ImageRebuilder::Outcome() const
{
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

void ImageRebuilder::Run(std::string indexPath)
{
    ImageKeeper keeper(std::move(indexPath), [this] { return !m_stop.load(std::memory_order_relaxed); });
    auto outcome = keeper.EnsureImage();
    {
        std::lock_guard lock(m_mutex);
        m_outcome = std::move(outcome);
    }
    m_finished = true;
}
