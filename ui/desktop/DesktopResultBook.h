#pragma once

#include "ui/desktop/DesktopAnswers.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

// What one desktop search service (the shell's provider, KRunner's runner)
// last answered: the ids it handed out and the files they stand for. A result
// id is the file's file:// URL with every byte of its path kept
// (percent-encoded where it is not plain ASCII), so it is valid UTF-8 whatever
// the name's bytes, and two answers name one file alike. Only an id of the
// last few answers stands for a file: any other id, whatever it says, is
// nothing, so a caller can never name a file of its own choosing to open.
class DesktopResultBook {
public:
    // How many answers are remembered: an id shown a moment ago still works
    // while the user types on.
    static constexpr std::size_t kKeptAnswers = 4;

    // The id of the file at `path` (the index's own bytes).
    static QString IdOf(const std::string& path);

    // Keeps `answer` as the newest, forgetting the oldest beyond the few
    // kept; returns its ids, the best first.
    QStringList Remember(const DesktopAnswer& answer);
    // The file `id` stands for in the answers kept, or null.
    const DesktopHit* Find(const QString& id) const;
    // Every row the newest kept answer that handed out all of `ids` took,
    // for a search that narrows it; null when no kept answer did.
    std::shared_ptr<const ResultList> RowsBehind(const QStringList& ids) const;

private:
    struct Answer {
        QStringList ids;
        std::vector<DesktopHit> hits; // in the order of ids
        std::shared_ptr<const ResultList> all;
    };
    std::deque<Answer> m_answers; // the newest first
};
