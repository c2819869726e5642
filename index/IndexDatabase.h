#pragma once

#include "platform/UniqueFd.h"
#include "search/ResultList.h"
#include "search/Timing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Rows left in the current insert batch, shared by every IndexDatabase of the
// process. Only one indexing run fills a database at a time.
extern int g_batchCountdown;

// One SQLite connection to an index file: the table `files` with a row per
// folder and file, filled in large transactions by an indexing run and
// searched by name by the window. Used by one thread at a time.
class IndexDatabase {
public:
    static constexpr const char* kCreateTableSql =
        "CREATE TABLE files (  id       INTEGER PRIMARY KEY,  filename VARCHAR(256) NULL,"
        "   parent   INTEGER,   type     INTEGER,   size     INT64,   mdate    INT64 );";
    static constexpr const char* kInsertSql =
        "INSERT INTO files (filename, parent, type, size, mdate) VALUES(?, ?, ?, ?, ?)";
    static constexpr int kBatchSize = 55600;
    // How long a search waits for an index another connection has locked
    // before it fails with SQLite's reason.
    static constexpr int kBusyTimeoutMs = 2000;

    IndexDatabase();
    ~IndexDatabase();
    IndexDatabase(const IndexDatabase&) = delete;
    IndexDatabase& operator=(const IndexDatabase&) = delete;

    // 1 when a connection is open (a missing file is created with its table),
    // 0 when the file can neither be opened nor created.
    int Open(const std::string& path);
    // 1 when a new connection is open and the table was created in it.
    int CreateDatabase(const std::string& path);
    // Opens an existing index for searching: read-only, so that no file is
    // ever created or changed, and only once it is found to hold the table
    // `files` with its six columns. 1 when open; else 0 with the reason in
    // `error` (no such file, a folder, an empty file, not a database, a
    // damaged one, another program's database, a lock held too long).
    int OpenIndex(const std::string& path, std::string& error);
    // The new row's id, or -1 when the insert did not complete. `mdate` is a
    // FILETIME value; null stores 0. Commits and begins a transaction every
    // kBatchSize rows; when either fails, so does the insert (LastError says why).
    std::int64_t InsertRow(std::int64_t parent, std::string_view name, std::int64_t size, int type,
                           const std::uint64_t* mdate);
    // 1 when closed (or not open), 0 when SQLite refused to close.
    int Close();

    // A filling connection writes a scratch file that becomes the index only
    // once it is complete and swapped in; a crash must only cost the scratch
    // file, so it needs neither a journal nor synchronous writes.
    void UseScratchSettings();
    // "BEGIN TRANSACTION", "COMMIT" and the like; the error text of a failure
    // is kept in ErrorText(). Returns true on success.
    bool Execute(const char* sql);
    const char* ErrorText() const { return m_errmsg.get(); }
    // Why the latest statement of the connection failed: the system's own
    // text when the system refused (a full disk is "No space left on
    // device"), else SQLite's.
    std::string LastError() const;

    // Every row whose own name (a folder's after its last '/') contains
    // `text` ('*' and '%' any run, '_' any one character, letters in either
    // case), in category `category` (0 for all), with its folder's path, in
    // table order. Answered from the index's search image when it has one
    // that belongs to it, else by SQL. Null when the search could not run.
    // The list belongs to the caller.
    std::unique_ptr<ResultList> Query(std::string text, int category);

    // The search image of the open index, mapped from beside it when Open
    // found one that belongs to it; null when searches go through SQL.
    const std::shared_ptr<const SearchImage>& Image() const { return m_image; }
    // Why the index has no image in use ("" when it has one or none was
    // looked for).
    const std::string& ImageProblem() const { return m_imageProblem; }
    // Maps the image beside the open index again, as Open does; true when
    // one that belongs to the index is in use afterwards.
    bool LoadImage();
    // The overlay of rows changed since the image was made that the last
    // search from the image merged, or null.
    const std::shared_ptr<const class ImageOverlay>& Overlay() const { return m_overlay; }
    // Searches go through SQL from now on (until an image is loaded or used).
    void ForgetImage();
    // Uses `image` for searches when it belongs to the open index as it is
    // now (alone, or with the overlay of the rows changed since beside the
    // index). True when it does. Once in use, an image is kept while the
    // index changes: each search takes the overlay or a newer image written
    // beside the index when one holds the index, and goes through SQL when
    // none does.
    bool UseImage(std::shared_ptr<const SearchImage> image);
    // How many threads an image search may use (the machine's cores by default).
    void SetSearchThreads(unsigned threads) { m_searchThreads = threads; }
    // The binding of the open index (see ImageBinding.h); false when it cannot be read.
    bool ReadIndexBinding(image_format::Binding& binding) const;
    const std::string& Path() const { return m_path; }

    TimingTable& Timings() { return m_timings; }
    // Where the timings of each completed search are written; empty to skip.
    void SetTimingsPath(std::string path) { m_timingsPath = std::move(path); }
    void DumpTimings();

    bool IsOpen() const { return m_db != nullptr; }
    sqlite3* Handle() const { return m_db.get(); }

    static void ReplaceStars(std::string& text);

private:
    struct ConnectionCloser { void operator()(sqlite3* db) const; };
    struct StatementFinalizer { void operator()(sqlite3_stmt* stmt) const; };
    struct ErrorTextFree { void operator()(char* text) const; };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    int OpenConnection(const std::string& path, int flags);
    bool HasIndexTable(std::string& error);
    int BuildQuery(const std::string& pattern, int category);
    std::unique_ptr<ResultList> QueryImage(const std::string& pattern, int category);
    // The image, with the overlay of rows changed since when there is one,
    // holds the open index as it is now. Else this search goes through SQL.
    bool ImageHolds();
    // Takes the image and the overlay beside the index again: a writer of
    // the changes may have written a newer overlay, or folded it into a new
    // image.
    void ReloadImageFiles(std::uint32_t counter);
    std::unique_ptr<ResultList> QuerySql(const std::string& pattern, int category);
    int ProcessRow(class SearchImageBuilder& builder, std::vector<std::uint32_t>& rows);

    std::unique_ptr<sqlite3, ConnectionCloser> m_db;
    Statement m_insertStmt;
    Statement m_queryStmt;
    std::unique_ptr<char, ErrorTextFree> m_errmsg;
    TimingTable m_timings;
    std::string m_timingsPath;
    std::string m_path;
    std::shared_ptr<const SearchImage> m_image;
    std::shared_ptr<const class ImageOverlay> m_overlay; // null when the image holds the index alone
    std::string m_imageProblem;
    UniqueFd m_indexFd; // the index file the image belongs to, for its change counter
    unsigned m_searchThreads = 0;

    // The folders met during the search under way: their row in the list's
    // image, by id, so that the rows of one folder share one copy of its path.
    std::unordered_map<std::int64_t, std::uint32_t> m_folderRows;
};
