// lumidex-bench-tree: builds a seeded, realistic folder tree for the
// benchmarks. The same seed and size give the same tree on any run.
//
//   lumidex-bench-tree [--entries N] [--seed S] DIR
//
// About one folder per ten files, folders nested up to 12 deep, files spread
// unevenly over them; names mixing words, numbers, spaces, quotes, '%' and
// '_', upper-case and missing extensions, non-ASCII words and a few names of
// over 200 bytes; sizes from empty to gigabytes, held as sparse files, and
// modification times spread over twenty years.

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// The root counts as depth 0, and PlanFolders never puts a folder at this depth on its list of
// possible parents, so no path has more than twelve folder names below the root.
constexpr int kMaxDepth = 12;
// Used as one folder in every eleven entries, since the folders count towards the total too: of
// 1,000,000 entries, 90,909 are folders and 909,091 are files.
constexpr int kFilesPerFolder = 10;
constexpr std::int64_t kMaxSize = std::int64_t{4} << 30;
// 2005-01-01 to 2025-12-31, in seconds since the epoch.
constexpr std::int64_t kOldest = 1104537600;
constexpr std::int64_t kNewest = 1767139200;
// The rare word of the benchmark's needles: in one name of every 100,000
// files; and one name of every 50,000 is over 200 bytes long. At fixed
// places, so that even a small tree has some.
constexpr std::string_view kRareWord = "quetzalcoatl";
constexpr std::int64_t kRareEvery = 100000;
constexpr std::int64_t kLongEvery = 50000;

constexpr std::array kWords = {
    "report", "invoice", "photo", "IMG", "DSC", "setup", "readme", "notes", "backup", "draft", "final",
    "budget", "meeting", "project", "data", "log", "config", "contract", "concert", "console", "summary",
    "letter", "song", "track", "album", "holiday", "screenshot", "scan", "thesis", "chapter", "index",
    "main", "util", "test", "module", "Makefile", "package", "release", "Video", "recording", "minutes",
    "agenda", "presentation", "schedule", "passport", "receipt", "statement", "manual", "guide", "icon",
    "logo", "banner", "theme", "wallpaper", "export", "import", "archive", "old", "new", "copy",
};
constexpr std::array kForeignWords = {
    "café", "Übersicht", "résumé", "naïve", "Ärger", "smörgåsbord", "Привет", "документ", "日本語", "写真",
    "Ελληνικά", "façade", "jalapeño", "Straße", "crème brûlée", "Zürich", "København", "São Paulo",
};
constexpr std::array kFolderWords = {
    "src", "include", "docs", "Documents", "Pictures", "Music", "Projects", "build", "lib", "share", "cache",
    ".config", "node_modules", "vendor", "assets", "images", "data", "backup", "old", "tmp", "test",
    "Photos from Holiday", "Album - Artist", "Downloads", "Desktop", "Videos", "reports", "clients",
    "2019", "2020", "2021", "2022", "2023", "Q1", "Q4", "misc", "samples", "fonts", "locale", "bin",
};
// The extensions the file categories know, the likeliest first.
constexpr std::array kKnownExtensions = {
    "txt", "jpg", "png", "pdf", "html", "mp3", "zip", "gz", "doc", "xls", "gif", "exe", "jpeg",
    "ppt", "ps", "bmp", "ico", "wav", "ogg", "rar", "tar", "bz2", "tgz", "bat", "com", "vbs",
};
constexpr std::array kOtherExtensions = {
    "c", "h", "cpp", "py", "js", "json", "xml", "css", "md", "log", "conf", "o", "so", "a", "svg",
    "mp4", "mkv", "docx", "xlsx", "odt", "csv", "ini", "sh", "dat", "bak", "tmp", "ttf", "deb", "iso",
};

// Plans the whole folder tree in memory, then writes it out: PlanFolders, SpreadFiles,
// MakeFolders, MakeFiles, in that order, driven by Build. All choices draw from the one engine in
// m_random, so the tree depends on the order of the draws as well as on the seed; a draw added,
// dropped or moved changes what follows it. Nothing resets the list or the counters, so one object
// builds one tree.
class TreeGenerator {
public:
    explicit TreeGenerator(std::uint64_t seed) : m_random(seed) {}

    bool Build(const std::string& root, std::int64_t entries);

private:
    struct Folder {
        // An index into m_folders, -1 for the root. A parent is always planned before its
        // children, so its index is the smaller one.
        int parent;
        int depth;
        std::string path; // relative to the root; empty for the root itself
        int files = 0;
    };

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_random) < p; }
    template <typename List> const char* Pick(const List& list)
    {
        // Both bounds are inclusive, hence the - 1, and every entry is equally likely. The list
        // must not be empty, or the upper bound would wrap round.
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(m_random)];
    }
    int Number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::string Word();
    std::string FolderName();
    std::string FileName();
    std::string Extension();
    std::int64_t FileSize();
    timespec ModificationTime();

    void PlanFolders(std::int64_t count);
    void SpreadFiles(std::int64_t count);
    bool MakeFolders(int rootFd);
    bool MakeFiles(int rootFd);
    bool MakeFile(int folderFd, std::string name);

    std::mt19937_64 m_random;
    std::vector<Folder> m_folders;
    std::int64_t m_made = 0;
    // Counts the names handed out by FileName, not the files created; it decides which names
    // become rare or long.
    std::int64_t m_files = 0;
    std::int64_t m_longNames = 0;
    std::int64_t m_rareNames = 0;
};

std::string TreeGenerator::Word()
{
    // These words leave before the upper-casing below, which works byte by byte and could not
    // change a letter of several bytes.
    if (Chance(0.02))
        return Pick(kForeignWords);
    std::string word = Pick(kWords);
    if (Chance(0.1))
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    return word;
}

std::string TreeGenerator::FolderName()
{
    std::string name = Chance(0.7) ? Pick(kFolderWords) : Word();
    if (Chance(0.3))
        name.append(Chance(0.5) ? " " : "_").append(std::to_string(Number(1, 2025)));
    return name;
}

std::string TreeGenerator::FileName()
{
    // The empty join runs words together, so "photo" and "IMG" can give "photoIMG", while "_"
    // before a number gives names like "IMG_4821".
    static constexpr std::array kJoins = {" ", "_", "-", "", "."};
    std::string name = Chance(0.03) ? "." : "";
    const int words = Number(1, 3);
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            name += Pick(kJoins);
        name += Word();
    }
    if (Chance(0.5))
        name.append(Pick(kJoins)).append(std::to_string(Number(0, 99999)));
    if (Chance(0.01))
        name.append(" (").append(std::to_string(Number(1, 9))).append(")");
    // The opening and closing quotes are drawn separately, so a name may start with one kind and
    // end with the other.
    if (Chance(0.005))
        name = std::string(Chance(0.5) ? "'" : "\"").append(name).append(Chance(0.5) ? "'" : "\"");
    if (Chance(0.005))
        name += " 100%";
    // Counted from zero, so files 2, 100,002 and so on get the rare word and files 1, 50,001,
    // 100,001 become long. The remainders differ, so no name gets both, and a tree of three files
    // already has one of each.
    const std::int64_t file = m_files++;
    if (file % kRareEvery == 2) {
        name += " ";
        name += kRareWord;
        ++m_rareNames;
    }
    if (file % kLongEvery == 1) {
        // Names near the file system's 255-byte limit.
        while (name.size() < 210)
            name.append(" ").append(Word());
        // With a name of at most 240 bytes, a dot and the longest extension, "tar.gz", make 247,
        // which leaves eight bytes for the "~1" that MakeFile adds to a taken name.
        name.resize(std::min<std::size_t>(name.size(), 240));
        // Continuation bytes have the form 10xxxxxx; this loop drops those at the end and the next
        // test drops the lead byte they belonged to. A complete last letter goes as well: "café"
        // ends in C3 A9 and becomes "caf". A name ending in ASCII is left as it is.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xc0) == 0x80)
            name.pop_back(); // never end inside a UTF-8 sequence
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xc0)
            name.pop_back();
        ++m_longNames;
    }
    if (!Chance(0.1))
        name.append(".").append(Extension());
    return name;
}

std::string TreeGenerator::Extension()
{
    std::string extension = Chance(0.6) ? Pick(kKnownExtensions) : Pick(kOtherExtensions);
    if (Chance(0.08))
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::toupper(c); });
    // The comparison is case-sensitive and comes after the upper-casing, so "GZ" stays as it is
    // and only a lower-case "gz" can become "tar.gz".
    if (extension == "gz" && Chance(0.5))
        extension = "tar.gz";
    return extension;
}

std::int64_t TreeGenerator::FileSize()
{
    if (Chance(0.05))
        return 0;
    // Log-normal around a few kilobytes, with a long tail into gigabytes.
    const double size = std::exp(std::normal_distribution<double>(8.0, 2.5)(m_random));
    // The median is e^8, about 2,980 bytes, and one standard deviation more gives about 36,000.
    // The cast drops the fraction, so a draw below 1 also yields an empty file; the rare draw
    // above 4 GiB is cut to that.
    return std::min<std::int64_t>(kMaxSize, static_cast<std::int64_t>(size));
}

timespec TreeGenerator::ModificationTime()
{
    timespec time{};
    time.tv_sec = std::uniform_int_distribution<std::int64_t>(kOldest, kNewest)(m_random);
    time.tv_nsec = std::uniform_int_distribution<long>(0, 999999999)(m_random);
    return time;
}

// A random recursive tree: each new folder goes under a folder picked from
// those not yet at the deepest level.
void TreeGenerator::PlanFolders(std::int64_t count)
{
    // The root must be entry 0 with an empty path: MakeFolders skips that entry because Build has
    // already made the directory, and MakeFiles knows the root by the empty path.
    m_folders.push_back({-1, 0, "", 0});
    // Indexes of the folders that may still get children. Nothing is ever removed and the root is
    // in from the start, so the list is never empty and size() - 1 below cannot wrap.
    std::vector<int> open{0};
    std::unordered_set<std::string> taken;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t slot = std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(m_random);
        const int parent = open[slot];
        const int depth = m_folders[parent].depth + 1;
        std::string path = m_folders[parent].path;
        if (!path.empty())
            path += '/';
        path += FolderName();
        // A name already taken among its siblings gets a number.
        const std::string base = path;
        // The insert both tests the path and reserves it. The set holds whole relative paths, so
        // equal names under different parents do not clash; a second "src/docs" becomes "src/docs
        // #2" and a third "src/docs #3".
        for (int n = 2; !taken.insert(path).second; ++n)
            path = base + " #" + std::to_string(n);
        m_folders.push_back({parent, depth, std::move(path), 0});
        if (depth < kMaxDepth)
            open.push_back(static_cast<int>(m_folders.size() - 1));
    }
}

// Files go to folders in proportion to a log-normal weight: most folders hold
// a handful, some hold hundreds.
void TreeGenerator::SpreadFiles(std::int64_t count)
{
    // One weight per folder, the root included, so files can also lie directly in the root. The
    // weights need not add up to anything, as the discrete distribution scales them itself.
    std::vector<double> weights;
    weights.reserve(m_folders.size());
    std::lognormal_distribution<double> weight(0.0, 1.2);
    for (std::size_t i = 0; i < m_folders.size(); ++i)
        weights.push_back(weight(m_random));
    std::discrete_distribution<std::size_t> folder(weights.begin(), weights.end());
    // Each file is one draw, so the folder counts add up to exactly `count`, and a folder may well
    // end up with none.
    for (std::int64_t i = 0; i < count; ++i)
        ++m_folders[folder(m_random)].files;
}

bool TreeGenerator::MakeFolders(int rootFd)
{
    // Going in list order makes each parent before its children, which mkdirat needs as it creates
    // only the last part of a path.
    for (std::size_t i = 1; i < m_folders.size(); ++i) {
        if (mkdirat(rootFd, m_folders[i].path.c_str(), 0755) != 0) {
            std::fprintf(stderr, "lumidex-bench-tree: cannot make %s: %s\n", m_folders[i].path.c_str(),
                         std::strerror(errno));
            return false;
        }
        ++m_made;
    }
    return true;
}

bool TreeGenerator::MakeFile(int folderFd, std::string name)
{
    // Kept so that each retry starts from the first name: "a.txt", then "a.txt~1", then "a.txt~2",
    // not "a.txt~1~2".
    const std::string base = name;
    for (int attempt = 1;; ++attempt) {
        // FileName may give the same name twice in a folder. O_EXCL turns that into EEXIST, which
        // leads to the next attempt; without it the second file would silently take over the
        // first, and the tree would be short of an entry.
        const int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Size and time are drawn once the file exists, so failed attempts take nothing from
            // the random sequence.
            const std::int64_t size = FileSize();
            const timespec mtime = ModificationTime();
            const timespec times[2] = {mtime, mtime};
            // ftruncate lengthens the file without writing data, which keeps it sparse. The times
            // must be set after it, because changing the size also updates the modification time.
            const bool ok = (size == 0 || ftruncate(fd, size) == 0) && futimens(fd, times) == 0;
            close(fd);
            if (!ok)
                std::fprintf(stderr, "lumidex-bench-tree: cannot size %s: %s\n", name.c_str(), std::strerror(errno));
            ++m_made;
            return ok;
        }
        if (errno != EEXIST) {
            std::fprintf(stderr, "lumidex-bench-tree: cannot create %s: %s\n", name.c_str(), std::strerror(errno));
            return false;
        }
        name = base + "~" + std::to_string(attempt);
    }
}

bool TreeGenerator::MakeFiles(int rootFd)
{
    for (const Folder& folder : m_folders) {
        if (folder.files == 0)
            continue;
        // The root needs dup because openat does not accept an empty path. Either way the
        // descriptor belongs to this loop and is closed before the next folder, so only one folder
        // is open at a time.
        const int fd = folder.path.empty() ? dup(rootFd)
                                           : openat(rootFd, folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool ok = true;
        for (int i = 0; i < folder.files && ok; ++i)
            ok = MakeFile(fd, FileName());
        close(fd);
        if (!ok)
            return false;
    }
    return true;
}

bool TreeGenerator::Build(const std::string& root, std::int64_t entries)
{
    // An existing directory is an error, so the tree is never mixed with older files. The parent
    // of `root` must exist.
    if (mkdir(root.c_str(), 0755) != 0) {
        std::fprintf(stderr, "lumidex-bench-tree: cannot make %s: %s\n", root.c_str(), std::strerror(errno));
        return false;
    }
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0)
        return false;

    // Integer division: fewer than 11 entries give no folders, and all the files go into the root.
    const std::int64_t folders = entries / (kFilesPerFolder + 1);
    PlanFolders(folders);
    SpreadFiles(entries - folders);
    const bool ok = MakeFolders(rootFd) && MakeFiles(rootFd);
    close(rootFd);

    int deepest = 0;
    for (const Folder& folder : m_folders)
        deepest = std::max(deepest, folder.depth);
    std::printf("%s: %lld entries (%lld folders, %lld files), %d levels deep, %lld long names, "
                "%lld names with '%s'\n",
                root.c_str(), static_cast<long long>(m_made), static_cast<long long>(folders),
                static_cast<long long>(m_made - folders), deepest, static_cast<long long>(m_longNames),
                static_cast<long long>(m_rareNames), std::string(kRareWord).c_str());
    return ok;
}

bool ParseNumber(const char* text, std::int64_t& value)
{
    // The whole text must be a number: "10k" stops early and fails, as do an empty text, a leading
    // "+", a negative number and one too large for 64 bits. `value` may have been changed even
    // when the result is false.
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end && value >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::int64_t entries = 1000000;
    std::int64_t seed = 1;
    const char* root = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option standing last, with no value after it, fails this test and the next one, and
        // so ends in the usage message, as does a second directory.
        if ((arg == "--entries" || arg == "--seed") && i + 1 < argc) {
            if (!ParseNumber(argv[++i], arg == "--entries" ? entries : seed)) {
                std::fprintf(stderr, "lumidex-bench-tree: bad number '%s'\n", argv[i]);
                return 2;
            }
        } else if (!root && !arg.starts_with("-")) {
            root = argv[i];
        } else {
            std::fprintf(stderr, "usage: lumidex-bench-tree [--entries N] [--seed S] DIR\n");
            return 2;
        }
    }
    if (!root) {
        std::fprintf(stderr, "usage: lumidex-bench-tree [--entries N] [--seed S] DIR\n");
        return 2;
    }
    TreeGenerator generator(static_cast<std::uint64_t>(seed));
    // Exit status 1 means the tree could not be built completely; 2 is kept for a wrong command
    // line.
    return generator.Build(root, entries) ? 0 : 1;
}
