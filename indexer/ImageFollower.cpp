#include "indexer/ImageFollower.h"

#include "search/ImageBinding.h"
#include "search/ImageFile.h"
#include "search/ImageOverlay.h"
#include "search/SearchImage.h"

#include <sqlite3.h>
#include <unistd.h>

namespace {

// An overlay is merged into every search: past this many rows, or a
// sixteenth of the image, a fresh image costs less than merging it.
constexpr std::size_t kLeastFoldRows = 4096;

} // namespace

bool ImageFollower::Start(sqlite3* db, std::string& error)
{
    SweepUnfinishedFiles(ImagePathOf(m_indexPath));
    SweepUnfinishedFiles(OverlayPathOf(m_indexPath));
    std::string reason;
    const auto image = SearchImage::Open(ImagePathOf(m_indexPath), reason);
    image_format::Binding binding;
    if (image && ReadBinding(db, m_indexPath, binding) && binding.stamp != 0 && SameBinding(binding, image->Binding())) {
        m_base = image->Binding();
        m_baseRows = image->RowCount();
        m_haveBase = true;
        m_ids.clear();
        unlink(OverlayPathOf(m_indexPath).c_str());
        return true;
    }
    // An index from before stamps: given one, so that the image and its
    // overlays are bound to this file alone.
    if (ReadBinding(db, m_indexPath, binding) && binding.stamp == 0) {
        const std::string sql = "PRAGMA user_version = " + std::to_string(NewStamp() & 0x7FFFFFFFu);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    return Fold(db, error);
}

void ImageFollower::OnIndexChanged(const IndexChanges& changes)
{
    m_ids.insert(changes.added.begin(), changes.added.end());
    m_ids.insert(changes.changed.begin(), changes.changed.end());
    m_ids.insert(changes.removed.begin(), changes.removed.end());
    if (m_next)
        m_next->OnIndexChanged(changes);
}

bool ImageFollower::AfterBatch(sqlite3* db, std::string& error)
{
    if (!m_haveBase) {
        m_ids.clear(); // no image to follow: searches go through SQL
        return true;
    }
    // A batch can change the file with no row to show for it (one added
    // and gone again before it ended): the overlay is bound anew all the
    // same, or every reader would find it behind the index.
    std::uint32_t counter = 0;
    if (m_ids.empty() && !m_overlayWritten && ReadChangeCounter(m_indexPath, counter) &&
        counter == m_base.changeCounter)
        return true;
    if (!ImageOverlay::Write(db, m_indexPath, m_base, m_ids, error))
        return false;
    m_overlayWritten = true;
    return true;
}

bool ImageFollower::FoldDue() const
{
    return m_haveBase && m_ids.size() > std::max<std::size_t>(kLeastFoldRows, m_baseRows / 16);
}

bool ImageFollower::Fold(sqlite3* db, std::string& error)
{
    SearchImageBuilder builder;
    if (!BuildImageFromTable(db, m_indexPath, builder, error, m_keepGoing) ||
        !WriteImageFile(builder, ImagePathOf(m_indexPath), error))
        return false;
    // Once the new image is in place the overlay completes an image no
    // longer there: readers pass over it, and it goes.
    unlink(OverlayPathOf(m_indexPath).c_str());
    if (m_haveBase)
        ++m_folds;
    m_base = builder.Binding();
    m_baseRows = builder.RowCount();
    m_haveBase = m_base.stamp != 0;
    m_ids.clear();
    m_overlayWritten = false;
    return true;
}
