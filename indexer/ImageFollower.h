#pragma once

#include "indexer/IndexChangeListener.h"
#include "search/SearchImageFormat.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

struct sqlite3;

// Keeps the search image of an index that is changed in place truthful, so
// that every reader (the window, the command line) stays on the image: after
// each committed batch it writes the overlay of the rows changed since the
// image was made (see ImageOverlay.h), and folds the overlay into a fresh
// image once it grows past a share of the image, or when asked (at rest).
// Hears of the batches as a listener and tells the next listener in turn.
class ImageFollower : public IndexChangeListener {
public:
    // A fold asks `keepGoing` (may be empty) every few thousand rows whether
    // to go on, and ends early, unfinished, when it says no.
    ImageFollower(std::string indexPath, IndexChangeListener* next, std::function<bool()> keepGoing = {})
        : m_indexPath(std::move(indexPath)), m_next(next), m_keepGoing(std::move(keepGoing))
    {
    }

    // Takes the image beside the index when it holds the index as it is,
    // else makes a new one. False with the reason in `error`.
    bool Start(sqlite3* db, std::string& error);
    void OnIndexChanged(const IndexChanges& changes) override;
    // After each committed batch: writes the overlay. False with the reason
    // in `error`; searches then go through SQL until the next write succeeds.
    bool AfterBatch(sqlite3* db, std::string& error);
    // The overlay has grown past the share of the image where a fresh image
    // costs less than merging it into every search.
    bool FoldDue() const;
    // Makes a fresh image of the index and drops the overlay.
    bool Fold(sqlite3* db, std::string& error);
    bool HasOverlay() const { return m_overlayWritten; }
    // How many folds were made (the first image excepted).
    std::size_t Folds() const { return m_folds; }

private:
    const std::string m_indexPath;
    IndexChangeListener* const m_next;
    const std::function<bool()> m_keepGoing;
    image_format::Binding m_base{};
    std::uint32_t m_baseRows = 0;
    bool m_haveBase = false;
    std::set<std::int64_t> m_ids;  // the rows changed since the image was made
    bool m_overlayWritten = false; // the image is completed by an overlay
    std::size_t m_folds = 0;
};
