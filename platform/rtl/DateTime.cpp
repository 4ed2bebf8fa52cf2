// Date and time arithmetic, formatting and reading (declared in SysUtils.h).

#include "platform/rtl/SysUtils.h"

#include <cctype>
#include <cmath>
#include <ctime>

namespace lark::rtl {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Shifts the year so that it begins in March, which puts any leap day at the end of the year;
    // January and February count as part of the previous year. For 1970-01-01, y becomes 1969 and
    // the whole computation returns 0.
    y -= m <= 2;
    // Eras are 400 years of 146097 days each. The adjustment for negative years makes the division
    // floor instead of truncate, so year -1 lands in era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. Month index 0 is March, and (153 * index + 2) / 5 gives the
    // days before that month; index 10 (January) gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    // Day within the era, adding a leap day every fourth year except for centuries not divisible
    // by 400.
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day of 1970-01-01 counted from the era origin, so the result is relative to
    // 1970. For example, 2000-03-01 gives 5 * 146097 + 0 - 719468 = 11017.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: splits a day count relative to 1970-01-01 into year, month (1-12) and
// day (1-31).
void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    // Rebases the count to the March-based era origin; day 0 becomes 719468, which is era 4, day
    // 135080 of that era.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Year of the era, with the leap days counted so far removed; era day 135080 gives 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index counted from March; year day 306 (1 January) gives 10, which the month line
    // below maps to 1.
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 1 and 2 belong to the next civil year, so 369 + 1600 + 1 gives 1970 for day 0.
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// 1899-12-30, day 0 of TDateTime, counted from 1970-01-01.
constexpr std::int64_t UnixDateDelta = 25569;

// Requires month to be 1 to 12; TryEncodeDate calls this only after its own month range check.
int DaysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Year of the current local date; ScanDate uses it for dates typed without a year and for the
// two-digit year window.
int CurrentYear()
{
    int year = 0, month = 0, day = 0;
    DecodeDate(Now(), year, month, day);
    return year;
}

// Builds the EConvertError that the StrTo* readers raise, quoting the rejected text.
[[noreturn]] void ThrowInvalid(std::string_view text, const char* what)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

} // namespace

// Gregorian rule: 2000 is a leap year and 1900 is not.
bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Accepts only years 1 to 9999 and checks the day against the length of its month, so 2023-02-29
// fails; on failure, value is left untouched. The result counts days from 1899-12-30, so
// 1970-01-01 gives 25569.
bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    value = static_cast<TDateTime>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                                   UnixDateDelta);
    return true;
}

// Throwing form of TryEncodeDate.
TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value))
        throw EConvertError("Invalid argument to date encode");
    return value;
}

// Returns false on any out-of-range field and leaves value unchanged. The result is a fraction of
// a day, so 12:00:00.000 gives 0.5.
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    // The millisecond total stays below one day and fits in int; only the division is done in
    // floating point.
    value = static_cast<TDateTime>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
    TDateTime value = 0;
    if (!TryEncodeTime(hour, minute, second, msec, value))
        throw EConvertError("Invalid argument to time encode");
    return value;
}

// Takes the day from the time stamp, so it is rounded the same way as in DecodeTime. Subtracting
// DateDelta and UnixDateDelta turns stamp.Date into days relative to 1970 for CivilFromDays.
// Throws EConvertError for any value that DateTimeToTimeStamp rejects.
void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    CivilFromDays(static_cast<std::int64_t>(stamp.Date) - DateDelta - UnixDateDelta, year, month, day);
}

// Splits the stamp's milliseconds since midnight; 45296789 gives 12:34:56.789.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
    const std::int32_t ms = DateTimeToTimeStamp(value).Time;
    hour = ms / 3600000;
    minute = ms / 60000 % 60;
    second = ms / 1000 % 60;
    msec = ms % 1000;
}

// Local wall-clock time at millisecond resolution.
TDateTime Now()
{
    // clock_gettime supplies the sub-second part in tv_nsec.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // A leap second (tm_sec 60) is clamped to 59 because EncodeTime rejects it; milliseconds are
    // the nanoseconds truncated.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(now.tv_nsec / 1000000));
}

// ---- Time stamps ---------------------------------------------------------------

TTimeStamp DateTimeToTimeStamp(TDateTime value)
{
    // Whole milliseconds; a negative value's fraction still counts forward
    // from midnight of its (truncated) day.
    // Day numbers must fit the stamp's 32 bits.
    constexpr double limit = (2147483647.0 - DateDelta) * MSecsPerDay;
    // Rounds to a whole millisecond in the current rounding mode (nearest by default) before
    // splitting. A value a fraction of a millisecond short of midnight therefore becomes the next
    // day's midnight.
    const double ms = std::nearbyint(value * MSecsPerDay);
    // Rejects NaN, infinities, and magnitudes whose day number would overflow the 32-bit Date
    // field once DateDelta is added.
    if (!std::isfinite(ms) || std::fabs(ms) > limit)
        throw EConvertError(Format("'%g' is not a valid date-time value", value));
    const auto total = static_cast<std::int64_t>(ms);
    TTimeStamp stamp;
    // Integer division truncates toward zero. For -1.25 days, Date is one below DateDelta and Time
    // is a quarter day, taken from the absolute value.
    stamp.Date = static_cast<std::int32_t>(DateDelta + total / MSecsPerDay);
    stamp.Time = static_cast<std::int32_t>((total < 0 ? -total : total) % MSecsPerDay);
    return stamp;
}

namespace {

// Time must lie in [0, MSecsPerDay) and Date must be positive; otherwise EConvertError is thrown.
void ValidateTimeStamp(const TTimeStamp& value)
{
    if (value.Time < 0 || value.Time >= MSecsPerDay || value.Date <= 0)
        throw EConvertError(Format("'%d.%d' is not a valid timestamp", value.Date, value.Time));
}

} // namespace

// Reverses DateTimeToTimeStamp: for a Date below DateDelta the Time is subtracted, so the stamp
// made from -1.25 days yields -1.25 again.
TDateTime TimeStampToDateTime(const TTimeStamp& value)
{
    ValidateTimeStamp(value);
    std::int64_t ms = static_cast<std::int64_t>(value.Date - DateDelta) * MSecsPerDay;
    ms += ms >= 0 ? value.Time : -value.Time;
    return static_cast<TDateTime>(ms) / MSecsPerDay;
}

// Milliseconds counted from the stamp's own day 0, not from TDateTime's zero.
std::int64_t TimeStampToMSecs(const TTimeStamp& value)
{
    ValidateTimeStamp(value);
    return static_cast<std::int64_t>(value.Date) * MSecsPerDay + value.Time;
}

// Inverse of TimeStampToMSecs. Zero or negative input and day counts beyond 32 bits throw; the
// ValidateTimeStamp call also rejects anything under one day, which would give Date 0.
TTimeStamp MSecsToTimeStamp(std::int64_t msecs)
{
    const std::int64_t date = msecs / MSecsPerDay;
    if (msecs <= 0 || date > 0x7FFFFFFF)
        throw EConvertError(Format("'%d' is not a valid timestamp", msecs));
    TTimeStamp stamp;
    stamp.Date = static_cast<std::int32_t>(date);
    stamp.Time = static_cast<std::int32_t>(msecs % MSecsPerDay);
    ValidateTimeStamp(stamp);
    return stamp;
}

// ---- Formatting ----------------------------------------------------------------

namespace {

// Fixed English names, indexed by month - 1 and by weekDay, where 0 is Sunday.
constexpr const char* ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* LongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
constexpr const char* ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* LongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads a single digit 0-9 with one leading zero: 7 gives "07", while 12 stays "12".
std::string TwoDigits(int value)
{
    std::string text = std::to_string(value);
    if (value >= 0 && value < 10)
        text.insert(text.begin(), '0');
    return text;
}

// Left-pads with zeros to four characters, so 987 gives "0987"; longer numbers are unchanged.
std::string FourDigits(int value)
{
    std::string text = std::to_string(value);
    return text.size() < 4 ? std::string(4 - text.size(), '0') + text : text;
}

// Case-insensitive. Requires at <= text.size(), because the unsigned subtraction is used as the
// remaining length.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    return SameText(text.substr(at, prefix.size()), prefix);
}

// Any of the three markers anywhere in the format switches every h in that format to 12-hour form.
// The scan does not skip quoted text.
bool HasAmPm(std::string_view format)
{
    for (std::size_t i = 0; i < format.size(); ++i)
        if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
            StartsWithNoCase(format, i, "ampm"))
            return true;
    return false;
}

// Length of the run of one letter starting at `at`, compared case-insensitively, so "yyYY" gives
// 4.
std::size_t RunLength(std::string_view format, std::size_t at)
{
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[at])));
    std::size_t n = 0;
    while (at + n < format.size() && std::tolower(static_cast<unsigned char>(format[at + n])) == c)
        ++n;
    return n;
}

struct DateParts {
    int year, month, day, hour, minute, second, msec, weekDay;
};

// Appends value formatted by format, with letters matched case-insensitively. depth counts nested
// expansions through c, t, ddddd and dddddd.
void AppendFormatted(std::string& out, std::string_view format, const DateParts& p, TDateTime value,
                     const TFormatSettings& settings, int depth)
{
    if (depth > 2)
        return; // a format naming itself through c, t or ddddd
    const bool twelveHour = HasAmPm(format);
    // Tracks whether an m run directly after an h run should mean minutes.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Quoted text is copied without its quotes; an unmatched quote copies the rest of the
        // format.
        if (c == '"' || c == '\'') {
            const std::size_t end = format.find(c, i + 1);
            out += format.substr(i + 1, (end == std::string_view::npos ? format.size() : end) - i - 1);
            i = end == std::string_view::npos ? format.size() : end + 1;
            continue;
        }
        if (StartsWithNoCase(format, i, "am/pm")) {
            // Only a lowercase first letter gives lowercase output: "am/pm" gives "am", while
            // "AM/PM" and "Am/pm" give "AM".
            out += p.hour < 12 ? (c == 'a' ? "am" : "AM") : (c == 'a' ? "pm" : "PM");
            i += 5;
            continue;
        }
        if (StartsWithNoCase(format, i, "a/p")) {
            out += p.hour < 12 ? (c == 'a' ? "a" : "A") : (c == 'a' ? "p" : "P");
            i += 3;
            continue;
        }
        if (StartsWithNoCase(format, i, "ampm")) {
            out += p.hour < 12 ? settings.TimeAMString : settings.TimePMString;
            i += 4;
            continue;
        }
        // Letters are consumed as whole runs, so "dddd" is one unit; every other character is
        // handled one at a time.
        const std::size_t n = std::isalpha(static_cast<unsigned char>(c)) ? RunLength(format, i) : 1;
        switch (lower) {
        case 'y':
            // y or yy gives the year modulo 100 in two digits (2024 gives "24"); three or more
            // letters give four digits.
            out += n <= 2 ? TwoDigits(p.year % 100) : FourDigits(p.year);
            break;
        case 'm':
            // In "h:mm" the m run prints minutes, and in "mm/dd" it prints months. mmm and mmmm
            // give month names in either case.
            if (afterHour && n <= 2)
                out += n == 1 ? std::to_string(p.minute) : TwoDigits(p.minute);
            else if (n <= 2)
                out += n == 1 ? std::to_string(p.month) : TwoDigits(p.month);
            else
                out += n == 3 ? ShortMonthNames[p.month - 1] : LongMonthNames[p.month - 1];
            break;
        case 'd':
            // d and dd give the day, ddd and dddd the weekday name, ddddd the short date format,
            // and six or more the long date format.
            if (n <= 2)
                out += n == 1 ? std::to_string(p.day) : TwoDigits(p.day);
            else if (n <= 4)
                out += n == 3 ? ShortDayNames[p.weekDay] : LongDayNames[p.weekDay];
            else
                AppendFormatted(out, n == 5 ? settings.ShortDateFormat : settings.LongDateFormat, p, value, settings,
                                depth + 1);
            break;
        case 'h': {
            int hour = p.hour;
            // On the 12-hour clock, hour 0 becomes 12 and hour 13 becomes 1.
            if (twelveHour) {
                hour %= 12;
                if (hour == 0)
                    hour = 12;
            }
            out += n == 1 ? std::to_string(hour) : TwoDigits(hour);
            break;
        }
        case 'n':
            out += n == 1 ? std::to_string(p.minute) : TwoDigits(p.minute);
            break;
        case 's':
            out += n == 1 ? std::to_string(p.second) : TwoDigits(p.second);
            break;
        case 'z':
            // zzz pads to three digits (7 gives "007"); z or zz gives the plain number.
            out += n >= 3 ? (p.msec < 10 ? "00" : p.msec < 100 ? "0" : "") + std::to_string(p.msec)
                          : std::to_string(p.msec);
            break;
        case 't':
            AppendFormatted(out, n == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat, p, value, settings,
                            depth + 1);
            break;
        case 'c':
            AppendFormatted(out, settings.ShortDateFormat, p, value, settings, depth + 1);
            // The time part appears only when some time field is nonzero, so a pure date prints
            // without a midnight time.
            if (p.hour || p.minute || p.second || p.msec) {
                out += ' ';
                AppendFormatted(out, settings.LongTimeFormat, p, value, settings, depth + 1);
            }
            break;
        case '/':
            out += settings.DateSeparator;
            break;
        case ':':
            out += settings.TimeSeparator;
            break;
        default:
            // Unrecognized letter runs and other characters are copied as written.
            out.append(format.substr(i, n));
            break;
        }
        // An h run sets afterHour. n, s, z and non-letters such as ':' keep it, and any other
        // letter clears it. So in "hh:mm" the m run prints minutes and then clears the flag.
        if (lower == 'h')
            afterHour = true;
        else if (std::isalpha(static_cast<unsigned char>(c)) && lower != 'n' && lower != 's' && lower != 'z')
            afterHour = false;
        i += n;
    }
}

} // namespace

// Decodes the value once into DateParts and then expands the format. Throws EConvertError for
// values outside the time stamp range.
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings)
{
    DateParts p{};
    DecodeDate(value, p.year, p.month, p.day);
    DecodeTime(value, p.hour, p.minute, p.second, p.msec);
    const std::int64_t days = DateTimeToTimeStamp(value).Date;
    p.weekDay = static_cast<int>(days % 7); // day 1 (0001-01-01) was a Monday
    std::string out;
    AppendFormatted(out, format, p, value, settings, 0);
    return out;
}

std::string DateTimeToStr(TDateTime value)
{
    return DateTimeToStr(value, DefaultFormatSettings());
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings)
{
    // "c" gives the short date, plus the long time unless the time is midnight.
    return FormatDateTime("c", value, settings);
}

std::string DateToStr(TDateTime value)
{
    return DateToStr(value, DefaultFormatSettings());
}

std::string TimeToStr(TDateTime value)
{
    return TimeToStr(value, DefaultFormatSettings());
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(settings.ShortDateFormat, value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings)
{
    return FormatDateTime(settings.LongTimeFormat, value, settings);
}

// ---- Reading -------------------------------------------------------------------

namespace {

// Cursor over the input. Char, Word and Number first skip spaces, and only ' ' counts as a blank,
// not tabs.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    void SkipBlanks()
    {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool Char(char c)
    {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view word)
    {
        SkipBlanks();
        // An empty word never matches, so an empty AM or PM string in the settings cannot match at
        // every position.
        if (!word.empty() && StartsWithNoCase(text_, pos_, word)) {
            pos_ += word.size();
            return true;
        }
        return false;
    }
    // Up to 9 digits; `digits` receives how many were read.
    bool Number(int& value, int& digits)
    {
        SkipBlanks();
        value = 0;
        digits = 0;
        // The nine-digit cap keeps value within int (999999999). Any further digits stay unread,
        // and the caller then meets them as unexpected text.
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && digits < 9) {
            value = value * 10 + (text_[pos_++] - '0');
            ++digits;
        }
        return digits > 0;
    }
    std::size_t Position() const { return pos_; }
    // Lets ScanDate back out of a separator that is not followed by a number.
    void Reset(std::size_t pos) { pos_ = pos; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

enum class DateOrder { MDY, DMY, YMD };

// The first d, y or m in the format decides the order: "dd/mm/yyyy" gives DMY and "yyyy-mm-dd"
// gives YMD. A format with none of these letters gives MDY.
DateOrder OrderOf(std::string_view format)
{
    for (char c : format) {
        switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'd': return DateOrder::DMY;
        case 'y': return DateOrder::YMD;
        case 'm': return DateOrder::MDY;
        default: break;
        }
    }
    return DateOrder::MDY;
}

// Reads two or three numbers joined by the date separator; with two numbers the current year is
// used. Returns false when there is no usable date, and the scanner may have moved forward by
// then.
bool ScanDate(Scanner& s, const TFormatSettings& settings, TDateTime& value)
{
    int n[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int count = 0;
    if (!s.Number(n[0], digits[0]))
        return false;
    count = 1;
    while (count < 3) {
        const std::size_t before = s.Position();
        if (!s.Char(settings.DateSeparator))
            break;
        // A separator not followed by a number is given back, so the trailing-separator step below
        // can take it.
        if (!s.Number(n[count], digits[count])) {
            s.Reset(before);
            break;
        }
        ++count;
    }
    if (count < 2)
        return false;
    const DateOrder order = OrderOf(settings.ShortDateFormat);
    int year = 0, month = 0, day = 0, yearDigits = 4;
    if (count == 2) {
        year = CurrentYear();
        // With only two numbers, YMD order reads month then day, as MDY does.
        if (order == DateOrder::DMY) {
            day = n[0];
            month = n[1];
        } else {
            month = n[0];
            day = n[1];
        }
    } else if (order == DateOrder::MDY) {
        month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
    } else if (order == DateOrder::DMY) {
        day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
    } else {
        year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
    }
    // Only a year typed with at most two digits is windowed, so "0024" keeps year 24.
    if (year <= 99 && yearDigits <= 2) {
        // Two-digit years fall in the 100 years starting 50 years ago.
        const int windowStart = CurrentYear() - 50;
        // In 2024 the window starts at 1974: 80 becomes 1980, while 30 becomes 1930 and then 2030
        // because that falls before the window.
        year += windowStart / 100 * 100;
        if (year < windowStart)
            year += 100;
    }
    // Trailing date separator ("1/2/2024/") is tolerated as the class library does.
    s.Char(settings.DateSeparator);
    // Range checks happen only here, so "13/45" in MDY order returns false.
    return TryEncodeDate(year, month, day, value);
}

// Reads h[:m[:s[.fff]]] with an optional AM/PM marker before or after it. A fraction is read only
// after seconds and may have at most three digits.
bool ScanTime(Scanner& s, const TFormatSettings& settings, TDateTime& value)
{
    auto scanAmPm = [&](int& ampm) {
        // The settings string is tried first, and "AM" is tried before "A" so that "AM" is
        // consumed whole.
        if (s.Word(settings.TimeAMString) || s.Word("AM") || s.Word("A"))
            ampm = 0;
        else if (s.Word(settings.TimePMString) || s.Word("PM") || s.Word("P"))
            ampm = 1;
    };
    int ampm = -1;
    scanAmPm(ampm);
    int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
    if (!s.Number(hour, digits))
        return false;
    if (s.Char(settings.TimeSeparator)) {
        if (!s.Number(minute, digits))
            return false;
        if (s.Char(settings.TimeSeparator)) {
            if (!s.Number(second, digits))
                return false;
            if (s.Char('.') || s.Char(settings.DecimalSeparator)) {
                if (!s.Number(msec, digits) || digits > 3)
                    return false;
                // Right-pads the fraction to milliseconds: ".5" gives 500 and ".05" gives 50.
                for (; digits < 3; ++digits)
                    msec *= 10;
            }
        }
    }
    if (ampm < 0)
        scanAmPm(ampm);
    if (ampm >= 0) {
        // With a marker the hour must be 1 to 12: 12 AM becomes 0, 12 PM stays 12, and 1 PM
        // becomes 13.
        if (hour < 1 || hour > 12)
            return false;
        hour = hour % 12 + (ampm == 1 ? 12 : 0);
    }
    return TryEncodeTime(hour, minute, second, msec, value);
}

} // namespace

TDateTime StrToDate(std::string_view text)
{
    return StrToDate(text, DefaultFormatSettings());
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings)
{
    Scanner s(text);
    TDateTime value = 0;
    // Trailing blanks are allowed; anything else after the date throws.
    if (!ScanDate(s, settings, value) || (s.SkipBlanks(), !s.AtEnd()))
        ThrowInvalid(text, "date");
    return value;
}

TDateTime StrToTime(std::string_view text)
{
    return StrToTime(text, DefaultFormatSettings());
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings)
{
    Scanner s(text);
    TDateTime value = 0;
    if (!ScanTime(s, settings, value) || (s.SkipBlanks(), !s.AtEnd()))
        ThrowInvalid(text, "time");
    return value;
}

// Tries a date followed by an optional time, and otherwise the whole text as a time alone. On
// failure it returns false and leaves value untouched.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings)
{
    Scanner s(text);
    TDateTime date = 0;
    TDateTime time = 0;
    if (ScanDate(s, settings, date)) {
        s.SkipBlanks();
        // A date followed by anything that is not a complete time fails at once, without the
        // time-only retry.
        if (!s.AtEnd() && (!ScanTime(s, settings, time) || (s.SkipBlanks(), !s.AtEnd())))
            return false;
        // A time of day always counts away from the date's midnight.
        value = date < 0 ? date - time : date + time;
        return true;
    }
    // A fresh scanner is needed because the failed ScanDate may have consumed input, such as the
    // "12" of "12:30", before finding no date separator.
    Scanner timeOnly(text);
    if (ScanTime(timeOnly, settings, time) && (timeOnly.SkipBlanks(), timeOnly.AtEnd())) {
        value = time;
        return true;
    }
    return false;
}

TDateTime StrToDateTime(std::string_view text)
{
    return StrToDateTime(text, DefaultFormatSettings());
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings)
{
    TDateTime value = 0;
    if (!TryStrToDateTime(text, value, settings))
        ThrowInvalid(text, "date and time");
    return value;
}

// ---- SQL timestamps ----------------------------------------------------------

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value)
{
    // Fractions receives milliseconds, not a finer unit.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    TSQLTimeStamp stamp;
    stamp.Year = static_cast<std::int16_t>(year);
    stamp.Month = static_cast<std::uint16_t>(month);
    stamp.Day = static_cast<std::uint16_t>(day);
    stamp.Hour = static_cast<std::uint16_t>(hour);
    stamp.Minute = static_cast<std::uint16_t>(minute);
    stamp.Second = static_cast<std::uint16_t>(second);
    stamp.Fractions = static_cast<std::uint32_t>(msec);
    return stamp;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value)
{
    // A value-initialized stamp gives 0 instead of the exception that EncodeDate would raise for
    // year 0.
    if (value == TSQLTimeStamp{})
        return 0;
    const TDateTime date = EncodeDate(value.Year, value.Month, value.Day);
    // Fractions is read as milliseconds, so any value above 999 makes EncodeTime throw.
    const TDateTime time = EncodeTime(value.Hour, value.Minute, value.Second, static_cast<int>(value.Fractions));
    // Before 1899-12-30 the day count is negative and the time still counts forward.
    return date >= 0 ? date + time : date - time;
}

} // namespace lark::rtl
