#pragma once

#include <string>

// What an indexing run tells whoever started it. All three are called on the
// run's own thread; the run waits for each call to return.
class IndexingListener {
public:
    virtual ~IndexingListener() = default;

    // Once per folder, just before the walk enters it: "(N files) name", and
    // N, the entries found so far.
    virtual void OnIndexProgress(const std::string& text, int fileCount) = 0;
    // Once, after the new index has been committed and closed at
    // `databasePath`; `fileCount` counts every entry below the roots. The
    // receiver puts the file in place before returning; whatever is still at
    // `databasePath` then is removed by the run.
    virtual void OnIndexDone(const std::string& databasePath, int fileCount) = 0;
    // At most once, just before OnIndexDone: the new index is whole, but its
    // search image could not be written beside it (`reason`, for the user).
    // The index goes in place without one; its searches read the table
    // until an image is made from it.
    virtual void OnIndexWithoutImage(const std::string& reason) { (void)reason; }
    // Once, when the run cannot go on (no drive list, no scratch database);
    // its scratch file is already removed. `reason` is for the user.
    virtual void OnIndexFailed(const std::string& reason) = 0;
};
