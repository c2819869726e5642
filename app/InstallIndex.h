#pragma once

#include <string>

// Puts a finished index in place: `newFile` replaces `target` atomically, so
// that at every moment `target` is either the old index or the whole new one.
// The new file is flushed to disk first; across file systems it is copied
// into target's folder (flushed as well) and then renamed over the target.
// Target's folder is made (mode 0700) when missing. True on success, when
// `newFile` is gone; else false with the system's text in `error`, the old
// index untouched and `newFile` left where it was.
bool InstallIndex(const std::string& newFile, const std::string& target, std::string& error);
