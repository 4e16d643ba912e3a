// Calendar dates: the month tables, leap years, day numbers, counting to
// the next day, the text form and its reader.
#include "libval/VALDate.h"

#include <ctime>
#include <sstream>

#include "libval/read.h"
#include "valinternal.h"

namespace libval {

namespace {

// Source name under which this file's assertion reports appear.
const char *const date_source = "libval/VALDate";

// Index 0 is unused so months index directly; February holds 28, and days_in_month adds the leap
// day.
const int month_length[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days of the months before each month in a common year, e.g. March is 31 + 28 = 59; day_number
// adds the leap day separately.
const int days_before_month[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int cumulative(int month) {
    VAL_ASSERT(date_source, month >= 1 && month <= 12);
    return days_before_month[month];
}

// Day number of year/01/01.
int year_start(int year) {
    // Counts from day 0 at 0/01/01, with year 0 a leap year: year 1 gives 365 + 1 + 0 = 366, year
    // 5 gives 1825 + 1 + 1 = 1827 = 366 + 365 + 365 + 365 + 366.
    return 365 * year + (year != 0 ? 1 : 0) + (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

const char *const date_format = "Date should have format `yyyy/mm/dd'.";

void expect_slash(VALReadIterator &it) {
    // No layout is skipped before the slash, so "2024 /3/5" is refused.
    if (*it.cursor != '/') read_error(it, date_format);
    ++it.cursor;
}

}  // namespace

bool is_leap_year(int year) {
    if (year % 400 == 0) return true;
    if (year % 100 == 0) return false;
    return year % 4 == 0;
}

int days_in_year(int year) { return is_leap_year(year) ? 366 : 365; }

int days_in_month(int year, int month) {
    VAL_ASSERT(date_source, month >= 1 && month <= 12);
    return month_length[month] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

VALDate VALDate::today() {
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Worked example: 0001/03/01 is 0 + 59 + 0 (year 1 is not leap) + 366 = 425.
int VALDate::day_number() const {
    return (day - 1) + cumulative(month) + (is_leap_year(year) && month >= 3 ? 1 : 0) +
           year_start(year);
}

void VALDate::from_day_number(int n) {
    VAL_ASSERT(date_source, n >= first_day_number && n <= last_day_number);
    // The quotient only estimates the year, and the year steps up once when the remainder passes
    // its length; the month estimate r / 31 + 1 may likewise be one short, fixed at the day
    // overflow. Trace of 425: y = 1, r = 59, m = 2, r = 28, d = 29 > 28, so d = 1, m = 3.
    int y = static_cast<int>(n / 365.25);
    int r = n - year_start(y);
    if (r >= days_in_year(y)) {
        r -= days_in_year(y);
        ++y;
    }
    int m = r / 31 + 1;
    r -= cumulative(m);
    if (is_leap_year(y) && m >= 3) --r;
    int d = r + 1;
    if (d > days_in_month(y, m)) {
        d -= days_in_month(y, m);
        ++m;
    }
    year = y;
    month = m;
    day = d;
}

// Goes through day numbers, so n may be negative, but the result must stay in the asserted range.
void VALDate::add_days(int n) { from_day_number(day_number() + n); }

void VALDate::next_day() {
    if (++day > days_in_month(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
}

// Fields are printed unpadded, e.g. 2024/3/5.
void VALDate::print(std::ostream &out) const { out << year << '/' << month << '/' << day; }

std::string VALDate::to_string() const {
    std::ostringstream text;
    print(text);
    return text.str();
}

VALDate VALDate::read(VALReadIterator &it) {
    VALDate date;
    date.year = read_integer(it);
    expect_slash(it);
    date.month = read_integer(it);
    expect_slash(it);
    // The day is checked against the month of the year read, so 2023/2/29 is refused after all
    // three numbers are read.
    date.day = read_integer(it);
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > days_in_month(date.year, date.month))
        read_error(it, date_format);
    return date;
}

}  // namespace libval
