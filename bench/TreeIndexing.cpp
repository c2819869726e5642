/*
 * Runs an indexing pass over the given roots and turns its callbacks into one returned status: a
 * finished index is installed at the target from within the done callback, and a failure keeps its
 * reason.
 */
#include "TreeIndexing.h"

#include "index/InstallIndex.h"
#include "platform/DriveList.h"
#include "run/CIndexingThread.h"

namespace {

class Installer : public IndexingListener {
public:
    explicit Installer(std::string target) : m_target(std::move(target)) {}

    void OnIndexProgress(const std::string&, int) override {}
    // The run removes its file once this returns: it is put in place here.
    void OnIndexDone(const std::string& path, int) override { m_result = InstallIndex(path, m_target); }
    void OnIndexFailed(const std::string& reason) override { m_result = Error(reason); }

    const Status& Outcome() const { return m_result; }

private:
    std::string m_target;
    // Stands until a callback replaces it, so a run that reports nothing counts as failed.
    Status m_result = Error("the run ended without an index");
};

} // namespace

Status IndexRootsInto(const std::vector<std::string>& roots, const std::string& database)
{
    Installer installer(database);
    CIndexingThread run(installer, FixedRootList(roots), database);
    run.IndexAllDrives();
    return installer.Outcome();
}
