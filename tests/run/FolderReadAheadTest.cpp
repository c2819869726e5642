/*
 * Checks that folders read ahead by several threads still reach the walk in plain depth-first
 * order, and that a folder is read only if it is the one that was listed. A planner callback turns
 * the entries of each folder read into places below it, and the walk then asks for those, takes
 * them one by one and hands each back when done. The expected order comes from a separate
 * recursive listing with opendir, so the two can be compared path by path.
 */
#include "run/FolderReadAhead.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Place = FolderReadAhead::Place;
using Folder = FolderReadAhead::Folder;

// The device and inode recorded here identify the folder; a place whose inode does not match what
// is found at its path is not opened.
std::shared_ptr<Place> RootPlace(const std::string& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    auto place = std::make_shared<Place>();
    place->path = path;
    place->rootLength = path.size();
    place->root = std::make_shared<const UniqueFd>(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    place->device = status.st_dev;
    place->inode = status.st_ino;
    return place;
}

// A planner that enters every subfolder listed, in the order listed.
void EnterEverySubfolder(Folder& folder)
{
    for (std::size_t i = 0; i < folder.contents.Count(); ++i) {
        const FolderContents::Entry entry = folder.contents.At(i);
        if (entry.type != DT_DIR)
            continue;
        // Copying the parent's place carries over the root descriptor, the root length and the
        // position so far; only what differs for the subfolder is set below.
        auto below = std::make_shared<Place>(*folder.place);
        below->path = folder.place->path + "/" + std::string(entry.name);
        below->device = entry.status->device;
        below->inode = entry.status->inode;
        // The index is read before the push_back below, so the third subfolder entered from a
        // folder at position {1} gets {1, 2}.
        below->position.push_back(static_cast<std::uint32_t>(folder.below.size()));
        below->parent = folder.place;
        folder.below.push_back({std::move(below), nullptr});
    }
}

// Every folder below `path`, depth first, each before what it holds, the
// entries of each in the order the file system lists them.
void ListDepthFirst(const std::string& path, std::vector<std::string>& order)
{
    order.push_back(path);
    std::vector<std::string> subfolders;
    DIR* folder = opendir(path.c_str());
    while (const dirent* entry = folder ? readdir(folder) : nullptr)
        if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            subfolders.push_back(path + "/" + entry->d_name);
    if (folder)
        closedir(folder);
    // Going down only after closedir keeps a single folder open at a time, however deep the tree
    // is.
    for (const std::string& subfolder : subfolders)
        ListDepthFirst(subfolder, order);
}

// Walks the tree below `root` through the read-ahead as the indexing run
// does, and lists each folder as the walk takes it.
std::vector<std::string> WalkThrough(FolderReadAhead& readAhead, const std::string& root)
{
    std::vector<std::string> order;
    const std::function<void(Folder&)> walk = [&](Folder& folder) {
        EXPECT_TRUE(folder.opened && !folder.failedTo) << folder.place->path;
        order.push_back(folder.place->path);
        readAhead.AskBelow(folder);
        // Nothing here advances taken; the loop relies on TakeBelow to do it.
        while (folder.taken < folder.below.size()) {
            std::unique_ptr<Folder> below = readAhead.TakeBelow(folder);
            walk(*below);
            // Handed back only after the walk below it has returned, since that walk works on the
            // folder by reference.
            readAhead.Recycle(std::move(below));
        }
    };
    std::unique_ptr<Folder> top = readAhead.ReadRoot(RootPlace(root));
    walk(*top);
    return order;
}

TEST(FolderReadAheadTest, TheWalkTakesEveryFolderInItsOrderWhateverTheReaders)
{
    // More folders than the read-ahead holds at once, some deep, some wide,
    // so that readers run out of room and the walk reads some itself.
    TempFolder tree;
    for (int top = 0; top < 40; ++top)
        for (int middle = 0; middle < 40; ++middle)
            std::filesystem::create_directories(tree / ("t" + std::to_string(top) + "/m" + std::to_string(middle)));
    std::string deep = "t7";
    for (int level = 0; level < 50; ++level)
        deep += "/d" + std::to_string(level);
    std::filesystem::create_directories(tree / deep);
    std::vector<std::string> expected;
    ListDepthFirst(tree.Path().string(), expected);
    // The root, 40 top folders, 1600 middle ones and 50 levels below t7 make 1691, so a listing
    // that came back short would stop the test here.
    ASSERT_GT(expected.size(), 1600u);

    for (const unsigned readers : {0u, 1u, 3u, 8u}) {
        FolderReadAhead readAhead(readers, false, EnterEverySubfolder);
        EXPECT_EQ(WalkThrough(readAhead, tree.Path().string()), expected) << readers << " readers";
    }
}

TEST(FolderReadAheadTest, OnlyTheFolderListedIsRead)
{
    TempFolder tree;
    std::filesystem::create_directories(tree / "real/inner");
    std::filesystem::create_directory_symlink(tree / "real", tree / "link");
    const std::shared_ptr<Place> root = RootPlace(tree.Path().string());
    struct stat real {};
    stat((tree / "real").c_str(), &real);
    // The device stays that of the root, so name and inode alone decide what a place claims to be.
    const auto placeOf = [&](const std::string& name, ino_t inode) {
        auto place = std::make_shared<Place>(*root);
        place->path = root->path + "/" + name;
        place->inode = inode;
        place->parent = root;
        return place;
    };
    FolderReadAhead readAhead(2, false, EnterEverySubfolder);

    const std::unique_ptr<Folder> listed = readAhead.ReadRoot(placeOf("real", real.st_ino));
    EXPECT_TRUE(listed->opened);
    EXPECT_EQ(listed->contents.Count(), 1u);
    EXPECT_EQ(listed->below.size(), 1u) << "inner, asked for below it";

    // An inode one too high stands for a folder swapped since it was listed. That is not an error:
    // opened is false, but failedTo stays null, unlike the missing folder below.
    const std::unique_ptr<Folder> replaced = readAhead.ReadRoot(placeOf("real", real.st_ino + 1));
    EXPECT_FALSE(replaced->opened) << "another folder than the one listed";
    EXPECT_EQ(replaced->failedTo, nullptr);
    EXPECT_EQ(replaced->contents.Count(), 0u);

    const std::unique_ptr<Folder> gone = readAhead.ReadRoot(placeOf("gone", real.st_ino));
    EXPECT_FALSE(gone->opened);
    EXPECT_STREQ(gone->failedTo, "open");
    EXPECT_EQ(gone->error, ENOENT);

    // The link is given the inode of the folder it points to, so comparing inodes could not tell
    // them apart; the refusal has to come from the open itself.
    const std::unique_ptr<Folder> link = readAhead.ReadRoot(placeOf("link", real.st_ino));
    EXPECT_FALSE(link->opened) << "a link is never followed";
    EXPECT_STREQ(link->failedTo, "open");
}

} // namespace
