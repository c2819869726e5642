#include "image/ImageRebuilder.h"

#include "image/ImageKeeper.h"
#include "platform/ThreadPriority.h"

#include <system_error>

ImageRebuilder::~ImageRebuilder()
{
    RequestStop();
    Join();
}

bool ImageRebuilder::Start(const std::string& indexPath)
{
    if (m_thread.joinable())
        return false;
    m_finished = false;
    try {
        m_thread = std::thread(&ImageRebuilder::Run, this, indexPath);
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

Result<std::shared_ptr<const SearchImage>> ImageRebuilder::Outcome() const
{
    std::lock_guard lock(m_mutex);
    return m_outcome;
}

void ImageRebuilder::Run(std::string indexPath)
{
    LowerThreadPriority();
    ImageKeeper keeper(std::move(indexPath), [this] { return !m_stop.load(std::memory_order_relaxed); });
    auto outcome = keeper.EnsureImage();
    {
        std::lock_guard lock(m_mutex);
        m_outcome = std::move(outcome);
    }
    m_finished = true;
}
