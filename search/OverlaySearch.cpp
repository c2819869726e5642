/*
 * Runs one query over a base image and over an overlay of changed rows, and joins the answers into
 * one result list ordered by id. Base answers outside the stale set stay row numbers of the base
 * image, while moved rows and overlay rows are copied into a second, small image. Three lists
 * sorted by id are made first and then merged, and the second image is built once the last copy
 * has been added. A failure of either query run, of a moved row's test or of the build ends the
 * search.
 */
#include "search/OverlaySearch.h"

#include "image/SearchImageBuilder.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

using namespace image_format;

Result<std::unique_ptr<ResultList>> SearchWithOverlay(const std::shared_ptr<const SearchImage>& base,
                                                      const ImageOverlay& overlay, const QueryEvaluator& query,
                                                      unsigned threads)
{
    const SearchImage& changed = overlay.Rows();
    // The merges below drop no equal ids, so a base row that comes up again as moved or from the
    // overlay is listed once only if it is marked stale here.
    auto fromBase = query.Rows(*base, threads, &overlay.Stale());
    if (!fromBase)
        return fromBase.Failure();
    auto fromOverlay = query.Rows(changed, 1);
    if (!fromOverlay)
        return fromOverlay.Failure();
    // Answers come back by row number, which need not follow the ids, and std::merge needs each
    // input sorted by id.
    std::sort(fromOverlay->begin(), fromOverlay->end(),
              [&](std::uint32_t a, std::uint32_t b) { return changed.Id(a) < changed.Id(b); });

    // What cannot be shown from the base image as it is (a row of the
    // overlay, a row whose folder was renamed) is copied, with its folder's
    // path, into a small image of its own.
    SearchImageBuilder copies;
    std::unordered_map<std::int64_t, std::uint32_t> folders;
    auto folderRow = [&](const SearchImage& image, std::uint32_t row) {
        const std::int64_t id = image.Id(row);
        auto found = folders.find(id);
        if (found == folders.end()) {
            const std::string_view path = image.StoredName(row);
            // The folder goes in without a parent, its stored path standing for its ancestors, and
            // before the row that names it as parent. The map keeps it to one copy for all its
            // rows.
            found = folders.emplace(id, copies.Add(id, SearchImageBuilder::kNoRow, &path, 0, 0, 0)).first;
        }
        return found->second;
    };
    auto copy = [&](const SearchImage& image, std::uint32_t row, std::uint32_t folder) {
        const std::string_view name = image.StoredName(row);
        return copies.Add(image.Id(row), folder, &name, image.Type(row), image.Size(row), image.Mdate(row)) |
               ResultList::kSecondImage;
    };

    struct Found {
        std::int64_t id;
        std::uint32_t row;
    };
    std::vector<Found> kept;
    kept.reserve(fromBase->size());
    for (const std::uint32_t row : *fromBase)
        kept.push_back({base->Id(row), row});
    // The rows whose folder changed, told with the folder as it is now.
    std::vector<Found> moved;
    for (const std::uint32_t row : overlay.Moved()) {
        const auto now = overlay.RowOf(base->Id(base->Parent(row)));
        if (!now || !base->Findable(row))
            continue; // the folder is gone
        const RowFacts facts{base->StoredName(row), changed.StoredName(*now), base->Type(row), base->Size(row),
                             base->Mdate(row)};
        // States made over the base would still tell the folder's old path, so the row is tested
        // from facts that carry the new one.
        const auto matches = query.Matches(facts);
        if (!matches)
            return matches.Failure();
        if (*matches)
            moved.push_back({base->Id(row), copy(*base, row, folderRow(changed, *now))});
    }
    std::vector<Found> added;
    added.reserve(fromOverlay->size());
    for (const std::uint32_t row : *fromOverlay)
        if (const std::uint32_t parent = changed.Parent(row); parent != kNoRow)
            added.push_back({changed.Id(row), copy(changed, row, folderRow(changed, parent))});

    // The three, each in table order, merged into one.
    const auto byId = [](const Found& a, const Found& b) { return a.id < b.id; };
    std::vector<Found> merged;
    merged.reserve(kept.size() + moved.size() + added.size());
    // With ids 2 and 9 kept, 5 moved and 7 added, this gives 2, 5, 9 and the next merge 2, 5, 7,
    // 9.
    std::merge(kept.begin(), kept.end(), moved.begin(), moved.end(), std::back_inserter(merged), byId);
    std::vector<Found> all;
    all.reserve(merged.size() + added.size());
    std::merge(merged.begin(), merged.end(), added.begin(), added.end(), std::back_inserter(all), byId);
    std::vector<std::uint32_t> rows;
    rows.reserve(all.size());
    for (const Found& found : all)
        rows.push_back(found.row);
    auto second = copies.Build();
    if (!second)
        return second.Failure();
    return std::make_unique<ResultList>(base, std::move(rows), std::move(*second));
}
