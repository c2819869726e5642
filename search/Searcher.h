#pragma once

#include "image/SearchImage.h"
#include "index/IndexReader.h"
#include "index/Timing.h"
#include "platform/FileIdentity.h"
#include "platform/Result.h"
#include "platform/UniqueFd.h"
#include "query/QueryParser.h"
#include "search/ResultList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class ImageOverlay;
class QueryEvaluator;

// Answers searches of the index at one path: from the index's search image
// (with the overlay of the rows changed since it was made, when there is
// one), else through SQL. Each search goes to the index the path names at
// that moment: another copy of the program, lumidex-cli or the window's own
// swap may have renamed a new index over it since the search before. Images
// and overlays are taken from the process's ImageCache, so every Searcher of
// a process shares one mapping of each. Used by one thread at a time.
class Searcher {
public:
    explicit Searcher(std::string indexPath);
    ~Searcher();
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    // Opens the index the path names now, unless it is the one open. Fails
    // with NotFound when there is no index yet, else with why it cannot be
    // searched (NotAnIndex, Damaged, Busy…).
    Status Follow();

    // Every row the query `text` takes (see QueryParser.h: a plain text is
    // a row whose own name — a folder's after its last '/' — contains it,
    // '*' and '%' any run, '_' any one character, letters in either case), in
    // category `category` (0 for all), with its folder's path, in table
    // order. The list belongs to the caller. Fails with BadQuery, and the
    // term and what it expects, when the text cannot be read.
    Result<std::unique_ptr<ResultList>> Query(std::string text, int category);
    // The rows of `previous` that the query `text` takes in category
    // `category`, in their order, without searching the index again: the
    // search narrowed as the user types on. The list belongs to the caller.
    // `marked` is told of each stretch of `previous` as it is told (see
    // ResultList::Narrowed), on up to SearchThreads() threads.
    Result<std::unique_ptr<ResultList>> Narrow(const ResultList& previous, std::string text, int category,
                                               const ResultList::MarkedStretch& marked = {}) const;
    // The clock and home folder the query language reads dm:today and
    // parent:~ by: the system's unless set.
    void SetQueryContext(QueryContext context) { m_context = std::move(context); }
    // Every text term matches case (as with case:) and the full path (as
    // with path:), besides what the query itself says.
    void SetMatchDefaults(bool matchCase, bool matchPath)
    {
        m_matchCase = matchCase;
        m_matchPath = matchPath;
    }

    bool IsOpen() const { return m_reader.IsOpen(); }
    const std::string& Path() const { return m_path; }
    // The search image the latest search answered from (with its overlay), or
    // null when it went through SQL.
    const std::shared_ptr<const SearchImage>& Image() const { return m_image; }
    // Why the index has no image in use ("" when it has one or none was looked for).
    const std::string& ImageProblem() const { return m_imageProblem; }
    // Searches take the image (the default) or go through SQL alone.
    void SetUseImage(bool use);
    // Each image and overlay file is read whole once, the first time it is
    // taken, and refused (searches go through SQL) when its bytes are not
    // those written (SearchImage::VerifyOnce: once for every reader of the
    // process's one mapping, a few milliseconds for an image of a million
    // rows, leaving none of it resident). Off by default: for a reader that
    // lives on a thread of its own (a search worker), not for a one-shot
    // search, which must read only the pages it needs.
    void SetVerifyImages(bool verify);
    // How many threads a search of the image may use (the cores the process
    // may run on, UsableCores, by default); fewer when no more can be had.
    void SetSearchThreads(unsigned threads) { m_searchThreads = threads; }
    unsigned SearchThreads() const;
    // Asked now and then during a long search (through SQL): when it says no,
    // the search ends with Stopped.
    void SetKeepGoing(std::function<bool()> keepGoing) { m_keepGoing = std::move(keepGoing); }

    TimingTable& Timings() { return m_timings; }
    // Where the timings of each completed search are written; empty to skip.
    void SetTimingsPath(std::string path) { m_timingsPath = std::move(path); }

private:
    Result<std::shared_ptr<const QueryEvaluator>> Compile(std::string text, int category) const;
    Status Open(const FileIdentity& named);
    void Close();
    // The image and overlay files are not those last found wanting.
    bool ImageFilesChanged() const;
    // Maps the image beside the index and takes it when it holds the index.
    void LoadImage();
    void ForgetImage();
    // The image, with the overlay of rows changed since when there is one,
    // holds the open index as it is now. Else this search goes through SQL.
    bool ImageHolds();
    // Takes the image and the overlay beside the index again: a writer of
    // the changes may have written a newer overlay, or folded it into a new
    // image.
    // Fails with why a file found was not taken (damaged).
    Status ReloadImageFiles(std::uint32_t counter);
    // What checking the bytes of an image or overlay file found, kept by the
    // file's identity, time and binding so that each file is read whole once
    // (a new file may be given the inode of one deleted).
    struct Verified {
        FileIdentity file;
        image_format::Binding binding{};
        Status outcome;
    };
    // The image or overlay bound as `binding`, just opened from `path`, which
    // named `before` just before it was opened, has the bytes written (or
    // they are not checked).
    Status VerifyOnce(const std::string& path, const FileIdentity& before, const image_format::Binding& binding,
                      Verified& memo, const std::function<Status()>& verify);
    Result<std::unique_ptr<ResultList>> QueryImage(const QueryEvaluator& query);
    Result<std::unique_ptr<ResultList>> QuerySql(const QueryEvaluator& query);
    void DumpTimings();

    const std::string m_path;
    IndexReader m_reader;
    // The file m_reader has open, as it was just before it was opened.
    FileIdentity m_indexFile;
    bool m_useImage = true;
    bool m_verifyImages = false;
    Verified m_verifiedImage;
    Verified m_verifiedOverlay;
    std::shared_ptr<const SearchImage> m_image;
    std::shared_ptr<const ImageOverlay> m_overlay; // null when the image holds the index alone
    std::string m_imageProblem;
    // The image and overlay files as they were when the image was last found
    // wanting: looked at again only once one of them has been replaced.
    FileIdentity m_refusedImage;
    FileIdentity m_refusedOverlay;
    UniqueFd m_indexFd; // the index file the image belongs to, for its change counter
    unsigned m_searchThreads = 0;
    std::function<bool()> m_keepGoing;
    std::optional<QueryContext> m_context;
    bool m_matchCase = false;
    bool m_matchPath = false;
    TimingTable m_timings;
    std::string m_timingsPath;
};
