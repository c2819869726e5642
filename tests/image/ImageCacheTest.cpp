#include "image/ImageCache.h"
#include "image/ImageKeeper.h"
#include "image/ImageRebuilder.h"
#include "image/SearchImage.h"
#include "image/SectionSum.h"
#include "index/IndexDatabase.h"
#include "index/IndexFiles.h"
#include "search/Searcher.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// An index with enough rows that its image spans a few hundred pages, and
// its image beside it.
class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(m_index), 1);
        db.Execute("BEGIN");
        const std::int64_t root = db.InsertRow(0, "/data", 0, 0, nullptr);
        for (int i = 0; i < 20000; ++i)
            db.InsertRow(root, "a file of the cache test number " + std::to_string(i) + ".txt", i, 1, nullptr);
        db.Execute("PRAGMA user_version = 777");
        ASSERT_TRUE(db.Execute("COMMIT"));
        db.Close();
        const auto made = ImageKeeper(m_index).EnsureImage();
        ASSERT_TRUE(made) << made.Reason();
    }

    TempFolder m_dir;
    const std::string m_index = m_dir / "index.db";
    const std::string m_imagePath = ImagePathOf(m_index);
};

// The image `cache` maps of the file at `path`, or null.
std::shared_ptr<const SearchImage> Mapped(ImageCache& cache, const std::string& path)
{
    auto image = cache.Open(path);
    return image ? *image : nullptr;
}

// The bytes of the process's mapping that holds `at` which are resident now.
std::size_t ResidentBytesOfMappingAt(const void* at)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    bool inside = false;
    for (const std::string& line : FileLines("/proc/self/smaps")) {
        unsigned long begin = 0, end = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%lx%c%lx ", &begin, &dash, &end) == 3 && dash == '-') {
            inside = begin <= address && address < end;
            continue;
        }
        std::size_t kib = 0;
        if (inside && std::sscanf(line.c_str(), "Rss: %zu kB", &kib) == 1)
            return kib * 1024;
    }
    ADD_FAILURE() << "no mapping holds the address";
    return 0;
}

// Where the section `kind` of the image file at `path` starts.
std::uint64_t SectionOffset(const std::string& path, image_format::SectionKind kind)
{
    image_format::Header header{};
    const std::string bytes = FileBytes(path);
    std::memcpy(&header, bytes.data(), std::min(bytes.size(), sizeof header));
    for (std::uint32_t i = 0; i < header.sectionCount && i < image_format::kMaxSections; ++i)
        if (header.sections[i].kind == kind)
            return header.sections[i].offset;
    ADD_FAILURE() << "no section of kind " << kind;
    return 0;
}

// Every reader of the process that opens the same image file gets the one
// mapping: searchers, the background rebuild, the cache asked directly. A
// file put in place by rename is another file with a mapping of its own,
// and a mapping goes with its last reader.
TEST_F(ImageCacheTest, OneMappingServesEveryReaderOfAFile)
{
    ImageCache cache;
    std::shared_ptr<const SearchImage> first = Mapped(cache, m_imagePath);
    ASSERT_TRUE(first);
    EXPECT_EQ(Mapped(cache, m_imagePath), first);
    EXPECT_EQ(cache.MappedCount(), 1u);

    const std::string copy = m_dir / "copy.image";
    std::filesystem::copy_file(m_imagePath, copy);
    ASSERT_EQ(std::rename(copy.c_str(), m_imagePath.c_str()), 0);
    std::shared_ptr<const SearchImage> replaced = Mapped(cache, m_imagePath);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(Mapped(cache, m_imagePath), replaced);
    EXPECT_EQ(cache.MappedCount(), 2u) << "the old file stays mapped while a reader holds it";
    first.reset();
    EXPECT_EQ(cache.MappedCount(), 1u);
    replaced.reset();
    EXPECT_EQ(cache.MappedCount(), 0u) << "the cache keeps no image alive";
    EXPECT_TRUE(Mapped(cache, m_imagePath)) << "mapped anew";
    EXPECT_FALSE(cache.Open(m_dir / "missing.image"));

    // The window's searches, the desktop's and the rebuild share the
    // process's one mapping.
    Searcher window(m_index), desktop(m_index);
    window.SetVerifyImages(true);
    desktop.SetVerifyImages(true);
    ASSERT_TRUE(window.Follow());
    ASSERT_TRUE(desktop.Follow());
    ASSERT_TRUE(window.Image() && desktop.Image()) << window.ImageProblem() << desktop.ImageProblem();
    EXPECT_EQ(window.Image(), desktop.Image());
    ImageRebuilder rebuild;
    ASSERT_TRUE(rebuild.Start(m_index));
    rebuild.Join();
    ASSERT_TRUE(rebuild.Outcome()) << rebuild.Outcome().Reason();
    EXPECT_EQ(*rebuild.Outcome(), window.Image()) << "kept, not made again nor mapped twice";
}

// Checking an image reads all of it, yet leaves none of it mapped in the
// process, even pages a scan had mapped before: the searches map again the
// few they read. An image in the process's own memory keeps every byte.
TEST_F(ImageCacheTest, CheckingAnImageLeavesNoneOfItResident)
{
    const auto image = SearchImage::Open(m_imagePath);
    ASSERT_TRUE(image) << image.Reason();
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_GT((*image)->ByteSize(), 200 * page);
    const std::string_view names = (*image)->StoredBlob();
    std::uint64_t read = 0;
    for (std::size_t at = 0; at < names.size(); at += page)
        read += static_cast<unsigned char>(names[at]);
    EXPECT_GT(read, 0u);
    EXPECT_GE(ResidentBytesOfMappingAt(names.data()), names.size()) << "a scan maps what it reads";

    ASSERT_TRUE((*image)->Verify());
    // At most the pages of the header and of the sums, read after the last section.
    EXPECT_LE(ResidentBytesOfMappingAt(names.data()), 4 * page);
    EXPECT_EQ((*image)->OwnName(1), "a file of the cache test number 0.txt");

    const std::string bytes = FileBytes(m_imagePath);
    SearchImage::Bytes memory((bytes.size() + 7) / 8);
    std::memcpy(memory.data(), bytes.data(), bytes.size());
    const auto inMemory = SearchImage::FromBytes(std::move(memory), bytes.size());
    ASSERT_TRUE(inMemory) << inMemory.Reason();
    ASSERT_TRUE((*inMemory)->Verifiable());
    EXPECT_TRUE((*inMemory)->Verify());
    EXPECT_TRUE((*inMemory)->Verify()) << "its bytes are all still there";
    EXPECT_EQ((*inMemory)->OwnName(20000), "a file of the cache test number 19999.txt");
}

// A mapping is checked once, whoever asks: a later VerifyOnce gives the
// first answer without reading the image again, where Verify reads it anew.
TEST_F(ImageCacheTest, AMappingIsCheckedOnceForEveryReader)
{
    const auto image = SearchImage::Open(m_imagePath);
    ASSERT_TRUE(image) << image.Reason();
    EXPECT_TRUE((*image)->VerifyOnce());
    // Damaged in place, behind the mapping's back, which sees it.
    std::fstream file(m_imagePath, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(SectionOffset(m_imagePath, image_format::kNames) + 100));
    file.put('#');
    file.close();
    EXPECT_FALSE((*image)->Verify()) << "read anew";
    EXPECT_TRUE((*image)->VerifyOnce()) << "the first answer, not read again";
    const auto another = SearchImage::Open(m_imagePath);
    ASSERT_TRUE(another);
    EXPECT_FALSE((*another)->VerifyOnce()) << "another mapping is checked for itself";
}

// A section's sum is the same whatever pieces its bytes come in.
TEST(SectionSummerTest, PiecesOfAnyLengthSumAsTheWhole)
{
    std::mt19937 random(7);
    for (const std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 1000u, 4099u}) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        const std::uint64_t whole = SectionSum(bytes);
        for (const std::size_t piece : {1u, 7u, 8u, 31u, 32u, 33u, 100u}) {
            SectionSummer summer;
            for (std::size_t at = 0; at < length; at += piece)
                summer.Add(std::string_view(bytes).substr(at, piece));
            summer.Add({});
            EXPECT_EQ(summer.Sum(), whole) << length << " bytes in pieces of " << piece;
        }
    }
}

} // namespace
