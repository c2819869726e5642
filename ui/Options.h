#pragma once

#include "index/IndexSettings.h"
#include "platform/IndexScope.h"

#include <QString>

// Every option the Options dialog sets and the settings file keeps, with
// its default: today's behaviour. What is indexed and when is the [Index]
// part the core reads too (IndexSettings).
struct Options {
    // [Index]
    IndexScope scope;
    int rebuildDays = IndexSettings::kDefaultRebuildDays;
    bool live = true;
    // [Search]
    bool asYouType = false;
    bool matchCase = false;
    bool matchPath = false;
    // [General]: the hot key in the key sequence's portable text ("Meta+J");
    // empty for none.
    QString hotKey = QStringLiteral("Meta+J");
    bool notifications = true;

    bool operator==(const Options&) const = default;
};
