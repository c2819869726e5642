#pragma once

#include "image/SearchImage.h"
#include "image/SearchImageFormat.h"
#include "index/IndexChanges.h"
#include "index/IndexTable.h"
#include "platform/Result.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class SearchImageBuilder;
struct sqlite3;

// The one writer of an index's search image and of the overlay of the rows
// changed since the image was made, beside the index at one path. Every
// file it writes is put in place by rename, so a reader finds the old file
// or the whole new one, never half of one.
//
// An image is made in three ways: from the rows an indexing run gathered as
// it wrote them (the run's image), from the table of an index found without
// an image of its own (a rebuild), and from the table of an index kept up to
// date in place (a fold of the overlay into a fresh image). An index whose
// file changed without a row changing keeps its image, bound anew.
//
// Keeping the image of an index changed in place: after each committed batch
// the overlay of every row changed since the image was made is written (see
// ImageOverlay.h), so readers stay on the image; once the overlay has grown
// past a share of the image, or when the disk is at rest, it is folded into
// a fresh image. Until the fresh image is in place, readers keep answering
// from the old image and the overlay.
class ImageKeeper {
public:
    // A rebuild or a fold asks `keepGoing` (may be empty) every few thousand
    // rows whether to go on, and ends with Stopped, unfinished, when it says no.
    explicit ImageKeeper(std::string indexPath, std::function<bool()> keepGoing = {});


    // The run's image, from the rows gathered in `builder`, bound to the index
    // by `binding`.
    Status WriteImage(SearchImageBuilder& builder, const image_format::Binding& binding);
    // The image beside the index when it is the index's as it is now and its
    // bytes are those written (SearchImage::VerifyOnce), mapped through the
    // process's ImageCache; else one made again from
    // the table, through a read-only connection of its own, and put in place.
    // A change to the index that its writer was killed in the middle of is
    // undone first.
    Result<std::shared_ptr<const SearchImage>> EnsureImage();

    // An index changed in place through `db`, its one read-write connection:
    // the lookup of rows by parent was just added (nothing but the lookup
    // changed: the image is bound anew rather than made again).
    Status KeepThroughLookup(sqlite3* db, const IndexTable::LookupAdded& lookup);
    // Takes the image beside the index when it holds the index as it is (and
    // is not damaged), else
    // makes a fresh one (an index without a stamp is given one, so that the
    // image and its overlays are bound to this file alone).
    Status Adopt(sqlite3* db);
    void NoteChanges(const IndexChanges& changes);
    // After each committed batch: writes the overlay. Until it succeeds,
    // searches go through SQL.
    Status AfterBatch(sqlite3* db);
    // The overlay has grown past the share of the image where a fresh image
    // costs less than merging it into every search.
    bool FoldDue() const;
    bool HasOverlay() const { return m_overlayWritten; }
    // Makes a fresh image of the index and drops the overlay.
    Status Fold(sqlite3* db);

    // Removes the unfinished image and overlay files a killed writer left
    // beside the index ("<image>.XXXXXX"), once nobody holds them and they
    // have been still for a minute by `now` (seconds since 1970). One still
    // younger may be another writer's that has not locked it yet: it is
    // passed over, and the answer is how long until a sweep may take it
    // (nothing when none was passed over).
    std::optional<std::chrono::seconds> SweepLeftovers(std::time_t now = std::time(nullptr));

private:
    Status BuildFromTable(sqlite3* db, SearchImageBuilder& builder);
    Status Replace(const std::string& target, const std::function<bool(int)>& write);
    Status Rebind(const image_format::Binding& from, const image_format::Binding& to);
    Result<std::shared_ptr<const SearchImage>> Rebuild();

    const std::string m_indexPath;
    const std::function<bool()> m_keepGoing;
    // What the live keeping knows of the image in place.
    image_format::Binding m_base{};
    std::uint32_t m_baseRows = 0;
    bool m_haveBase = false;
    std::set<std::int64_t> m_changed; // the rows changed since the image was made
    bool m_overlayWritten = false;    // the image is completed by an overlay
    std::uint32_t m_overlayCounter = 0; // the index's change counter the overlay holds
};
