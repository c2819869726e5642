#include "query/QueryValues.h"

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

namespace {

using Wide = __int128;

constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

enum class Comparison { Within, After, AtOrAfter, Before, AtOrBefore };

// Takes the comparison off the front of `text`.
Comparison TakeComparison(std::string_view& text)
{
    const struct {
        std::string_view sign;
        Comparison comparison;
    } signs[] = {{">=", Comparison::AtOrAfter}, {"<=", Comparison::AtOrBefore}, {">", Comparison::After},
                 {"<", Comparison::Before}};
    for (const auto& sign : signs)
        if (text.starts_with(sign.sign)) {
            text.remove_prefix(sign.sign.size());
            return sign.comparison;
        }
    return Comparison::Within;
}

// A value on its own, or a range "low..high" of two.
template <typename Read>
auto ReadRange(std::string_view text, Read read)
{
    using Value = typename std::invoke_result_t<Read, std::string_view>::value_type;
    std::optional<std::pair<Value, Value>> range;
    const std::size_t dots = text.find("..");
    const auto low = read(dots == std::string_view::npos ? text : text.substr(0, dots));
    const auto high = dots == std::string_view::npos ? low : read(text.substr(dots + 2));
    if (low && high)
        range.emplace(*low, *high);
    return range;
}

// One size in bytes, below the largest int64 so that "more than" it is one.
std::optional<std::int64_t> ReadSize(std::string_view text)
{
    std::size_t i = 0;
    bool digits = false;
    std::int64_t whole = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, digits = true) {
        if (whole > (kMost - (text[i] - '0')) / 10)
            return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
    }
    std::int64_t fraction = 0;
    std::int64_t scale = 1;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && IsDigit(text[i]); ++i, digits = true)
            if (scale < 1'000'000'000'000'000'000) { // a digit beyond the 18th moves no byte
                fraction = fraction * 10 + (text[i] - '0');
                scale *= 10;
            }
    if (!digits)
        return std::nullopt;
    int shift = 0;
    if (i < text.size()) {
        const std::string_view units = "kmgt";
        const std::size_t unit = units.find(Lower(text[i]));
        if (unit != std::string_view::npos)
            shift = 10 * static_cast<int>(unit + 1), ++i;
    }
    if (i < text.size() && Lower(text[i]) == 'b')
        ++i;
    if (i != text.size())
        return std::nullopt;
    const Wide unit = Wide{1} << shift;
    const Wide bytes = whole * unit + (fraction * unit * 2 + scale) / (2 * scale); // the fraction rounded half up
    if (bytes >= kMost)
        return std::nullopt;
    return static_cast<std::int64_t>(bytes);
}

// A stretch of time in FILETIME ticks, [start, end).
struct Period {
    std::int64_t start;
    std::int64_t end;
};

// Local midnight at the start of a day; `month` (1 to 12) and `day` may run
// over, mktime carries them. Midnight is asked for with tm_isdst = -1 so that
// the day of a daylight-saving change starts when its own clock says 00:00.
std::int64_t Midnight(int year, int month, int day)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_isdst = -1;
    return FileTimeFromUnix(std::mktime(&time));
}

Period Days(int year, int month, int first, int count)
{
    return {Midnight(year, month, first), Midnight(year, month, first + count)};
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads `width` digits or, when `width` is 0, one or two.
std::optional<int> ReadNumber(std::string_view& text, std::size_t width)
{
    std::size_t count = 0;
    int number = 0;
    while (count < text.size() && IsDigit(text[count]) && count < (width ? width : 2))
        number = number * 10 + (text[count++] - '0');
    if (count == 0 || (width && count != width))
        return std::nullopt;
    text.remove_prefix(count);
    return number;
}

// YYYY, YYYY-MM or YYYY-MM-DD.
std::optional<Period> ReadDate(std::string_view text)
{
    const auto year = ReadNumber(text, 4);
    if (!year)
        return std::nullopt;
    if (text.empty())
        return Period{Midnight(*year, 1, 1), Midnight(*year + 1, 1, 1)};
    if (!text.starts_with('-'))
        return std::nullopt;
    text.remove_prefix(1);
    const auto month = ReadNumber(text, 0);
    if (!month || *month < 1 || *month > 12)
        return std::nullopt;
    if (text.empty())
        return Period{Midnight(*year, *month, 1), Midnight(*year, *month + 1, 1)};
    if (!text.starts_with('-'))
        return std::nullopt;
    text.remove_prefix(1);
    const auto day = ReadNumber(text, 0);
    if (!day || *day < 1 || *day > DaysIn(*year, *month) || !text.empty())
        return std::nullopt;
    return Days(*year, *month, *day, 1);
}

// lastNdays, lastNweeks, lastNmonths, lastNyears (or day, week, month, year):
// the whole days up to and including today.
std::optional<Period> ReadLast(std::string_view text, const std::tm& today)
{
    // A count beyond this reaches further back than any file's time; it is
    // taken as no start at all, and the arithmetic below stays within int.
    constexpr std::int64_t kFurthest = 1'000'000;
    text.remove_prefix(4);
    std::int64_t count = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && IsDigit(text[digits]); ++digits)
        count = std::min(count * 10 + (text[digits] - '0'), kFurthest + 1);
    if (digits == 0 || count == 0)
        return std::nullopt;
    std::string_view unit = text.substr(digits);
    if (unit.ends_with('s'))
        unit.remove_suffix(1);
    if (unit != "day" && unit != "week" && unit != "month" && unit != "year")
        return std::nullopt;
    const int year = today.tm_year + 1900;
    const int month = today.tm_mon + 1;
    const int day = today.tm_mday;
    const std::int64_t end = Midnight(year, month, day + 1);
    if (count > kFurthest)
        return Period{kLeast, end};
    const int n = static_cast<int>(count);
    if (unit == "day" || unit == "week") {
        const int days = unit == "day" ? n : 7 * n;
        return Period{Midnight(year, month, day - days + 1), end};
    }
    // The same day N months or years back (the month's last day when it has
    // no such day), and the day after it: last1months on 14 December starts
    // on 15 November.
    const int months = year * 12 + (month - 1) - (unit == "month" ? n : 12 * n);
    const int startYear = months >= 0 ? months / 12 : (months - 11) / 12; // rounded down
    const int startMonth = months - startYear * 12 + 1;
    return Period{Midnight(startYear, startMonth, std::min(day, DaysIn(startYear, startMonth)) + 1), end};
}

std::optional<Period> ReadPeriod(std::string_view value, std::time_t now)
{
    std::string text;
    for (char c : value)
        text += Lower(c);
    std::tm today{};
    localtime_r(&now, &today);
    const int year = today.tm_year + 1900;
    const int month = today.tm_mon + 1;
    const int day = today.tm_mday;
    if (text == "today")
        return Days(year, month, day, 1);
    if (text == "yesterday")
        return Days(year, month, day - 1, 1);
    if (text == "thisweek")
        return Days(year, month, day - (today.tm_wday + 6) % 7, 7);
    if (text == "thismonth")
        return Period{Midnight(year, month, 1), Midnight(year, month + 1, 1)};
    if (text == "thisyear")
        return Period{Midnight(year, 1, 1), Midnight(year + 1, 1, 1)};
    if (text.starts_with("last"))
        return ReadLast(text, today);
    return ReadDate(text);
}

} // namespace

std::int64_t FileTimeFromUnix(std::int64_t seconds)
{
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    const Wide ticks = (Wide{seconds} + kSecondsFrom1601To1970) * kTicksPerSecond;
    return ticks < kLeast ? kLeast : ticks > kMost ? kMost : static_cast<std::int64_t>(ticks);
}

std::optional<SizeTerm> ReadSizeValue(std::string_view value)
{
    const Comparison comparison = TakeComparison(value);
    if (comparison == Comparison::Within) {
        const auto range = ReadRange(value, ReadSize);
        if (!range)
            return std::nullopt;
        return SizeTerm{range->first, range->second};
    }
    const auto size = ReadSize(value);
    if (!size)
        return std::nullopt;
    switch (comparison) {
    case Comparison::After:
        return SizeTerm{*size + 1, kMost};
    case Comparison::AtOrAfter:
        return SizeTerm{*size, kMost};
    case Comparison::Before:
        return SizeTerm{0, *size - 1};
    default:
        return SizeTerm{0, *size};
    }
}

std::optional<TimeTerm> ReadTimeValue(std::string_view value, std::time_t now)
{
    const Comparison comparison = TakeComparison(value);
    const auto read = [now](std::string_view text) { return ReadPeriod(text, now); };
    if (comparison == Comparison::Within) {
        const auto range = ReadRange(value, read);
        if (!range)
            return std::nullopt;
        return TimeTerm{range->first.start, range->second.end};
    }
    const auto period = read(value);
    if (!period)
        return std::nullopt;
    switch (comparison) {
    case Comparison::After:
        return TimeTerm{period->end, kMost};
    case Comparison::AtOrAfter:
        return TimeTerm{period->start, kMost};
    case Comparison::Before:
        return TimeTerm{kLeast, period->start};
    default:
        return TimeTerm{kLeast, period->end};
    }
}
