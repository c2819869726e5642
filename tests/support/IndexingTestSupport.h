#pragma once

#include "image/ImageBinding.h"
#include "image/SearchImage.h"
#include "run/CIndexingThread.h"
#include "search/Searcher.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

// One row of table `files`, as the test reads it back from disk.
struct TableRow {
    std::int64_t id = 0;
    std::string filename;
    std::int64_t parent = 0;
    int type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

inline std::vector<TableRow> ReadRows(const std::string& path)
{
    std::vector<TableRow> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    const bool opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    // A live index may be writing it: its batches are waited out.
    if (opened)
        sqlite3_busy_timeout(db, 30000);
    if (opened && sqlite3_prepare_v2(db, "SELECT id, filename, parent, type, size, mdate FROM files ORDER BY id", -1,
                                     &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            TableRow& row = rows.emplace_back();
            row.id = sqlite3_column_int64(stmt, 0);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            row.filename.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
            row.parent = sqlite3_column_int64(stmt, 2);
            row.type = sqlite3_column_int(stmt, 3);
            row.size = sqlite3_column_int64(stmt, 4);
            row.mdate = sqlite3_column_int64(stmt, 5);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return rows;
}

// The run's search image, beside its index, holds the table's rows as they
// are, and belongs to that index.
inline void ExpectImageOfRows(const std::string& indexPath, const std::vector<TableRow>& rows)
{
    const auto opened = SearchImage::Open(ImagePathOf(indexPath));
    ASSERT_TRUE(opened) << opened.Reason();
    const std::shared_ptr<const SearchImage>& image = *opened;
    ASSERT_EQ(image->RowCount(), rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        const TableRow& row = rows[i];
        const std::uint32_t parent = image->Parent(i);
        EXPECT_EQ(image->Id(i), row.id);
        EXPECT_EQ(image->StoredName(i), row.filename);
        EXPECT_EQ(parent == image_format::kNoRow ? 0 : image->Id(parent), row.parent);
        EXPECT_EQ(image->Type(i), row.type);
        EXPECT_EQ(image->Size(i), row.size);
        EXPECT_EQ(image->Mdate(i), row.mdate);
    }
    Searcher searcher(indexPath);
    ASSERT_TRUE(searcher.Follow());
    EXPECT_TRUE(searcher.Image()) << searcher.ImageProblem();
}

// Remembers every call of a run.
class RecordingListener : public IndexingListener {
public:
    void OnIndexProgress(const std::string& text, int) override { progress.push_back(text); }
    // The run takes its file away after this: the rows are read here, or the
    // file is moved to `keepAt` when that is set.
    void OnIndexDone(const std::string& databasePath, int fileCount) override
    {
        ++doneCalls;
        donePath = databasePath;
        doneCount = fileCount;
        if (keepAt.empty()) {
            rows = ReadRows(databasePath);
            ExpectImageOfRows(databasePath, rows);
        } else {
            // Moved as an install moves it: its image first.
            kept = rename(ImagePathOf(databasePath).c_str(), ImagePathOf(keepAt).c_str()) == 0 &&
                   rename(databasePath.c_str(), keepAt.c_str()) == 0;
        }
    }
    void OnIndexFailed(const std::string& reason) override { failures.push_back(reason); }

    std::vector<std::string> progress;
    int doneCalls = 0;
    std::string donePath;
    int doneCount = -1;
    std::vector<std::string> failures;
    std::vector<TableRow> rows;
    std::string keepAt;
    bool kept = false;
};

// What a run left: its listener's record and the rows of the index it made.
struct IndexResult {
    RecordingListener listener;
    std::vector<TableRow> rows;

    // The rows by name (a folder row's name is its full path).
    std::map<std::string, TableRow> ByName() const
    {
        std::map<std::string, TableRow> named;
        for (const TableRow& row : rows)
            named[row.filename] = row;
        return named;
    }
};

// A folder set as XDG_DATA_HOME for the test's life, so the run's scratch
// files land in its data folder, where the test can see that none is left
// behind.
class ScratchFolder {
public:
    ScratchFolder() : m_dataHome("XDG_DATA_HOME", m_folder.Path().c_str()) {}
    const TempFolder& Folder() const { return m_folder; }
    std::string DataFolder() const { return m_folder / "Lumidex"; }
    // What is in the data folder.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator(DataFolder(), none))
            names.push_back(entry.path().filename().string());
        return names;
    }

private:
    TempFolder m_folder;
    ScopedEnv m_dataHome;
};

// Indexes `roots` on the calling thread and reads the index back; the run
// removes the index file itself, so a test only has to check that nothing is
// left in the data folder.
inline IndexResult IndexRoots(std::vector<std::string> roots, Exclusions excluded = {})
{
    IndexResult result;
    {
        CIndexingThread run(result.listener, FixedRootList(std::move(roots)), {}, std::move(excluded));
        run.IndexAllDrives();
    }
    result.rows = result.listener.rows;
    return result;
}

// Each row as a line a person can read in a failure: kind, full path, and for
// files type, size and time. Also checks the table's own rules: every parent
// is a folder row, and a folder row's name is its folder's path and its own name.
inline std::set<std::string> Describe(const std::vector<TableRow>& rows, std::vector<std::string>* faults = nullptr)
{
    std::map<std::int64_t, const TableRow*> byId;
    for (const TableRow& row : rows)
        byId[row.id] = &row;
    std::set<std::string> lines;
    for (const TableRow& row : rows) {
        std::string path = row.filename;
        if (row.parent != 0) {
            const auto parent = byId.find(row.parent);
            if (parent == byId.end() || parent->second->type != FILETYPE_FOLDER) {
                if (faults)
                    faults->push_back("row " + std::to_string(row.id) + " " + row.filename + " has no folder row");
                continue;
            }
            const std::string& folder = parent->second->filename;
            const std::string joined = folder + (folder.back() == '/' ? "" : "/");
            if (row.type == FILETYPE_FOLDER) {
                if (faults && row.filename.compare(0, joined.size(), joined) != 0)
                    faults->push_back("folder row " + row.filename + " is not inside " + folder);
            } else {
                path = joined + row.filename;
            }
        }
        if (row.type == FILETYPE_FOLDER)
            lines.insert("folder " + path);
        else
            lines.insert("file " + path + " type " + std::to_string(row.type) + " size " + std::to_string(row.size) +
                         " time " + std::to_string(row.mdate));
    }
    if (faults && lines.size() != rows.size())
        faults->push_back("rows repeat");
    return lines;
}

// How the live index differs from what a fresh indexing run of the same
// roots (leaving out what `excluded` names) gives; empty when it does not.
inline std::string DifferencesFromFreshRun(const std::string& database, const std::vector<std::string>& roots,
                                           const Exclusions& excluded = {})
{
    std::vector<std::string> faults;
    const std::set<std::string> live = Describe(ReadRows(database), &faults);
    const IndexResult fresh = IndexRoots(roots, excluded);
    if (fresh.listener.doneCalls != 1)
        return "the fresh run failed";
    const std::set<std::string> expected = Describe(fresh.rows);
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), live.begin(), live.end(), std::back_inserter(missing));
    std::set_difference(live.begin(), live.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string report;
    for (std::size_t i = 0; i < faults.size() && i < 10; ++i)
        report += "\n  fault:   " + faults[i];
    for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
        report += "\n  missing: " + missing[i];
    for (std::size_t i = 0; i < extra.size() && i < 10; ++i)
        report += "\n  extra:   " + extra[i];
    if (report.empty())
        return {};
    return std::to_string(missing.size()) + " missing, " + std::to_string(extra.size()) + " extra" + report;
}

inline void ExpectSameAsFreshRun(const std::string& database, const std::string& root)
{
    EXPECT_EQ(DifferencesFromFreshRun(database, {root}), "");
}
