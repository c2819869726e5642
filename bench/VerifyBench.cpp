// lumidex-bench-verify: ways of checking a search image against its
// sections' sums, and what each leaves resident.
//
//   lumidex-bench-verify [--repeat N] --db FILE
//   lumidex-bench-verify [--repeat N] --synthetic ROWS
//
// The image beside the index at FILE (or of a synthetic index of ROWS rows,
// written into a temporary folder and removed at the end) is summed, the
// page cache warm, in each of these ways, each on a new mapping of the file
// as a reader that checks a new image has it:
// - the mapping's pages all mapped at once, summed and left mapped;
// - the same, and the pages dropped from the process afterwards;
// - the mapping a chunk at a time: mapped, summed, dropped;
// - the file read through pread a chunk at a time into a buffer, the
//   mapping untouched.
// - SearchImage::Verify as the readers call it.
// For each: the best of N times, the resident memory the process holds
// afterwards above what it held before, and the most it held meanwhile.

#include "SyntheticIndex.h"
#include "image/SearchImage.h"
#include "image/SearchImageFormat.h"
#include "image/SectionSum.h"
#include "index/IndexFiles.h"
#include "platform/MappedFile.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A line of /proc/self/status in KiB.
long StatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// Lets VmHWM start again from what is resident now.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Image {
    UniqueFd fd;
    MappedFile mapping;
    image_format::Header header{};
};

bool OpenImage(const std::string& path, Image& image)
{
    image.fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return image.fd.IsOpen() && image.mapping.Map(image.fd.Get()) &&
           pread(image.fd.Get(), &image.header, sizeof image.header, 0) == static_cast<ssize_t>(sizeof image.header);
}

// Every section's sum, in the header's order, the bytes of each given by
// `sum` (which reads them as the way measured does).
using SumOf = std::function<std::uint64_t(const image_format::Section&)>;
std::uint64_t SumAll(const Image& image, const SumOf& sum)
{
    std::uint64_t all = 0;
    const std::uint32_t count = std::min(image.header.sectionCount, image_format::kMaxSections);
    for (std::uint32_t i = 0; i < count; ++i)
        if (image.header.sections[i].kind != image_format::kSectionSums)
            all ^= sum(image.header.sections[i]);
    return all;
}

const char* Base(const Image& image) { return static_cast<const char*>(image.mapping.Data()); }

void Populate(const char* begin, std::size_t length)
{
#ifdef MADV_POPULATE_READ
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
    madvise(reinterpret_cast<void*>(first), reinterpret_cast<std::uintptr_t>(begin + length) - first,
            MADV_POPULATE_READ);
#else
    (void)begin;
    (void)length;
#endif
}

// Drops the whole pages inside [begin, begin + length) from the process.
void Drop(const char* begin, std::size_t length)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(begin + length) / page * page;
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::uint64_t WholeMapped(const Image& image, bool drop)
{
    Populate(Base(image), image.mapping.Size());
    const std::uint64_t sum = SumAll(image, [&](const image_format::Section& section) {
        return SectionSum(std::string_view(Base(image) + section.offset, section.length));
    });
    if (drop)
        Drop(Base(image), image.mapping.Size());
    return sum;
}

std::uint64_t ChunkMapped(const Image& image, std::size_t chunk)
{
    return SumAll(image, [&](const image_format::Section& section) {
        SectionSummer summer;
        for (std::uint64_t at = 0; at < section.length; at += chunk) {
            const char* begin = Base(image) + section.offset + at;
            const std::size_t length = std::min<std::uint64_t>(chunk, section.length - at);
            Populate(begin, length);
            summer.Add(std::string_view(begin, length));
            Drop(begin, length);
        }
        return summer.Sum();
    });
}

std::uint64_t ChunkRead(const Image& image, std::vector<char>& buffer)
{
    return SumAll(image, [&](const image_format::Section& section) {
        SectionSummer summer;
        for (std::uint64_t at = 0; at < section.length;) {
            const std::size_t wanted = std::min<std::uint64_t>(buffer.size(), section.length - at);
            const ssize_t got = pread(image.fd.Get(), buffer.data(), wanted, static_cast<off_t>(section.offset + at));
            if (got <= 0)
                return std::uint64_t{0};
            summer.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            at += static_cast<std::uint64_t>(got);
        }
        return summer.Sum();
    });
}

void Measure(const char* way, const std::string& path, int repeat, const std::function<std::uint64_t(Image&)>& check)
{
    double best = std::numeric_limits<double>::max();
    long heldKib = 0, peakKib = 0;
    std::uint64_t sum = 0;
    for (int i = 0; i < repeat; ++i) {
        Image image;
        if (!OpenImage(path, image)) {
            std::fprintf(stderr, "lumidex-bench-verify: cannot map %s\n", path.c_str());
            std::exit(1);
        }
        ResetPeak();
        const long before = StatusKib("VmRSS");
        const Clock::time_point start = Clock::now();
        sum = check(image);
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        heldKib = StatusKib("VmRSS") - before;
        peakKib = StatusKib("VmHWM") - before;
    }
    std::printf("  %-44s %8.2f ms %8.1f MiB held %8.1f MiB at most   (sums %016llx)\n", way, best, heldKib / 1024.0,
                peakKib / 1024.0, static_cast<unsigned long long>(sum));
}

} // namespace

int main(int argc, char** argv)
{
    std::string db;
    std::uint64_t synthetic = 0;
    int repeat = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--db" && i + 1 < argc)
            db = argv[++i];
        else if (arg == "--synthetic" && i + 1 < argc)
            synthetic = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: lumidex-bench-verify [--repeat N] (--db FILE | --synthetic ROWS)\n");
            return 2;
        }
    }
    std::filesystem::path scratch;
    if (synthetic) {
        scratch = std::filesystem::temp_directory_path() / ("lumidex-bench-verify-" + std::to_string(getpid()));
        std::filesystem::create_directories(scratch);
        db = (scratch / "Lumidex.db").string();
        std::string error;
        if (!WriteSyntheticIndex(db, synthetic, 1, error)) {
            std::fprintf(stderr, "lumidex-bench-verify: %s\n", error.c_str());
            return 1;
        }
    }
    if (db.empty()) {
        std::fprintf(stderr, "usage: lumidex-bench-verify [--repeat N] (--db FILE | --synthetic ROWS)\n");
        return 2;
    }
    const std::string path = ImagePathOf(db);
    std::error_code ignored;
    std::printf("checking %s (%.1f MiB), best of %d\n", path.c_str(),
                static_cast<double>(std::filesystem::file_size(path, ignored)) / (1 << 20), repeat);
    Measure("the mapping whole, left mapped", path, repeat, [](Image& image) { return WholeMapped(image, false); });
    Measure("the mapping whole, then dropped", path, repeat, [](Image& image) { return WholeMapped(image, true); });
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4} << 20, std::size_t{16} << 20}) {
        const std::string way = "the mapping " + std::to_string(chunk >> 20) + " MiB at a time, each dropped";
        Measure(way.c_str(), path, repeat, [chunk](Image& image) { return ChunkMapped(image, chunk); });
    }
    for (const std::size_t chunk : {std::size_t{64} << 10, std::size_t{256} << 10, std::size_t{1} << 20,
                                    std::size_t{4} << 20}) {
        const std::string way = "pread " + std::to_string(chunk >> 10) + " KiB at a time";
        Measure(way.c_str(), path, repeat, [chunk](Image& image) {
            std::vector<char> buffer(chunk);
            return ChunkRead(image, buffer);
        });
    }
    Measure("SearchImage::Verify", path, repeat, [&path](Image&) {
        const auto image = SearchImage::Open(path);
        return image && (*image)->Verify() ? std::uint64_t{1} : std::uint64_t{0};
    });
    if (!scratch.empty())
        std::filesystem::remove_all(scratch, ignored);
    return 0;
}
