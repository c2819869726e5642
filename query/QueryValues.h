#pragma once

#include "query/Query.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

// The values of the size: and dm: functions, read from the text after the
// colon. Each is a single value, a comparison (>, >=, <, <= before it) or a
// range "low..high"; nothing when the text cannot be read as one.

// Sizes in bytes: a number, decimals allowed, and a unit k, m, g or t (powers
// of 1024, either case) with an optional b after it: "1m" (exactly), ">10m",
// ">=10m", "<4k", "<=4k", "1m..1g" (both ends included), ">1.5g" (rounded to
// the nearest byte).
std::optional<SizeTerm> ReadSizeValue(std::string_view value);

// Modification times in local time, as seen at `now`. A date is YYYY, YYYY-MM,
// YYYY-MM-DD, today, yesterday, thisweek (from Monday), thismonth, thisyear or
// lastN followed by days, weeks, months or years (the N of them that end with
// today, in whole days), and stands for its whole period: the value alone is
// within it, ">" from its end on, ">=" from its start, "<" before its start,
// "<=" before its end, "D1..D2" from D1's start to D2's end.
std::optional<TimeTerm> ReadTimeValue(std::string_view value, std::time_t now);

// The FILETIME of a time in seconds since 1970 (UTC), saturating at the ends
// of int64.
std::int64_t FileTimeFromUnix(std::int64_t seconds);
