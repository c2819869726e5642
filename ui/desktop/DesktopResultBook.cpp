/*
 * Keeps the last few answers in a deque, newest at the front, and resolves ids by searching it in
 * that order, either to a single hit or to the whole row list behind them.
 */
#include "ui/desktop/DesktopResultBook.h"

#include "ui/files/FileActions.h"

QString DesktopResultBook::IdOf(const std::string& path)
{
    return QString::fromLatin1(LocalFileUrl(path).toEncoded());
}

QStringList DesktopResultBook::Remember(const DesktopAnswer& answer)
{
    Answer kept;
    kept.all = answer.all;
    kept.hits = answer.best;
    for (const DesktopHit& hit : kept.hits)
        kept.ids << IdOf(hit.path);
    m_answers.push_front(std::move(kept));
    if (m_answers.size() > kKeptAnswers)
        m_answers.pop_back();
    return m_answers.front().ids;
}

const DesktopHit* DesktopResultBook::Find(const QString& id) const
{
    // The pointer returned leads into a kept answer and dies once Remember drops that answer, so
    // it must not be stored.
    for (const Answer& answer : m_answers)
        if (const qsizetype at = answer.ids.indexOf(id); at >= 0)
            return &answer.hits[static_cast<std::size_t>(at)];
    return nullptr;
}

std::shared_ptr<const ResultList> DesktopResultBook::RowsBehind(const QStringList& ids) const
{
    for (const Answer& answer : m_answers) {
        if (!answer.all)
            continue;
        // Empty `ids` would leave this true and match the newest answer with rows;
        // GetSubsearchResultSet returns before that.
        bool all = true;
        for (const QString& id : ids)
            all = all && answer.ids.contains(id);
        if (all)
            return answer.all;
    }
    return nullptr;
}
