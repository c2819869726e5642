#include "index/IndexDatabase.h"

#include "search/CaseFold.h"
#include "search/ImageBinding.h"
#include "search/ImageOverlay.h"
#include "search/ImageScan.h"
#include "search/NamePattern.h"
#include "search/OverlayLock.h"
#include "search/SearchImageBuilder.h"

#include <thread>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

int g_batchCountdown = 1;

namespace {

constexpr const char* kSelectAllSql =
    "SELECT a.id, a.filename, a.type, a.size, a.mdate, a.parent, b.filename"
    " FROM files AS a JOIN files AS b ON a.parent = b.id WHERE lumidex_match('%q', a.filename, a.type)";
constexpr const char* kSelectCategorySql =
    "SELECT a.id, a.filename, a.type, a.size, a.mdate, a.parent, b.filename"
    " FROM files AS a JOIN files AS b ON a.parent = b.id WHERE lumidex_match('%q', a.filename, a.type)"
    " AND a.type = %d";

enum Timer { kQueryTotal = 1, kProcessRow = 2, kStep = 3 };

constexpr int kFolderType = 0;

// lumidex_match(pattern, filename, type): the search's own matching in SQL,
// so that the SQL path means what the image search means: a folder row on
// its own name, letters folded beyond A–Z. The compiled pattern is kept with
// the statement for all its rows.
void MatchFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto* pattern = static_cast<const NamePattern*>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<NamePattern> unkept;
    if (!pattern) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        const std::string_view typed(text ? text : "", text ? static_cast<std::size_t>(sqlite3_value_bytes(values[0])) : 0);
        // Handed to SQLite, which deletes it with the statement.
        sqlite3_set_auxdata(context, 0, new NamePattern(typed), [](void* kept) { delete static_cast<NamePattern*>(kept); });
        pattern = static_cast<const NamePattern*>(sqlite3_get_auxdata(context, 0));
        if (!pattern) { // SQLite could not keep it
            unkept = std::make_unique<NamePattern>(typed);
            pattern = unkept.get();
        }
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
    std::string_view name(bytes ? bytes : "", bytes ? static_cast<std::size_t>(sqlite3_value_bytes(values[1])) : 0);
    if (sqlite3_value_int(values[2]) == kFolderType)
        if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
    thread_local std::string folded;
    folded.clear();
    AppendFolded(name, folded);
    sqlite3_result_int(context, pattern->Matches(folded) ? 1 : 0);
}

struct SqlTextFree {
    void operator()(char* text) const { sqlite3_free(text); }
};

std::string_view ColumnBytes(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text)
        return {};
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

} // namespace

void IndexDatabase::ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void IndexDatabase::StatementFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
void IndexDatabase::ErrorTextFree::operator()(char* text) const { sqlite3_free(text); }

IndexDatabase::IndexDatabase() = default;

IndexDatabase::~IndexDatabase()
{
    // A connection SQLite refused to close is closed by its deleter, which
    // defers the close until its last statement is gone.
    Close();
}

int IndexDatabase::OpenConnection(const std::string& path, int flags)
{
    Close();
    sqlite3* db = nullptr;
    // Each connection is used by one thread at a time: it needs no mutex of its own.
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db); // a failed open may still hand back a handle
        return 0;
    }
    m_db.reset(db);
    sqlite3_create_function_v2(db, "lumidex_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, MatchFunction,
                               nullptr, nullptr, nullptr);
    m_path = path;
    return 1;
}

int IndexDatabase::Open(const std::string& path)
{
    if (!OpenConnection(path, SQLITE_OPEN_READWRITE) && !CreateDatabase(path))
        return 0;

    // Fails harmlessly on an existing index, whose table is already there.
    char* error = nullptr;
    sqlite3_exec(m_db.get(), kCreateTableSql, nullptr, nullptr, &error);
    sqlite3_free(error);

    // Every search scans the whole table: keep it in the page cache.
    sqlite3_exec(m_db.get(), "PRAGMA cache_size=21000", nullptr, nullptr, nullptr);
    // And read it through a mapping of the file rather than copying every
    // page with read(2), most of a cold search's time. An index is only ever
    // replaced by rename, never rewritten in place, so a mapping stays whole.
    // SQLite caps the size at the largest mapping it was built to allow.
    sqlite3_exec(m_db.get(), "PRAGMA mmap_size=17179869184", nullptr, nullptr, nullptr);

    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(m_db.get(), kInsertSql, -1, &insert, nullptr);
    m_insertStmt.reset(insert);
    LoadImage();
    return 1;
}

bool IndexDatabase::ReadIndexBinding(image_format::Binding& binding) const
{
    return m_db && ReadBinding(m_db.get(), m_path, binding);
}

bool IndexDatabase::LoadImage()
{
    ForgetImage();
    m_imageProblem.clear();
    if (!m_db)
        return false;
    std::string reason;
    std::shared_ptr<const SearchImage> image = SearchImage::Open(ImagePathOf(m_path), reason);
    if (!image) {
        m_imageProblem = reason;
        return false;
    }
    return UseImage(std::move(image));
}

bool IndexDatabase::UseImage(std::shared_ptr<const SearchImage> image)
{
    ForgetImage();
    image_format::Binding binding;
    if (!image || !ReadIndexBinding(binding)) {
        m_imageProblem = "the search image belongs to another index";
        return false;
    }
    // The change counter is checked below, where an overlay may make up for it.
    image_format::Binding made = image->Binding();
    made.changeCounter = binding.changeCounter;
    if (!SameBinding(binding, made)) {
        m_imageProblem = "the search image belongs to another index";
        return false;
    }
    // Kept open to read the change counter of the very file the connection
    // has open, even after another index is renamed into its place.
    m_indexFd.Reset(open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_indexFd.IsOpen()) {
        m_imageProblem = std::strerror(errno);
        return false;
    }
    m_image = std::move(image);
    m_imageProblem.clear();
    if (ImageHolds())
        return true;
    ForgetImage();
    return false;
}

void IndexDatabase::ForgetImage()
{
    m_image.reset();
    m_overlay.reset();
    m_indexFd.Reset();
}

bool IndexDatabase::ImageHolds()
{
    std::uint32_t counter = 0;
    if (!ReadChangeCounter(m_indexFd.Get(), counter)) {
        m_imageProblem = "the index's header cannot be read";
        return false;
    }
    auto holds = [&] {
        if (counter == m_image->Binding().changeCounter) {
            m_overlay.reset();
            return true;
        }
        return m_overlay && m_overlay->Binding().changeCounter == counter && m_overlay->Binding().stamp == m_image->Binding().stamp;
    };
    if (holds())
        return true;
    // Between a live index's commit and its overlay of what it committed, the
    // overlay is a few milliseconds away, a search through SQL a hundred or
    // more: the writer is waited for, batch after batch while they come
    // close together, within a bound. Found without a writer, the files are
    // looked at once more: one may have just let go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (bool lookedAgain = false;;) {
        ReloadImageFiles(counter);
        if (holds()) {
            m_imageProblem.clear();
            return true;
        }
        const OverlayLock::Writer writer = OverlayLock::WaitForWriter(m_indexFd.Get(), deadline);
        if (writer == OverlayLock::Writer::Writing || (writer == OverlayLock::Writer::None && lookedAgain) ||
            !ReadChangeCounter(m_indexFd.Get(), counter))
            break;
        lookedAgain = writer == OverlayLock::Writer::None;
    }
    m_imageProblem = "the index has changed since its search image was made";
    return false;
}

void IndexDatabase::ReloadImageFiles(std::uint32_t counter)
{
    std::string reason;
    // A newer image of the same index: the changes were folded into one.
    if (counter != m_image->Binding().changeCounter)
        if (auto image = SearchImage::Open(ImagePathOf(m_path), reason);
            image && m_image->Binding().stamp != 0 && image->Binding().stamp == m_image->Binding().stamp &&
            image->Binding().changeCounter != m_image->Binding().changeCounter)
            m_image = std::move(image);
    m_overlay.reset();
    if (counter != m_image->Binding().changeCounter)
        m_overlay = ImageOverlay::Open(OverlayPathOf(m_path), *m_image, reason);
}

int IndexDatabase::OpenIndex(const std::string& path, std::string& error)
{
    Close();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "it is a folder, not an index";
        return 0;
    }
    if (st.st_size == 0) {
        // SQLite would take it for a database without tables.
        error = "the file is empty, not an index";
        return 0;
    }
    errno = 0;
    if (!OpenConnection(path, SQLITE_OPEN_READONLY)) {
        error = std::strerror(errno ? errno : EIO);
        return 0;
    }
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
    if (!HasIndexTable(error)) {
        Close();
        return 0;
    }
    sqlite3_exec(m_db.get(), "PRAGMA cache_size=21000", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA mmap_size=17179869184", nullptr, nullptr, nullptr);
    LoadImage();
    return 1;
}

// Reading the table's columns reads the file's header and schema, so that a
// file that is no database, a damaged or truncated one, or a lock held too
// long shows here, with SQLite's reason.
bool IndexDatabase::HasIndexTable(std::string& error)
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), "SELECT name FROM pragma_table_info('files')", -1, &raw, nullptr);
    const Statement columns(raw);
    if (rc != SQLITE_OK) {
        error = LastError();
        return false;
    }
    static constexpr std::string_view kColumns[] = {"id", "filename", "parent", "type", "size", "mdate"};
    std::size_t count = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(columns.get())) == SQLITE_ROW) {
        if (count < std::size(kColumns) && ColumnBytes(columns.get(), 0) == kColumns[count])
            ++count;
        else
            count = std::size(kColumns) + 1;
    }
    if (step != SQLITE_DONE) {
        error = LastError();
        return false;
    }
    if (count != std::size(kColumns)) {
        error = "it is not an index of Lumidex (it has no table of files with their six columns)";
        return false;
    }
    return true;
}

std::string IndexDatabase::LastError() const
{
    if (!m_db)
        return "the index is not open";
    const int code = sqlite3_errcode(m_db.get()) & 0xff;
    const int system = sqlite3_system_errno(m_db.get());
    if (system != 0 && (code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN))
        return std::strerror(system);
    // SQLite keeps no system error for a full disk (short writes included);
    // an index sets no page limit, the other cause of SQLITE_FULL.
    if (code == SQLITE_FULL)
        return std::strerror(ENOSPC);
    return sqlite3_errmsg(m_db.get());
}

int IndexDatabase::CreateDatabase(const std::string& path)
{
    if (!OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return 0;
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db.get(), kCreateTableSql, nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK ? 1 : 0;
}

void IndexDatabase::UseScratchSettings()
{
    sqlite3_exec(m_db.get(), "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA mmap_size=0", nullptr, nullptr, nullptr); // a growing file is written, not read
}

bool IndexDatabase::Execute(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &error);
    m_errmsg.reset(error);
    return rc == SQLITE_OK;
}

std::int64_t IndexDatabase::InsertRow(std::int64_t parent, std::string_view name, std::int64_t size,
                                      int type, const std::uint64_t* mdate)
{
    if (--g_batchCountdown <= 0) {
        g_batchCountdown = kBatchSize;
        // A batch that was not committed is lost: the rows after it would
        // be orphans, so the insert fails with the commit's reason.
        const bool inTransaction = m_db && sqlite3_get_autocommit(m_db.get()) == 0;
        if ((inTransaction && !Execute("COMMIT")) || !Execute("BEGIN TRANSACTION"))
            return -1;
    }

    sqlite3_stmt* stmt = m_insertStmt.get();
    if (!stmt)
        return -1;
    sqlite3_reset(stmt);
    sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(stmt, 2, parent);
    sqlite3_bind_int(stmt, 3, type);
    sqlite3_bind_int64(stmt, 4, size);
    sqlite3_bind_int64(stmt, 5, mdate ? static_cast<sqlite3_int64>(*mdate) : 0);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        return -1;
    return sqlite3_last_insert_rowid(m_db.get());
}

int IndexDatabase::Close()
{
    ForgetImage();
    if (!m_db)
        return 1;
    m_insertStmt.reset();
    m_queryStmt.reset();
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(m_db.get(), nullptr))
        sqlite3_finalize(stmt);
    if (sqlite3_close(m_db.get()) != SQLITE_OK)
        return 0;
    m_db.release(); // closed above
    return 1;
}

void IndexDatabase::ReplaceStars(std::string& text)
{
    for (char& c : text)
        if (c == '*')
            c = '%';
}

int IndexDatabase::BuildQuery(const std::string& pattern, int category)
{
    m_queryStmt.reset();
    // %q doubles every quote: the pattern always stays inside its literal.
    std::unique_ptr<char, SqlTextFree> sql(
        category == 0 ? sqlite3_mprintf(kSelectAllSql, pattern.c_str())
                      : sqlite3_mprintf(kSelectCategorySql, pattern.c_str(), category));
    if (!sql || !m_db)
        return 0;

    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql.get(), -1, &stmt, nullptr);
    m_queryStmt.reset(stmt);
    return rc == SQLITE_OK ? 1 : 0;
}

std::unique_ptr<ResultList> IndexDatabase::Query(std::string text, int category)
{
    if (!m_db)
        return nullptr;
    // The text ends at a NUL, as it always has inside the SQL literal.
    text.resize(std::min(text.size(), text.find('\0')));
    ReplaceStars(text);
    const std::string pattern = "%" + text + "%";
    return m_image && ImageHolds() ? QueryImage(pattern, category) : QuerySql(pattern, category);
}

std::unique_ptr<ResultList> IndexDatabase::QueryImage(const std::string& pattern, int category)
{
    ResetTimer(m_timings, kQueryTotal, "Query total");
    ResetTimer(m_timings, kProcessRow, "result list");
    ResetTimer(m_timings, kStep, "image scan");
    StartTimer(m_timings, kQueryTotal);

    const NamePattern compiled(pattern);
    const unsigned threads = m_searchThreads ? m_searchThreads : std::max(1u, std::thread::hardware_concurrency());
    if (m_overlay) {
        StartTimer(m_timings, kStep);
        std::unique_ptr<ResultList> merged = m_overlay->Search(m_image, compiled, category, threads);
        StopTimer(m_timings, kStep);
        StopTimer(m_timings, kQueryTotal);
        DumpTimings();
        return merged;
    }
    StartTimer(m_timings, kStep);
    std::vector<std::uint32_t> rows = SearchImageRows(*m_image, compiled, category, threads);
    StopTimer(m_timings, kStep);

    StartTimer(m_timings, kProcessRow);
    auto results = std::make_unique<ResultList>(m_image, std::move(rows));
    StopTimer(m_timings, kProcessRow);
    StopTimer(m_timings, kQueryTotal);
    DumpTimings();
    return results;
}

std::unique_ptr<ResultList> IndexDatabase::QuerySql(const std::string& pattern, int category)
{
    if (!BuildQuery(pattern, category))
        return nullptr;

    ResetTimer(m_timings, kQueryTotal, "Query total");
    ResetTimer(m_timings, kProcessRow, "ProcessRow");
    ResetTimer(m_timings, kStep, "sqlite3_step");
    StartTimer(m_timings, kQueryTotal);

    // The rows found and their folders go into a small image of their own,
    // which the list refers to as it would to the index's image.
    SearchImageBuilder builder;
    std::vector<std::uint32_t> rows;
    m_folderRows.clear();
    for (;;) {
        StartTimer(m_timings, kStep);
        const int rc = sqlite3_step(m_queryStmt.get());
        StopTimer(m_timings, kStep);

        if (rc == SQLITE_ROW) {
            StartTimer(m_timings, kProcessRow);
            ProcessRow(builder, rows);
            StopTimer(m_timings, kProcessRow);
        } else if (rc == SQLITE_DONE) {
            m_folderRows.clear();
            m_queryStmt.reset(); // frees the engine's hold on the table
            std::shared_ptr<const SearchImage> image = builder.Build();
            if (!image)
                return nullptr;
            auto results = std::make_unique<ResultList>(std::move(image), std::move(rows));
            StopTimer(m_timings, kQueryTotal);
            DumpTimings();
            return results;
        } else {
            m_folderRows.clear();
            return nullptr;
        }
    }
}

int IndexDatabase::ProcessRow(SearchImageBuilder& builder, std::vector<std::uint32_t>& rows)
{
    sqlite3_stmt* stmt = m_queryStmt.get();
    const std::int64_t parentId = sqlite3_column_int64(stmt, 5);
    auto folder = m_folderRows.find(parentId);
    if (folder == m_folderRows.end()) {
        const std::string_view path = ColumnBytes(stmt, 6);
        const bool null = sqlite3_column_type(stmt, 6) == SQLITE_NULL;
        const std::uint32_t row = builder.Add(parentId, SearchImageBuilder::kNoRow, null ? nullptr : &path, 0, 0, 0);
        folder = m_folderRows.emplace(parentId, row).first;
    }
    const std::string_view name = ColumnBytes(stmt, 1);
    const bool null = sqlite3_column_type(stmt, 1) == SQLITE_NULL;
    rows.push_back(builder.Add(sqlite3_column_int64(stmt, 0), folder->second, null ? nullptr : &name,
                               sqlite3_column_int(stmt, 2), sqlite3_column_int64(stmt, 3),
                               sqlite3_column_int64(stmt, 4)));
    return 1;
}

void IndexDatabase::DumpTimings()
{
    if (!m_timingsPath.empty())
        WriteTimings(m_timings, m_timingsPath.c_str());
}
