#pragma once

#include <QUrl>

#include <string>
#include <string_view>

// What the window does with a found file: hand it to the desktop to open
// (the file manager's requests are in FileManager.h). Paths are the index's own bytes,
// which need not be valid UTF-8; they reach the desktop unchanged.

// `folder` and `name` joined by one '/': "/" + "etc" is "/etc", never "//etc".
std::string JoinPath(std::string_view folder, std::string_view name);

// The file:// URL of a local path, every byte of it kept: bytes that are not
// valid UTF-8 stay percent-encoded rather than being replaced.
QUrl LocalFileUrl(std::string_view path);

// Opens the file or folder with the desktop's handler for its type. Always a
// URL handed to the opener as one argument, never a command line, so no name
// can run a command or pass an option. False when no opener could be started.
bool OpenPath(std::string_view path);
