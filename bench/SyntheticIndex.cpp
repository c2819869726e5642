/*
 * Builds an index out of seeded random rows, with no tree walked. Each row goes through one lambda
 * that inserts it into the database and adds it to an in-memory image builder, so both receive the
 * same rows in the same order. Rows and stamp are committed together and the database is closed
 * before the image is written, because the image is bound to the stamp and to the change counter
 * read back from the file.
 */
#include "SyntheticIndex.h"

#include "image/ImageKeeper.h"
#include "image/SearchImageBuilder.h"
#include "index/IndexDatabase.h"
#include "index/IndexFiles.h"
#include "index/IndexHeader.h"

#include <array>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::array kWords = {
    "report", "invoice", "photo", "IMG", "DSC", "setup", "readme", "notes", "backup", "draft", "final",
    "budget", "meeting", "project", "data", "log", "config", "contract", "concert", "console", "summary",
    "letter", "song", "track", "album", "holiday", "screenshot", "scan", "thesis", "chapter", "index",
    "main", "util", "test", "module", "Makefile", "package", "release", "Video", "recording", "minutes",
};
constexpr std::array kForeignWords = {"café", "Übersicht", "résumé", "Привет", "документ", "Ελληνικά", "Straße"};
constexpr std::array kExtensions = {".txt", ".pdf", ".jpg", ".png", ".mp3", ".zip", ".c", ".h", ".cpp", "", ".log"};
constexpr std::array kFolderWords = {"src", "include", "docs", "Documents", "Pictures", "Music", "Projects",
                                     "build", "lib", "share", "cache", "data", "backup", "old", "test"};

// A modification time spread over twenty years, as the bench tree's, as the
// index stores it (FILETIME ticks).
std::uint64_t ModificationTime(std::mt19937& clock)
{
    constexpr std::int64_t kOldest = 1104537600; // 2005-01-01
    constexpr std::int64_t kNewest = 1767139200; // 2025-12-31
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    const std::int64_t seconds = std::uniform_int_distribution<std::int64_t>(kOldest, kNewest)(clock);
    // Shifts the epoch from 1970 to 1601 before scaling to ticks: the oldest time gives
    // (1104537600 + 11644473600) * 10,000,000 = 127490112000000000, which fits 64 bits.
    return static_cast<std::uint64_t>((seconds + kSecondsFrom1601To1970) * kTicksPerSecond);
}

} // namespace

bool WriteSyntheticIndex(const std::string& path, std::uint64_t rows, std::uint32_t seed, std::string& error)
{
    // Results are ignored, since there may be no earlier index or image to remove.
    unlink(path.c_str());
    unlink(ImagePathOf(path).c_str());
    IndexDatabase db;
    if (!db.CreateDatabase(path)) {
        error = "cannot create " + path;
        return false;
    }
    db.Close();
    if (!db.Open(path)) {
        error = "cannot open " + path;
        return false;
    }
    db.UseScratchSettings();
    // One transaction spans all the inserts and the stamp, up to the COMMIT near the end.
    db.Execute("BEGIN TRANSACTION");

    SearchImageBuilder image;
    std::mt19937 random(seed);
    // Times come from a generator of their own, so the names stay those of
    // an index written before rows had times.
    std::mt19937 clock(seed ^ 0x7157u);
    struct Folder {
        std::int64_t id;
        std::string path;
        int depth;
    };
    std::vector<Folder> folders;
    auto add = [&](std::int64_t parent, const std::string& name, int type, std::int64_t size) {
        const std::uint64_t mdate = ModificationTime(clock);
        const std::int64_t id = db.InsertRow(parent, name, size, type, &mdate);
        const std::string_view view = name;
        // Parent ids become image row numbers by subtracting one, so id 1 is row 0. This relies on
        // ids running from 1 without gaps in insertion order; parent 0 means no parent.
        image.Add(id, parent > 0 ? static_cast<std::uint32_t>(parent - 1) : SearchImageBuilder::kNoRow, &view, type,
                  size, static_cast<std::int64_t>(mdate));
        return id;
    };
    // The root is itself the first row, so the loop starts at 1, `folders` is never empty, and
    // even `rows` 0 yields one row.
    folders.push_back({add(0, "/synthetic", 0, 0), "/synthetic", 0});
    std::size_t current = 0;
    std::string name;
    for (std::uint64_t row = 1; row < rows; ++row) {
        if (random() % 11 == 0) {
            // Picks among the newest 64 folders: with 100 of them, indices 36 to 99.
            const Folder& parent = folders[folders.size() - 1 - random() % std::min<std::size_t>(folders.size(), 64)];
            // Below a parent already at depth 12 no folder is made; the row falls through and
            // becomes a file, keeping the total at `rows`.
            if (parent.depth < 12) {
                std::string child = parent.path + "/" + kFolderWords[random() % kFolderWords.size()] + " " +
                                    std::to_string(row);
                const int depth = parent.depth + 1;
                const std::int64_t id = add(parent.id, child, 0, 0);
                // May reallocate `folders` and leave `parent` dangling, so its path, id and depth
                // are used before this.
                folders.push_back({id, std::move(child), depth});
                current = folders.size() - 1;
                continue;
            }
        }
        name = random() % 20 == 0 ? kForeignWords[random() % kForeignWords.size()]
                                  : kWords[random() % kWords.size()];
        name += random() % 2 ? "_" : " ";
        name += std::to_string(random() % 100000);
        // Hits rows 50,000, 150,000 and so on, unless that row became a folder above.
        if (row % 100000 == 50000)
            name += " quetzalcoatl";
        name += kExtensions[random() % kExtensions.size()];
        static constexpr int kTypes[] = {1, 2, 3, 4, 5, 900};
        add(folders[current].id, name, kTypes[random() % 6], static_cast<std::int64_t>(random() % 10000000));
    }
    const std::uint32_t stamp = NewStamp();
    if (!WriteStamp(db.Handle(), stamp) || !db.Execute("COMMIT") || !db.Close()) {
        error = "cannot write " + path;
        return false;
    }
    image_format::Binding binding{};
    binding.stamp = stamp;
    // When the counter can't be read, the binding keeps its initial value.
    if (const auto counter = ReadChangeCounter(path))
        binding.changeCounter = *counter;
    if (Status written = ImageKeeper(path).WriteImage(image, binding); !written) {
        error = "cannot write the image of " + path + ": " + written.Reason();
        return false;
    }
    return true;
}
