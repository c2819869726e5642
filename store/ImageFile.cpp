/*
 * Fills a search image builder from an index's table, and puts a builder's image on disk through a
 * temporary file and a rename. The build adds each row without its parent while keeping the ids
 * aside, then makes a second pass that turns parent ids into row numbers, since a parent may come
 * after its child. The binding is read first, in the same transaction as the rows, but handed to
 * the builder only once the rows are complete.
 */
#include "store/ImageFile.h"

#include "platform/PageAllocator.h"
#include "platform/UniqueFd.h"
#include "store/ImageBinding.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Ends the read transaction however the build ends.
struct ReadTransaction {
    explicit ReadTransaction(sqlite3* db) : db(db) { began = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
    ~ReadTransaction()
    {
        // BEGIN fails when the connection already has a transaction open; `began` then stays
        // false, so that one is not committed here.
        if (began)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3* db;
    bool began = false;
};

} // namespace

bool BuildImageFromTable(sqlite3* db, const std::string& indexPath, SearchImageBuilder& builder, std::string& error,
                         const std::atomic<bool>* stop)
{
    const ReadTransaction transaction(db);
    image_format::Binding binding;
    if (!ReadBinding(db, indexPath, binding)) {
        error = std::string("cannot read the index: ") + sqlite3_errmsg(db);
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, filename, parent, type, size, mdate FROM files ORDER BY id", -1, &raw,
                           nullptr) != SQLITE_OK) {
        error = std::string("cannot read the index: ") + sqlite3_errmsg(db);
        return false;
    }
    // Declared after the transaction, so it is finalized before the COMMIT runs.
    const Statement stmt(raw);
    PageVector<std::int64_t> ids;
    PageVector<std::int64_t> parents;
    bool dense = true; // ids 1, 2, 3…: a parent's row is its id less one
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            error = "stopped";
            return false;
        }
        const std::int64_t id = sqlite3_column_int64(raw, 0);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        // The text is fetched before its length, since the length is that of the form last asked
        // for. The view holds only until the next step.
        const std::string_view name(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)) : 0);
        // With ids 1, 2, 4 the third row finds two ids stored, expects 3 and clears the flag for
        // good.
        dense = dense && id == static_cast<std::int64_t>(ids.size()) + 1;
        ids.push_back(id);
        // A NULL parent becomes 0, which the dense lookup below turns into no row.
        parents.push_back(sqlite3_column_type(raw, 2) == SQLITE_NULL ? 0 : sqlite3_column_int64(raw, 2));
        builder.Add(id, SearchImageBuilder::kNoRow, text ? &name : nullptr, sqlite3_column_int(raw, 3),
                    sqlite3_column_int64(raw, 4), sqlite3_column_int64(raw, 5));
        if (!builder.Fits()) {
            error = "the index is too large for a search image";
            return false;
        }
    }
    if (rc != SQLITE_DONE) {
        error = std::string("cannot read the index: ") + sqlite3_errmsg(db);
        return false;
    }
    const auto rows = static_cast<std::int64_t>(ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
        const std::int64_t parent = parents[row];
        std::int64_t at = -1;
        if (dense) {
            at = parent >= 1 && parent <= rows ? parent - 1 : -1;
        } else {
            // Needs the rising ids that ORDER BY gives. With ids 2, 5, 9, parent 5 is row 1;
            // parent 4 also lands on 5, differs from it and so counts as none.
            const auto found = std::lower_bound(ids.begin(), ids.end(), parent);
            at = found != ids.end() && *found == parent ? found - ids.begin() : -1;
        }
        builder.SetParent(static_cast<std::uint32_t>(row),
                          at < 0 ? SearchImageBuilder::kNoRow : static_cast<std::uint32_t>(at));
    }
    builder.SetBinding(binding);
    return true;
}

bool WriteImageFile(SearchImageBuilder& builder, const std::string& target, std::string& error)
{
    // mkostemp writes the chosen name over the X's, so the rename and unlink below use the real
    // one.
    std::string temporary = target + ".XXXXXX";
    const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC)); // exclusive, mode 0600
    if (!fd.IsOpen()) {
        error = std::string("cannot create the search image: ") + std::strerror(errno);
        return false;
    }
    // The order matters: the bytes are flushed before the rename lets a reader find them.
    if (!builder.Write(fd.Get()) || fsync(fd.Get()) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
        // The reason is taken before unlink, which may change errno.
        error = std::string("cannot write the search image: ") + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
