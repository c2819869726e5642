/*
 * Sorts what searches find by name, folder, size and time, rising and falling, and checks each
 * result against a slow comparison kept apart from the program's own sorting code. The fixture
 * writes an index and has an image made of it. Each test then brings the index or its image into
 * another state and calls ExpectEveryOrder, which searches afresh and hands each sorted list to
 * ExpectSorted. There the rows are copied out as Shown values, compared as a multiset and then
 * walked pair by pair with Reference.
 */
#include "image/ImageKeeper.h"
#include "index/IndexDatabase.h"
#include "index/IndexFiles.h"
#include "index/IndexTable.h"
#include "search/Searcher.h"
#include "support/ReferenceOrders.h"
#include "support/ResultLists.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr SortColumn kColumns[] = {SortColumn::Name, SortColumn::Folder, SortColumn::Size, SortColumn::Modified};

// A row of a list as the orders compare it, read from the list.
struct Shown {
    std::string name;
    std::string folder;
    // Taken from type 0, and decisive in the size order, where folders and files are not compared
    // by size.
    bool isFolder;
    std::int64_t size;
    std::int64_t mdate;
};

std::vector<Shown> ShownRows(const ResultList& list)
{
    std::vector<Shown> rows;
    for (std::size_t i = 0; i < list.size(); ++i)
        rows.push_back({std::string(list.Name(i)), std::string(list.Folder(i)), list.Type(i) == 0, list.Size(i),
                        list.Mdate(i)});
    return rows;
}

// <0 when `a` comes before `b` by `column`, told plainly.
int Reference(SortColumn column, const Shown& a, const Shown& b)
{
    // Folded names decide first, and raw bytes break the tie: "README" and "readme" fold to the
    // same text, so "README" comes first, as 'R' is a smaller byte than 'r'.
    const auto name = [&] {
        if (const int natural = ReferenceNatural(Folded(a.name), Folded(b.name)); natural != 0)
            return natural;
        return Sign(a.name.compare(b.name));
    };
    // Equal names in different folders still have a fixed order. Only rows that share both name
    // and folder give 0, and those may stand either way round.
    const auto byName = [&] {
        const int own = name();
        return own != 0 ? own : ReferencePaths(a.folder, b.folder);
    };
    switch (column) {
    case SortColumn::Name: return byName();
    case SortColumn::Folder:
        if (const int path = ReferencePaths(a.folder, b.folder); path != 0)
            return path;
        return name();
    case SortColumn::Size:
        // A folder comes before any file, whatever the sizes. Two folders skip the size test below
        // and go by name, even if their sizes differ.
        if (a.isFolder != b.isFolder)
            return a.isFolder ? -1 : 1;
        if (!a.isFolder && a.size != b.size)
            return a.size < b.size ? -1 : 1;
        return byName();
    case SortColumn::Modified: return a.mdate != b.mdate ? (a.mdate < b.mdate ? -1 : 1) : byName();
    }
    return 0;
}

std::string Key(const Shown& row)
{
    return row.folder + "\n" + row.name + "\n" + std::to_string(row.size) + "\n" + std::to_string(row.mdate);
}

// `sorted` holds the rows of `found` in `column`'s order (rows equal in every
// value in either order).
void ExpectSorted(const ResultList& found, const ResultList& sorted, SortColumn column, bool descending,
                  const std::string& what)
{
    const std::vector<Shown> rows = ShownRows(sorted);
    // Multisets, so that a row lost or doubled by the sort shows even when another row has the
    // same key.
    std::multiset<std::string> before, after;
    for (const Shown& row : ShownRows(found))
        before.insert(Key(row));
    for (const Shown& row : rows)
        after.insert(Key(row));
    ASSERT_EQ(after, before) << what << ": the same rows";
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // Checking neighbours is enough for an order that is transitive. Falling flips the whole
        // comparison, ties broken by name included, so by size the folders then come after the
        // files.
        const int order = Reference(column, rows[i - 1], rows[i]);
        ASSERT_LE(descending ? -order : order, 0)
            << what << ", column " << static_cast<int>(column) << (descending ? " falling" : " rising") << ": "
            << testing::PrintToString(Key(rows[i - 1])) << " before " << testing::PrintToString(Key(rows[i]));
    }
}

// An index with names that make orders go wrong: digits with and without
// zeros, both cases beyond A–Z, bytes that are not UTF-8, equal names in
// different folders, equal sizes and times.
class ResultListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_writer.Open(m_index);
        m_writer.Execute("BEGIN");
        const std::int64_t root = Add(0, "/", 0, 0, 0);
        // The root's key is empty because cutting "/a" at its last slash leaves nothing, while
        // "/a/b2" leaves "/a". A folder must therefore come after its parent in the list below, or
        // at() throws.
        std::map<std::string, std::int64_t> folderIds{{"", root}};
        for (const std::string path : {"/a", "/a/b2", "/a/b10", "/a/B02", "/a b", "/A", "/é", "/É", "/z\xff"})
            folderIds[path] = Add(folderIds.at(path.substr(0, path.find_last_of('/'))), path, 0, 0,
                                  100 + static_cast<std::int64_t>(folderIds.size() % 3));
        const char* names[] = {"a2", "a10", "a02", "a1", "A1", "file2.txt", "file10.txt", "file010.txt", "Ä", "ä",
                               "z", "Z", "\xff", "\xc3(", "1000000000000000000000000", "99", "readme", "README"};
        int i = 0;
        for (const auto& [path, folder] : folderIds)
            for (const char* name : names) {
                // The counter runs on across folders and has already moved when the values below
                // are made: "a10" under the root is the second name, so i is 2 and the row gets
                // type 3, size 2048 and time 1002. Types run from 1 to 5, never the 0 of a folder.
                if ((i++ % 3) == 0)
                    continue;
                Add(folder, name, 1 + i % 5, (i % 4) * 1024, 1000 + i % 7);
            }
        m_writer.Execute("PRAGMA user_version = 99");
        ASSERT_TRUE(m_writer.Execute("COMMIT"));
        ASSERT_TRUE(ImageKeeper(m_index).EnsureImage());
    }

    std::int64_t Add(std::int64_t parent, const std::string& name, int type, std::int64_t size, std::int64_t mdate)
    {
        const auto time = static_cast<std::uint64_t>(mdate);
        return m_writer.InsertRow(parent, name, size, type, &time);
    }

    // Every order of what `text` finds, rising and falling.
    void ExpectEveryOrder(const std::string& what, bool fromImage = true)
    {
        // A new Searcher for each call, so that it meets the index and image as the test has just
        // left them.
        Searcher searcher(m_index);
        for (const char* text : {"", "a", "file", "!folder:"}) {
            const auto found = Listed(searcher.Query(text, 0));
            ASSERT_TRUE(found);
            // Without this check a search that took the other path, image or SQL, would pass
            // unnoticed, as both must give the same orders.
            ASSERT_EQ(searcher.Image() != nullptr, fromImage) << what;
            for (const SortColumn column : kColumns)
                for (const bool descending : {false, true})
                    ExpectSorted(*found, *found->Sorted(column, descending), column, descending,
                                 what + ", text '" + text + "'");
        }
    }

    // Declaration order matters: m_index is built from m_dir, and on destruction m_writer goes
    // before the folder that holds its database.
    TempFolder m_dir;
    const std::string m_index = m_dir / "index.db";
    IndexDatabase m_writer;
};

TEST_F(ResultListTest, SortsByEveryColumnFromAnImageWithOrdersOrWithout)
{
    ExpectEveryOrder("an image with its orders");

    // An image of an older program: the same, without the sections of the
    // orders (nor the depth-first order and the sums of its sections, which
    // came later still).
    const std::string imagePath = ImagePathOf(m_index);
    {
        const int fd = open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        image_format::Header header;
        ASSERT_EQ(pread(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        // Kept entries move to the front in place. This is sound because kept never passes i, so
        // no entry is overwritten before it is read.
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < header.sectionCount; ++i)
            if (header.sections[i].kind < image_format::kNameRanks)
                header.sections[kept++] = header.sections[i];
        ASSERT_EQ(kept + 7, header.sectionCount) << "the image had its four orders, its depth-first order and its sums";
        header.sectionCount = kept;
        // Computed last, once the section list and its count are final, since it is taken over the
        // changed header.
        header.checksum = image_format::HeaderChecksum(header);
        ASSERT_EQ(pwrite(fd, &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        close(fd);
    }
    // Opened directly first, so that a rejected header fails here with its reason, and so that the
    // missing name ranks are proved before the sorts rely on it.
    const auto image = SearchImage::Open(imagePath);
    ASSERT_TRUE(image) << image.Reason();
    ASSERT_EQ((*image)->Ranks(SortColumn::Name), nullptr);
    ExpectEveryOrder("an image without orders");

    // Through SQL, where a list's rows have no orders either.
    std::filesystem::remove(imagePath);
    ExpectEveryOrder("through SQL", false);
}

TEST_F(ResultListTest, RowsChangedSinceTheImageArePlacedAmongTheRanked)
{
    IndexTable table;
    const auto opened = table.Open(m_index);
    ASSERT_TRUE(opened) << opened.Reason();
    ImageKeeper keeper(m_index);
    ASSERT_TRUE(keeper.KeepThroughLookup(table.Handle(), *opened));
    ASSERT_TRUE(keeper.Adopt(table.Handle()));
    ASSERT_TRUE(table.Begin());
    IndexChanges changes;
    // Added, removed and renamed rows, and a folder renamed with its rows.
    for (const auto& [folder, name] : {std::pair{2, "a5"}, {3, "file3.txt"}, {4, "a02"}, {2, "\xff\xfe"}}) {
        const auto added = table.Insert(folder, name, 1, 2048, 1003);
        ASSERT_TRUE(added);
        changes.added.push_back(*added);
    }
    IndexTable::Row row;
    // Steps of 5 alternate even and odd ids: 12 is renamed, 17 deleted, 22 renamed, and so on up
    // to 57. Each id goes into the matching list of changes, which is what the keeper is told.
    for (std::int64_t id = 12; id < 60; id += 5) {
        const auto got = table.Get(id, row);
        ASSERT_TRUE(got && *got) << id;
        if (row.IsFolder())
            continue;
        if (id % 2) {
            ASSERT_TRUE(table.Delete(id));
            changes.removed.push_back(id);
        } else {
            row.name = "renamed " + std::to_string(id);
            ASSERT_TRUE(table.Update(row));
            changes.changed.push_back(id);
        }
    }
    const auto folder = table.Get(3, row); // /a/b2, with its rows
    ASSERT_TRUE(folder && *folder && row.name == "/a/b2") << row.name;
    // Where digits are read as numbers, this moves the folder from before "/a/b10" to after it.
    // Only the folder's own id is noted, though the rows in it now show another path.
    row.name = "/a/b20";
    ASSERT_TRUE(table.Update(row));
    changes.changed.push_back(3);
    ASSERT_TRUE(table.Commit());
    // Told only after the commit, so that the changes noted are ones the table really holds.
    keeper.NoteChanges(changes);
    ASSERT_TRUE(keeper.AfterBatch(table.Handle()));
    ExpectEveryOrder("an image with an overlay");
}

} // namespace
