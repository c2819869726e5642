#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

// What the window and the desktop's search do with a found file: hand it to
// the desktop to open, show it in its folder, copy its path (the file
// manager's requests themselves are in FileManager.h). Paths are the index's own bytes,
// which need not be valid UTF-8; they reach the desktop unchanged.

// The file:// URL of a local path, every byte of it kept: bytes that are not
// valid UTF-8 stay percent-encoded rather than being replaced.
QUrl LocalFileUrl(std::string_view path);

// What to do when the desktop could not do what was asked: a sentence for
// the user, run on the window's thread.
using ActionFailed = std::function<void(const QString& reason)>;

// Opens the file or folder with the desktop's handler for its type (the
// desktop's opener, xdg-open). Always a URL handed to the opener as one
// argument, never a command line, so no name can run a command or pass an
// option. Never waits: when the opener cannot be started, or finds no
// application for the type, `failed` runs later, unless `context` is gone.
void OpenPath(std::string_view path, QObject* context = nullptr, ActionFailed failed = {});

// "Open Folder": shows `path` selected in its folder in the file manager;
// without a file manager, opens `folder` (the folder holding it), and when
// nothing can show that either, `failed` runs. Never waits for the file
// manager; what comes late is dropped once `context` is gone.
void ShowInFolder(const std::string& path, const std::string& folder, QObject* context, ActionFailed failed = {});

// "Copy Path": puts the full paths on the clipboard, as text and as file:// URLs.
void CopyPaths(const std::vector<std::string>& paths);
