#pragma once

#include <functional>
#include <string>

class QObject;

// Requests to the desktop's file manager on the session bus
// (org.freedesktop.FileManager1), for a file or folder given by its path in
// the index's own bytes. Each is sent without waiting: a file manager that is
// slow to start must never freeze the window. When no file manager answers
// (none on the bus, none to start, an error, no answer in time) `fallback`
// runs instead, on the window's thread, unless `context` is gone by then.

// Shows the folder holding `path` with that file or folder selected.
void ShowItemInFolder(const std::string& path, QObject* context, std::function<void()> fallback);

// Shows the file manager's properties of `path`.
void ShowItemProperties(const std::string& path, QObject* context, std::function<void()> fallback);
