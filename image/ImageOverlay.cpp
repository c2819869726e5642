/*
 * Gather turns a set of changed row ids into the contents of an overlay, and Open turns an overlay
 * file back into lookups over the base image it completes. The two agree on two extra sections,
 * both raw bytes: the masked ids and the base's binding. Gather reads rows and binding inside one
 * transaction, so both describe the same state of the index. Open compares bindings first and only
 * then works out which base rows still hold. It does not check the bytes of the rows: Verify and
 * VerifyOnce do that.
 */
#include "image/ImageOverlay.h"

#include "image/ImageBinding.h"
#include "image/ImageCache.h"
#include "image/SearchImageBuilder.h"
#include "index/IndexRow.h"
#include "index/RowReader.h"
#include "index/Sqlite.h"

#include <cstring>
#include <optional>

using namespace image_format;

namespace {

// The parent starts as kNoRow because its row may not have a number yet; Gather sets it once the
// changed rows are in. A null name goes in as a null pointer, which keeps it apart from an empty
// one.
std::uint32_t AddRow(SearchImageBuilder& builder, const IndexRow& row)
{
    const std::string_view name(row.name);
    return builder.Add(row.id, SearchImageBuilder::kNoRow, row.nullName ? nullptr : &name, row.type, row.size,
                       row.mdate);
}

} // namespace

Status ImageOverlay::Gather(sqlite3* db, const std::string& indexPath, const image_format::Binding& base,
                            const std::set<std::int64_t>& ids, SearchImageBuilder& builder)
{
    {
        const ReadTransaction transaction(db);
        if (!transaction.IsOpen())
            return SqliteError(db).In("cannot read the index");
        RowReader table(db);
        // The row `id` as the table holds it; false when there is none, or
        // when it cannot be read (`failure` says why).
        std::optional<Error> failure;
        const auto read = [&](std::int64_t id, IndexRow& row) {
            const Result<bool> found = table.Get(id, row);
            if (!found && !failure)
                failure = found.Failure();
            return found && *found;
        };
        // The rows first, in table order, then the parents that are not among them.
        std::vector<IndexRow> rows;
        IndexRow row;
        for (const std::int64_t id : ids)
            if (read(id, row))
                rows.push_back(row);
        std::unordered_map<std::int64_t, std::uint32_t> rowOf;
        for (const IndexRow& each : rows)
            rowOf.emplace(each.id, AddRow(builder, each));
        // `at` is both the index into `rows` and the builder's row number, so the builder must
        // arrive without rows. Parents fetched here are numbered after the changed rows and noted
        // in `rowOf` alone: the loop does not visit them, and siblings share one parent row.
        for (std::uint32_t at = 0; at < rows.size(); ++at) {
            auto parent = rowOf.find(rows[at].parent);
            if (parent == rowOf.end() && read(rows[at].parent, row))
                parent = rowOf.emplace(row.id, AddRow(builder, row)).first;
            if (parent != rowOf.end())
                builder.SetParent(at, parent->second);
        }
        // A row that could not be read was passed over above like a removed one. Going on would
        // mask it in the base with no current row in its place, so one failed read fails the whole
        // overlay.
        if (failure)
            return failure->In("cannot read the index");
        // Only rows of the overlay's own are found: a parent's row that is
        // not one has no parent of its own here.
        const auto binding = ReadBinding(db, indexPath);
        if (!binding)
            return binding.Failure().In("cannot read the index's binding");
        builder.SetBinding(*binding);
    }
    // Ids whose rows are gone are written too: with ids {5, 9} and 9 deleted, the rows hold 5 but
    // this section holds both, 16 bytes, and so the base's row 9 gets masked.
    std::string masked(ids.size() * sizeof(std::int64_t), '\0');
    std::size_t at = 0;
    for (const std::int64_t id : ids) {
        std::memcpy(masked.data() + at, &id, sizeof id);
        at += sizeof id;
    }
    builder.AddExtra(kMaskedIds, sizeof(std::int64_t), std::move(masked));
    builder.AddExtra(kOverlayBase, sizeof(image_format::Binding),
                     std::string(reinterpret_cast<const char*>(&base), sizeof base));
    return {};
}

Result<std::shared_ptr<const ImageOverlay>> ImageOverlay::Open(const std::string& path, const SearchImage& base)
{
    auto opened = ImageCache::Process().Open(path);
    if (!opened)
        return opened.Failure();
    std::shared_ptr<const SearchImage> rows = std::move(*opened);
    const std::string_view baseBytes = rows->Extra(kOverlayBase);
    const std::string_view maskedBytes = rows->Extra(kMaskedIds);
    if (baseBytes.size() != sizeof(image_format::Binding) || maskedBytes.size() % sizeof(std::int64_t) != 0) {
        return Error("not an overlay of a search image", ErrorCode::Damaged);
    }
    std::shared_ptr<ImageOverlay> overlay(new ImageOverlay);
    std::memcpy(&overlay->m_base, baseBytes.data(), sizeof overlay->m_base);
    if (!SameBinding(overlay->m_base, base.Binding()) || overlay->m_base.stamp == 0 ||
        overlay->m_base.stamp != rows->Binding().stamp) {
        return Error("the overlay belongs to another search image", ErrorCode::Damaged);
    }
    // The base image's rows are in rising id order: each masked id is found
    // by halving.
    const std::uint32_t count = base.RowCount();
    overlay->m_masked.assign(count, false);
    for (std::size_t at = 0; at < maskedBytes.size(); at += sizeof(std::int64_t)) {
        std::int64_t id;
        std::memcpy(&id, maskedBytes.data() + at, sizeof id);
        std::uint32_t low = 0, high = count;
        // With base ids 2, 5, 9, looking for 5 ends at low = 1, a match. Looking for 7 ends at low
        // = 2, where the id is 9: the row is newer than the base and masks nothing.
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            if (base.Id(middle) < id)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < count && base.Id(low) == id)
            overlay->m_masked[low] = true;
    }
    for (std::uint32_t row = 0; row < rows->RowCount(); ++row)
        overlay->m_rowOf.emplace(rows->Id(row), row);
    // The rows of the base that cannot answer as they are: their own row
    // changed, or their folder's path did (renamed, moved) or it is gone.
    overlay->m_stale.assign(count, false);
    // If row 1 lies in folder row 0 and only row 0 is masked, both become stale, but only row 1
    // goes into m_moved.
    for (std::uint32_t row = 0; row < count; ++row) {
        const std::uint32_t parent = base.Parent(row);
        const bool movedFolder = parent != kNoRow && overlay->m_masked[parent];
        overlay->m_stale[row] = overlay->m_masked[row] || movedFolder;
        if (movedFolder && !overlay->m_masked[row])
            overlay->m_moved.push_back(row);
    }
    overlay->m_rows = std::move(rows);
    return std::shared_ptr<const ImageOverlay>(std::move(overlay));
}

Status ImageOverlay::Verify() const
{
    if (Status sound = m_rows->Verify(); !sound)
        return sound.Failure().In("the overlay of the rows changed");
    return {};
}

Status ImageOverlay::VerifyOnce() const
{
    if (Status sound = m_rows->VerifyOnce(); !sound)
        return sound.Failure().In("the overlay of the rows changed");
    return {};
}
