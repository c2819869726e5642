#pragma once

#include <QUrl>

#include <string>
#include <string_view>
#include <vector>

class QObject;

// What the window and the desktop's search do with a found file: hand it to
// the desktop to open, show it in its folder, copy its path (the file
// manager's requests themselves are in FileManager.h). Paths are the index's own bytes,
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

// "Open Folder": shows `path` selected in its folder in the file manager;
// without a file manager, opens `folder` (the folder holding it). Never waits
// for the file manager; the fallback is dropped once `context` is gone.
void ShowInFolder(const std::string& path, const std::string& folder, QObject* context);

// "Copy Path": puts the full paths on the clipboard, as text and as file:// URLs.
void CopyPaths(const std::vector<std::string>& paths);
