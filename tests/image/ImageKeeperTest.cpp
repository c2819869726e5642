#include "image/ImageBinding.h"
#include "image/ImageKeeper.h"
#include "image/SearchImage.h"
#include "index/IndexDatabase.h"
#include "index/IndexFiles.h"
#include "index/IndexTable.h"
#include "search/Searcher.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <iterator>
#include <string>

namespace {

// An index as a run leaves it, with a stamp: /r, /r/a, /r/a/x.txt, /r/z.txt.
std::string MakeIndex(const TempFolder& folder)
{
    const std::string path = folder / "index.db";
    IndexDatabase db;
    EXPECT_EQ(db.Open(path), 1);
    db.Execute("BEGIN");
    const std::int64_t root = db.InsertRow(0, "/r", 0, 0, nullptr);
    const std::int64_t a = db.InsertRow(root, "/r/a", 0, 0, nullptr);
    db.InsertRow(a, "x.txt", 5, 1, nullptr);
    db.InsertRow(root, "z.txt", 7, 1, nullptr);
    db.Execute("PRAGMA user_version = 4242");
    db.Execute("COMMIT");
    return path;
}

// Opening an index to change it adds a lookup to the file, which moves its
// change counter on: the image of the same rows is kept, bound anew, rather
// than made again from every row; an image of other rows is left as it is.
TEST(ImageKeeperTest, KeepsTheSearchImageOfItsRowsWhenTheLookupIsAdded)
{
    for (const bool sameIndex : {true, false}) {
        TempFolder folder;
        const std::string path = MakeIndex(folder), imagePath = ImagePathOf(path);
        ImageKeeper keeper(path);
        ASSERT_TRUE(keeper.EnsureImage());
        if (!sameIndex) {
            IndexDatabase db;
            ASSERT_EQ(db.Open(path), 1);
            ASSERT_TRUE(db.Execute("UPDATE files SET size = 99 WHERE filename = 'z.txt'"));
        }
        const std::string before = FileBytes(imagePath);

        IndexTable table;
        const auto opened = table.Open(path);
        ASSERT_TRUE(opened) << opened.Reason();
        ASSERT_TRUE(keeper.KeepThroughLookup(table.Handle(), *opened));
        const auto image = SearchImage::Open(imagePath);
        ASSERT_TRUE(image) << image.Reason();
        const auto now = ReadBinding(table.Handle(), path);
        ASSERT_TRUE(now);
        EXPECT_EQ(SameBinding((*image)->Binding(), *now), sameIndex);
        const std::string after = FileBytes(imagePath);
        ASSERT_EQ(after.size(), before.size());
        const std::size_t header = sameIndex ? sizeof(image_format::Header) : 0;
        EXPECT_TRUE(after.compare(header, std::string::npos, before, header) == 0) << "the rows are the same";
    }
}

// A batch can change the index file with no row to show for it (a row added
// and gone again before it ended): the overlay is bound to the file as it
// now is all the same, or every reader would search through SQL.
TEST(ImageKeeperTest, ABatchThatLeftNoRowChangedKeepsReadersOnTheImage)
{
    TempFolder folder;
    const std::string path = MakeIndex(folder);
    IndexTable table;
    const auto opened = table.Open(path);
    ASSERT_TRUE(opened) << opened.Reason();
    ImageKeeper keeper(path);
    ASSERT_TRUE(keeper.Adopt(table.Handle()));

    ASSERT_TRUE(table.Begin());
    const auto added = table.Insert(1, "gone.txt", 1, 0, 0);
    ASSERT_TRUE(added);
    ASSERT_TRUE(table.Delete(*added));
    ASSERT_TRUE(table.Commit());
    ASSERT_TRUE(keeper.AfterBatch(table.Handle()));

    Searcher reader(path);
    reader.SetTimingsPath(folder / "timings.txt");
    const auto found = reader.Query("x.txt", 0);
    ASSERT_TRUE(found) << found.Reason();
    EXPECT_EQ((*found)->size(), 1u);
    EXPECT_TRUE(reader.Image()) << "searched through SQL: " << reader.ImageProblem();

    // A search merged with the overlay times itself as any other does.
    std::vector<std::string> counts;
    for (const std::string& line : FileLines(folder / "timings.txt"))
        counts.push_back(line.substr(0, line.find(" (")) + line.substr(line.find(", count")));
    EXPECT_EQ(counts, (std::vector<std::string>{"timer: sqlite3_step, count: 2\r", "timer: ProcessRow, count: 1\r",
                                                "timer: Query total, count: 1\r"}));
}

// A folder the keeper may not write to: the overlay and a fold fail with the
// system's reason and leave the image as it was; searches go through SQL
// meanwhile, and back to the image once an overlay can be written again.
TEST(ImageKeeperTest, AFolderItMayNotWriteFailsTheOverlayAndTheFold)
{
    TempFolder folder;
    const std::string data = folder / "data";
    std::filesystem::create_directory(data);
    chmod(folder.Path().c_str(), 0755);
    chmod(data.c_str(), 0777); // the child, as nobody, makes it its own below
    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        const std::string private_ = data + "/mine";
        mkdir(private_.c_str(), 0755);
        const std::string path = private_ + "/index.db";
        {
            IndexDatabase db;
            db.Open(path);
            db.Execute("BEGIN");
            db.InsertRow(db.InsertRow(0, "/r", 0, 0, nullptr), "x.txt", 5, 1, nullptr);
            db.Execute("PRAGMA user_version = 4242");
            db.Execute("COMMIT");
        }
        IndexTable table;
        ImageKeeper keeper(path);
        if (!table.Open(path) || !keeper.Adopt(table.Handle()))
            return 3;
        const std::string image = FileBytes(ImagePathOf(path));
        if (!table.Begin() || !table.Insert(1, "new.txt", 1, 0, 0) || !table.Commit())
            return 4;
        keeper.NoteChanges({{3}, {}, {}});
        chmod(private_.c_str(), 0555);
        const Status overlay = keeper.AfterBatch(table.Handle());
        const Status fold = keeper.Fold(table.Handle());
        if (overlay || overlay.Code() != ErrorCode::Denied || fold || fold.Code() != ErrorCode::Denied)
            return 5;
        if (FileBytes(ImagePathOf(path)) != image)
            return 6; // the image is left as it was
        Searcher reader(path);
        const auto found = reader.Query("new", 0);
        if (!found || (*found)->size() != 1 || reader.Image())
            return 7; // through SQL, with the new row
        chmod(private_.c_str(), 0755);
        if (!keeper.AfterBatch(table.Handle()))
            return 8;
        const auto again = reader.Query("new", 0);
        return again && (*again)->size() == 1 && reader.Image() ? 0 : 9;
    });
    EXPECT_EQ(status, 0);
}

// An image cut short is no image of the index: adding the lookup keeps
// nothing of it (no copy of a part), and adopting the index makes a whole one.
TEST(ImageKeeperTest, AnImageCutShortIsNotBoundAnewButMadeAgain)
{
    TempFolder folder;
    const std::string path = MakeIndex(folder), imagePath = ImagePathOf(path);
    ASSERT_TRUE(ImageKeeper(path).EnsureImage());
    const std::string whole = FileBytes(imagePath);
    std::filesystem::resize_file(imagePath, whole.size() - 64);
    const std::string cut = FileBytes(imagePath);

    IndexTable table;
    const auto opened = table.Open(path);
    ASSERT_TRUE(opened && opened->added);
    ImageKeeper keeper(path);
    ASSERT_TRUE(keeper.KeepThroughLookup(table.Handle(), *opened));
    EXPECT_EQ(FileBytes(imagePath), cut) << "left as it was";
    ASSERT_TRUE(keeper.Adopt(table.Handle()));
    Searcher reader(path);
    const auto found = reader.Query("x.txt", 0);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->size(), 1u);
    EXPECT_TRUE(reader.Image()) << reader.ImageProblem();
}

} // namespace
