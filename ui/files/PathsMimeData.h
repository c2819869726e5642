#pragma once

#include <QByteArray>

#include <string>
#include <vector>

class QMimeData;

// What a copy or a drag of found files carries: their full paths as text, one
// a line, and as `text/uri-list` of file:// URLs. The URLs keep every byte of
// a name that is not UTF-8 (percent-encoded), so the receiver reaches the very
// file; only the text shows such bytes replaced.
QMimeData* NewPathsMimeData(const std::vector<std::string>& paths);

// The `text/uri-list` body alone: one URL a line, each ended by CR LF.
QByteArray UriList(const std::vector<std::string>& paths);
