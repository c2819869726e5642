#pragma once

#include "search/SearchImageBuilder.h"

#include <functional>
#include <string>

struct sqlite3;

// Lays out every row of the index open on `db` in `builder`, in table order,
// and its binding with them, read in one transaction so they agree.
// `keepGoing` (may be empty) is asked every few thousand rows whether to go
// on. False with the reason in `error` when the table cannot be read or
// `keepGoing` said no.
bool BuildImageFromTable(sqlite3* db, const std::string& indexPath, SearchImageBuilder& builder, std::string& error,
                         const std::function<bool()>& keepGoing = {});

// Writes `builder`'s image as `target`: into a new file of its own in
// target's folder (created exclusively, mode 0600), flushed, then renamed
// over `target`, so a reader finds the old image or the whole new one. False
// with the reason in `error`; nothing is left behind then.
bool WriteImageFile(SearchImageBuilder& builder, const std::string& target, std::string& error);

// Writes the image at `target` again, the same rows bound to `to`: for an
// index whose file changed without a row changing (an SQL index added to
// it), whose image would otherwise be made again from every row. Written as
// WriteImageFile writes. False with the reason in `error`, the image left as
// it was, when it is not a whole image bound to `from`.
bool RebindImageFile(const std::string& target, const image_format::Binding& from, const image_format::Binding& to,
                     std::string& error);

// Removes what writing `target` left behind when its writer was killed: the
// files beside it that WriteImageFile writes first ("<target>.XXXXXX"),
// when no writer holds them and they were last written a minute ago or more.
void SweepUnfinishedFiles(const std::string& target);
