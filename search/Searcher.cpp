#include "search/Searcher.h"

#include "image/ImageBinding.h"
#include "image/ImageCache.h"
#include "image/ImageOverlay.h"
#include "image/OverlayLock.h"
#include "image/SearchImageBuilder.h"
#include "index/IndexHeader.h"
#include "index/Schema.h"
#include "index/SqlSearch.h"
#include "platform/UsableCores.h"
#include "query/CaseFold.h"
#include "search/ImageScan.h"
#include "search/OverlaySearch.h"
#include "search/QueryEvaluator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unordered_map>

namespace {

// Between a live index's commit and its overlay of what it committed, the
// overlay is a few milliseconds away, a search through SQL a hundred or
// more: the writer is waited for, within this bound.
constexpr std::chrono::milliseconds kOverlayWait{500};

// Files are replaced by rename: the same inode is the same file, and a file
// still missing is no change either.
bool SameOrBothMissing(const FileIdentity& now, const FileIdentity& then)
{
    return now.IsSameFile(then) || (!now.Exists() && !then.Exists());
}

} // namespace

Searcher::Searcher(std::string indexPath) : m_path(std::move(indexPath)) {}

Searcher::~Searcher() = default;

Status Searcher::Follow()
{
    const FileIdentity named = FileIdentity::OfPath(m_path);
    if (m_reader.IsOpen() && named.IsSameFile(m_indexFile)) {
        m_indexFile = named;
        return {};
    }
    Close();
    if (!named.Exists())
        return Error("there is no index yet", ErrorCode::NotFound);
    return Open(named);
}

Status Searcher::Open(const FileIdentity& named)
{
    if (Status opened = m_reader.Open(m_path); !opened)
        return opened;
    m_indexFile = named;
    m_refusedImage = m_refusedOverlay = FileIdentity();
    LoadImage();
    return {};
}

void Searcher::Close()
{
    ForgetImage();
    m_reader.Close();
    m_indexFile = FileIdentity();
}

void Searcher::SetUseImage(bool use)
{
    m_useImage = use;
    ForgetImage();
    m_refusedImage = m_refusedOverlay = FileIdentity();
}

void Searcher::SetVerifyImages(bool verify)
{
    m_verifyImages = verify;
    ForgetImage();
    m_refusedImage = m_refusedOverlay = FileIdentity();
}

Status Searcher::VerifyOnce(const std::string& path, const FileIdentity& before, const image_format::Binding& binding,
                            Verified& memo, const std::function<Status()>& verify)
{
    if (!m_verifyImages)
        return {};
    // Only when the path names the same file after the open as before is it
    // the file opened: else it is checked, and not remembered.
    const bool known = before.IsSameFile(FileIdentity::OfPath(path));
    if (known && before.IsSameFile(memo.file) && before.ModifiedSeconds() == memo.file.ModifiedSeconds() &&
        SameBinding(binding, memo.binding))
        return memo.outcome;
    Status outcome = verify();
    if (known)
        memo = {before, binding, outcome};
    return outcome;
}

void Searcher::ForgetImage()
{
    m_image.reset();
    m_overlay.reset();
    m_indexFd.Reset();
}

void Searcher::LoadImage()
{
    ForgetImage();
    if (!m_reader.IsOpen() || !m_useImage)
        return;
    const std::string imagePath = ImagePathOf(m_path);
    m_refusedImage = FileIdentity::OfPath(imagePath);
    m_refusedOverlay = FileIdentity::OfPath(OverlayPathOf(m_path));
    auto image = ImageCache::Process().Open(imagePath);
    const auto binding = ReadBinding(m_reader.Handle(), m_path);
    if (!image) {
        m_imageProblem = image.Reason();
        return;
    }
    // The change counter is checked below, where an overlay may make up for it.
    image_format::Binding made = (*image)->Binding();
    if (binding)
        made.changeCounter = binding->changeCounter;
    if (!binding || !SameBinding(*binding, made)) {
        m_imageProblem = "the search image belongs to another index";
        return;
    }
    // Checked before it answers anything: a damaged byte in a name or a
    // parent's row would give wrong rows, silently.
    const auto verify = [&] { return (*image)->VerifyOnce(); };
    if (Status sound = VerifyOnce(imagePath, m_refusedImage, (*image)->Binding(), m_verifiedImage, verify); !sound) {
        m_imageProblem = sound.Reason();
        return;
    }
    // Kept open to read the change counter of the very file the connection
    // has open, even after another index is renamed into its place.
    m_indexFd.Reset(open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!m_indexFd.IsOpen()) {
        m_imageProblem = Error::FromErrno(errno).Reason();
        return;
    }
    m_image = std::move(*image);
    m_imageProblem.clear();
    if (ImageHolds()) {
        m_refusedImage = m_refusedOverlay = FileIdentity();
        return;
    }
    ForgetImage();
}

bool Searcher::ImageFilesChanged() const
{
    return !SameOrBothMissing(FileIdentity::OfPath(ImagePathOf(m_path)), m_refusedImage) ||
           !SameOrBothMissing(FileIdentity::OfPath(OverlayPathOf(m_path)), m_refusedOverlay);
}

bool Searcher::ImageHolds()
{
    auto counter = ReadChangeCounter(m_indexFd.Get());
    if (!counter) {
        m_imageProblem = "the index's header cannot be read";
        return false;
    }
    auto holds = [&] {
        if (*counter == m_image->Binding().changeCounter) {
            m_overlay.reset();
            return true;
        }
        return m_overlay && m_overlay->Binding().changeCounter == *counter &&
               m_overlay->Binding().stamp == m_image->Binding().stamp;
    };
    if (holds())
        return true;
    // The writer is waited for, batch after batch while they come close
    // together, within a bound. Found without a writer, the files are looked
    // at again only if something moved since they were last read: a writer
    // may have let go just before the check, or a fold put a new image in
    // place of the one read and took its overlay away, and a batch may
    // follow a fold at once.
    const auto deadline = std::chrono::steady_clock::now() + kOverlayWait;
    const auto files = [this] {
        return std::pair(FileIdentity::OfPath(ImagePathOf(m_path)), FileIdentity::OfPath(OverlayPathOf(m_path)));
    };
    Status refusal;
    for (auto seen = files();;) {
        const std::uint32_t looked = *counter;
        refusal = ReloadImageFiles(looked);
        if (holds()) {
            m_imageProblem.clear();
            return true;
        }
        const OverlayLock::Writer writer = OverlayLock::WaitForWriter(m_indexFd.Get(), deadline);
        if (writer == OverlayLock::Writer::Writing || !(counter = ReadChangeCounter(m_indexFd.Get())) ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        const auto now = files();
        if (writer == OverlayLock::Writer::None && *counter == looked && SameOrBothMissing(now.first, seen.first) &&
            SameOrBothMissing(now.second, seen.second))
            break; // nothing moved: a look again would find the same
        seen = now;
    }
    m_imageProblem = refusal.Ok() ? "the index has changed since its search image was made" : refusal.Reason();
    return false;
}

Status Searcher::ReloadImageFiles(std::uint32_t counter)
{
    Status refusal;
    // A newer image of the same index: the changes were folded into one.
    if (counter != m_image->Binding().changeCounter) {
        const std::string imagePath = ImagePathOf(m_path);
        const FileIdentity file = FileIdentity::OfPath(imagePath);
        if (auto image = ImageCache::Process().Open(imagePath);
            image && m_image->Binding().stamp != 0 && (*image)->Binding().stamp == m_image->Binding().stamp &&
            (*image)->Binding().changeCounter != m_image->Binding().changeCounter) {
            const auto verify = [&] { return (*image)->VerifyOnce(); };
            if (Status sound = VerifyOnce(imagePath, file, (*image)->Binding(), m_verifiedImage, verify); sound)
                m_image = std::move(*image);
            else
                refusal = std::move(sound);
        }
    }
    m_overlay.reset();
    if (counter != m_image->Binding().changeCounter) {
        const std::string overlayPath = OverlayPathOf(m_path);
        const FileIdentity file = FileIdentity::OfPath(overlayPath);
        if (auto overlay = ImageOverlay::Open(overlayPath, *m_image)) {
            const auto verify = [&] { return (*overlay)->VerifyOnce(); };
            if (Status sound = VerifyOnce(overlayPath, file, (*overlay)->Binding(), m_verifiedOverlay, verify); sound)
                m_overlay = std::move(*overlay);
            else
                refusal = std::move(sound);
        }
    }
    return refusal;
}

Result<std::shared_ptr<const QueryEvaluator>> Searcher::Compile(std::string text, int category) const
{
    // The text ends at a NUL, as it always has inside the SQL literal.
    text.resize(std::min(text.size(), text.find('\0')));
    QueryContext context;
    if (m_context) {
        context = *m_context;
    } else {
        context.now = std::time(nullptr);
        const char* home = std::getenv("HOME");
        context.home = home ? home : "";
    }
    context.matchCase = context.matchCase || m_matchCase;
    context.matchPath = context.matchPath || m_matchPath;
    auto parsed = ParseQuery(text, context);
    if (!parsed)
        return parsed.Failure();
    return QueryEvaluator::Compile(parsed->root, category);
}

unsigned Searcher::SearchThreads() const
{
    return m_searchThreads ? m_searchThreads : UsableCores();
}

Result<std::unique_ptr<ResultList>> Searcher::Narrow(const ResultList& previous, std::string text, int category,
                                                     const ResultList::MarkedStretch& marked) const
{
    auto query = Compile(std::move(text), category);
    if (!query)
        return query.Failure();
    return previous.Narrowed(std::move(*query), SearchThreads(), marked);
}

Result<std::unique_ptr<ResultList>> Searcher::Query(std::string text, int category)
{
    if (Status followed = Follow(); !followed)
        return followed.Failure();
    auto query = Compile(std::move(text), category);
    if (!query)
        return query.Failure();

    // An image or overlay written since the last look (the background
    // rebuild, a fold, the live writer's next overlay) is taken now.
    if (!m_image && m_useImage && ImageFilesChanged())
        LoadImage();
    if (m_image && !ImageHolds()) {
        // Looked at again once the image or its overlay is replaced.
        m_refusedImage = FileIdentity::OfPath(ImagePathOf(m_path));
        m_refusedOverlay = FileIdentity::OfPath(OverlayPathOf(m_path));
        ForgetImage();
    }
    auto results = m_image ? QueryImage(**query) : QuerySql(**query);
    if (results)
        (*results)->SetQuery(std::move(*query));
    return results;
}

Result<std::unique_ptr<ResultList>> Searcher::QueryImage(const QueryEvaluator& query)
{
    // The timings file reads as it does for a search through SQL: the scan
    // of the image stands for the engine's steps, one for each row it
    // delivers and one more that ends it, and the making of the list for
    // the rows made results.
    ResetTimer(m_timings, kQueryTotalTimer, kQueryTotalLabel);
    ResetTimer(m_timings, kProcessRowTimer, kProcessRowLabel);
    ResetTimer(m_timings, kStepTimer, kStepLabel);
    StartTimer(m_timings, kQueryTotalTimer);
    const auto countRows = [&](std::size_t rows) {
        m_timings[kStepTimer].count = static_cast<std::int32_t>(rows + 1);
        m_timings[kProcessRowTimer].count = static_cast<std::int32_t>(rows);
    };

    const unsigned threads = SearchThreads();
    if (m_overlay) {
        // The merge with the overlay makes the list as it scans.
        StartTimer(m_timings, kStepTimer);
        auto merged = SearchWithOverlay(m_image, *m_overlay, query, threads);
        StopTimer(m_timings, kStepTimer);
        if (merged) {
            StopTimer(m_timings, kQueryTotalTimer);
            countRows((*merged)->size());
            DumpTimings();
        }
        return merged;
    }
    StartTimer(m_timings, kStepTimer);
    auto rows = query.Rows(*m_image, threads);
    StopTimer(m_timings, kStepTimer);
    if (!rows)
        return rows.Failure();

    const std::size_t found = rows->size();
    StartTimer(m_timings, kProcessRowTimer);
    auto results = std::make_unique<ResultList>(m_image, std::move(*rows));
    StopTimer(m_timings, kProcessRowTimer);
    StopTimer(m_timings, kQueryTotalTimer);
    countRows(found);
    DumpTimings();
    return results;
}

Result<std::unique_ptr<ResultList>> Searcher::QuerySql(const QueryEvaluator& query)
{
    // The rows found and their folders go into a small image of their own,
    // which the list refers to as it would to the index's image; the rows
    // of one folder share one copy of its path.
    SearchImageBuilder builder;
    std::vector<std::uint32_t> rows;
    std::unordered_map<std::int64_t, std::uint32_t> folderRows;
    std::optional<Error> overrun;
    const auto test = [&](const SqlSearch::Candidate& row) {
        const auto matches = query.Matches({row.name, row.folder, row.type, row.size, row.mdate});
        if (!matches && !overrun)
            overrun = matches.Failure();
        return matches && *matches;
    };
    const auto keep = [&](const SqlSearch::Found& found) {
        auto folder = folderRows.find(found.parent);
        if (folder == folderRows.end()) {
            const std::uint32_t row = builder.Add(found.parent, SearchImageBuilder::kNoRow,
                                                  found.nullFolder ? nullptr : &found.folder, 0, 0, 0);
            folder = folderRows.emplace(found.parent, row).first;
        }
        rows.push_back(builder.Add(found.id, folder->second, found.nullName ? nullptr : &found.name, found.type,
                                   found.size, found.mdate));
    };
    SqlSearch search(m_reader.Handle(), m_timings);
    if (Status searched = search.Run(0, query.NeedsFolder(), test, keep, m_keepGoing); !searched)
        return searched.Failure();
    if (overrun)
        return *overrun;
    auto image = builder.Build();
    if (!image)
        return image.Failure();
    auto results = std::make_unique<ResultList>(std::move(*image), std::move(rows));
    DumpTimings();
    return results;
}

void Searcher::DumpTimings()
{
    if (!m_timingsPath.empty())
        WriteTimings(m_timings, m_timingsPath.c_str());
}
