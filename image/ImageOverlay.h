#pragma once

#include "image/SearchImage.h"
#include "index/IndexFiles.h"
#include "platform/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class SearchImageBuilder;
struct sqlite3;

// The rows changed in an index since its search image was made, kept beside
// the image so that searches stay on the image while the index is changed in
// place. The writer of the changes writes it after each commit; every reader
// merges it into each search of the image.
//
// On disk it is a small search image of its own (same format, same checks)
// whose binding is the index's after the commit, with two more sections: the
// binding of the image it completes and the ids whose rows in that image no
// longer hold (changed or removed). Its rows are the current rows of those
// ids that are still in the table, each with its parent row (a row of its
// own, or a row that only gives the parent's path and is never found). The
// image and the overlay together are the index at the overlay's change
// counter; at any other counter neither is used.
class ImageOverlay {
public:
    // Lays out in `builder` the overlay of the index open on `db` (whose file
    // is `indexPath`) over the image bound as `base`: the rows of `ids` as the
    // table holds them now, read in one transaction with the index's binding.
    // The image keeper writes it.
    static Status Gather(sqlite3* db, const std::string& indexPath, const image_format::Binding& base,
                         const std::set<std::int64_t>& ids, SearchImageBuilder& builder);

    // The overlay file at `path` when it completes `base`, its rows mapped
    // through the process's ImageCache.
    static Result<std::shared_ptr<const ImageOverlay>> Open(const std::string& path, const SearchImage& base);

    // The index's binding that image and overlay make together.
    const image_format::Binding& Binding() const { return m_rows->Binding(); }
    std::uint32_t RowCount() const { return m_rows->RowCount(); }
    // Whether its bytes are those written (see SearchImage::Verify).
    Status Verify() const;
    // Verify(), read once for every reader that shares the overlay file's
    // mapping (see SearchImage::VerifyOnce).
    Status VerifyOnce() const;

    // The overlay's own rows, a small image: the current rows of the ids it
    // masks that the table still holds, each with its parent row.
    const SearchImage& Rows() const { return *m_rows; }
    // By row of the base: the rows that cannot answer as they are (their own
    // row changed, or their folder's path did or the folder is gone).
    const std::vector<bool>& Stale() const { return m_stale; }
    // The rows of the base kept as they are whose folder changed.
    const std::vector<std::uint32_t>& Moved() const { return m_moved; }
    // The overlay's row of `id`, if it has one.
    std::optional<std::uint32_t> RowOf(std::int64_t id) const
    {
        const auto found = m_rowOf.find(id);
        return found == m_rowOf.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
    }

private:
    ImageOverlay() = default;

    std::shared_ptr<const SearchImage> m_rows;
    image_format::Binding m_base{};
    std::vector<bool> m_masked;                          // by row of the base image
    std::vector<bool> m_stale;                           // masked, or its folder is
    std::vector<std::uint32_t> m_moved;                  // rows kept whose folder changed
    std::unordered_map<std::int64_t, std::uint32_t> m_rowOf; // overlay row by id
};
