// Calendar dates in the proleptic Gregorian calendar: a year, month, day
// triple with today's date, day numbers (0000/01/01 is day 0, year 0 a leap
// year) for adding days, and the text form yyyy/m/d that the reader takes.
#ifndef LIBVAL_VALDATE_H
#define LIBVAL_VALDATE_H

#include <compare>
#include <ostream>
#include <string>

namespace libval {

struct VALReadIterator;

bool is_leap_year(int year);
int days_in_year(int year);
// month must be 1 to 12 (an assertion report otherwise).
int days_in_month(int year, int month);

// The day numbers of 0000/01/01 and 9999/12/31: the range of the day-number
// conversions.
inline constexpr int first_day_number = 0;
inline constexpr int last_day_number = 3652424;

struct VALDate {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to the month's length

    // The current local date.
    static VALDate today();

    // Days since 0000/01/01; month 1 to 12.
    int day_number() const;
    // The date of day number n, which must lie in years 0 to 9999.
    void from_day_number(int n);
    // n days later (earlier when negative), within years 0 to 9999.
    void add_days(int n);
    // The next day, by counting.
    void next_day();

    // year/month/day with the stream's integer formatting: 2008/1/5.
    void print(std::ostream &out) const;
    std::string to_string() const;

    // Three integers separated by "/" (blanks allowed after each "/", not
    // before); a missing "/", a month outside 1 to 12 or a day outside the
    // month throws the reader's error "Date should have format
    // `yyyy/mm/dd'.", a missing number its "Read error.".
    static VALDate read(VALReadIterator &it);

    // Chronological.
    auto operator<=>(const VALDate &) const = default;
};

}  // namespace libval

#endif
