#pragma once

#include "image/SearchImage.h"
#include "platform/Result.h"

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The search images a process has mapped, so that it maps each image file
// once however many readers it has: the window's searches, the desktop's,
// the background rebuild, the live index and the indexing run each take an
// image through here and get the same mapping, its resident pages and its
// check (SearchImage::VerifyOnce) shared among them.
//
// The cache keeps no image alive: a mapping lives as long as one of its
// readers holds it, and a file asked for again after its last reader let go
// is mapped anew. A file is known by its device, inode, size and
// modification time: an image put in place by rename is another file, and no
// other file can have the inode while a mapping holds it.
//
// Thread-safe.
class ImageCache {
public:
    // The one every reader of this process shares.
    static ImageCache& Process();

    // The image file `path` names now, mapped (as SearchImage::Open maps
    // it): the very mapping a reader holds of the same file, when one does.
    // Fails as SearchImage::Open fails.
    Result<std::shared_ptr<const SearchImage>> Open(const std::string& path);
    // How many images the cache's readers hold mapped now.
    std::size_t MappedCount() const;

private:
    struct Entry {
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        std::weak_ptr<const SearchImage> image;
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries; // only images some reader may still hold
};
