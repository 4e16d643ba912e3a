// Calendar dates: leap years and month lengths, day numbers checked against
// the C++ calendar over every day of years 0 to 9999, adding and counting
// days, printing, reading, and the range checks.
#include "libval/VALDate.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include <gtest/gtest.h>

#include "libstd/STDException.h"
#include "libval/read.h"

namespace {

using libval::VALDate;
namespace chr = std::chrono;

// Gregorian rules: 1900 and 2100 are not leap years, while 2000 and year 0, being divisible by
// 400, are.
TEST(Date, LeapYearsAndMonthLengths) {
    const std::pair<int, bool> years[] = {{1900, false}, {2000, true}, {2004, true}, {2100, false},
                                          {0, true},     {1, false},   {2001, false}, {9996, true}};
    for (auto [year, leap] : years) {
        EXPECT_EQ(libval::is_leap_year(year), leap) << year;
        EXPECT_EQ(libval::days_in_year(year), leap ? 366 : 365);
        EXPECT_EQ(libval::days_in_month(year, 2), leap ? 29 : 28);
    }
    EXPECT_EQ(libval::days_in_month(2001, 1), 31);
    EXPECT_EQ(libval::days_in_month(2001, 4), 30);
    EXPECT_EQ(libval::days_in_month(2001, 12), 31);
}

// Every date of years 0 to 9999 against the C++ calendar: its day number,
// the conversion back, and the next day by counting.
TEST(Date, DayNumbersRoundTripOverEveryDay) {
    // Day number n counts the days from 0000/1/1 in chrono's proleptic Gregorian calendar.
    const chr::sys_days origin = chr::year{0} / 1 / 1;
    int checked = 0;
    for (int n = libval::first_day_number; n <= libval::last_day_number; ++n) {
        chr::year_month_day expected{origin + chr::days{n}};
        VALDate date{};
        date.from_day_number(n);
        VALDate want{int(expected.year()), int(unsigned(expected.month())), int(unsigned(expected.day()))};
        ASSERT_EQ(date, want) << n;
        ASSERT_EQ(date.day_number(), n);
        // next_day is not tried on the last day, which has no successor in the range.
        if (n < libval::last_day_number) {
            VALDate next = date;
            next.next_day();
            VALDate by_number{};
            by_number.from_day_number(n + 1);
            ASSERT_EQ(next, by_number) << n;
        }
        ++checked;
    }
    // That is 10000 years of 365 days plus 2425 leap days: 2500 years divisible by 4, less 100
    // centuries, plus 25 years divisible by 400.
    EXPECT_EQ(checked, 3652425);
    EXPECT_EQ((VALDate{9999, 12, 31}.day_number()), libval::last_day_number);
}

TEST(Date, KnownDayNumbersAndSteps) {
    EXPECT_EQ((VALDate{0, 1, 1}.day_number()), 0);
    // Year 0 is a leap year, so its last day is number 365 and year 1 starts at 366.
    EXPECT_EQ((VALDate{0, 12, 31}.day_number()), 365);
    EXPECT_EQ((VALDate{1, 1, 1}.day_number()), 366);
    struct Step {
        VALDate from;
        int days;
        VALDate to;
    };
    // From 2000/1/1, 31 days of January and 29 of February reach 3/1. Going back 365 days from
    // 2001/3/1 reaches 2000/3/1 because that span holds no February 29.
    const Step steps[] = {
        {{1999, 12, 31}, 1, {2000, 1, 1}},
        {{2000, 1, 1}, 60, {2000, 3, 1}},
        {{2000, 3, 1}, -1, {2000, 2, 29}},
        {{2001, 3, 1}, -365, {2000, 3, 1}},
        {{2008, 10, 30}, 0, {2008, 10, 30}},
    };
    for (Step s : steps) {
        VALDate date = s.from;
        date.add_days(s.days);
        EXPECT_EQ(date, s.to) << s.from.to_string() << " + " << s.days;
    }
    const std::pair<VALDate, VALDate> next[] = {
        {{2000, 2, 28}, {2000, 2, 29}}, {{2001, 2, 28}, {2001, 3, 1}}, {{2008, 12, 31}, {2009, 1, 1}}};
    for (auto [from, to] : next) {
        from.next_day();
        EXPECT_EQ(from, to);
    }
    EXPECT_LT((VALDate{2008, 1, 31}), (VALDate{2008, 2, 1}));
}

TEST(Date, PrintUsesTheStreamsIntegerFormat) {
    EXPECT_EQ((VALDate{2008, 10, 30}.to_string()), "2008/10/30");
    EXPECT_EQ((VALDate{2008, 1, 5}.to_string()), "2008/1/5");
    // The width and fill apply to the year only, since the width resets after one output, giving
    // 0008/1/5.
    std::ostringstream padded;
    padded << std::setfill('0');
    VALDate{8, 1, 5}.print(padded << std::setw(4));
    EXPECT_EQ(padded.str(), "0008/1/5");
}

TEST(Date, TodayIsTheLocalDate) {
    // Reading the clock before and after the call allows for midnight passing in between.
    std::time_t before = std::time(nullptr);
    VALDate today = VALDate::today();
    std::time_t after = std::time(nullptr);
    auto local = [](std::time_t t) {
        std::tm tm;
        localtime_r(&t, &tm);
        return VALDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    };
    EXPECT_TRUE(today == local(before) || today == local(after));
}

TEST(Date, Read) {
    struct Case {
        const char *text;
        VALDate date;
        const char *rest;
        const char *error;
    };
    const char *format = "line 1: Date should have format `yyyy/mm/dd'.";
    // Blanks before each number are skipped, but not before a slash. Impossible dates are format
    // errors with the whole text consumed. A missing number is a read error.
    const Case cases[] = {
        {"2008/10/30", {2008, 10, 30}, "", nullptr},
        {" 2008/ 1/ 5 rest", {2008, 1, 5}, " rest", nullptr},
        {"2000/2/29", {2000, 2, 29}, "", nullptr},
        {"2008-10-30", {}, "-10-30", format},
        {"2008 /10/30", {}, " /10/30", format},
        {"2008/10", {}, "", format},
        {"2008/13/1", {}, "", format},
        {"2008/0/1", {}, "", format},
        {"2001/2/29", {}, "", format},
        {"2008/4/31", {}, "", format},
        {"2008/4/0", {}, "", format},
        {"2008//1", {}, "/1", "line 1: Read error."},
        {"", {}, "", "line 1: Read error."},
    };
    for (const Case &c : cases) {
        libval::VALReadIterator it{c.text, nullptr, 1};
        try {
            VALDate date = VALDate::read(it);
            EXPECT_EQ(c.error, nullptr) << c.text;
            EXPECT_EQ(date, c.date) << c.text;
        } catch (const libstd::STDException &e) {
            // With no expected error the message is compared with "read", so an unexpected
            // exception fails the check.
            EXPECT_EQ(e.message(), c.error ? c.error : "read") << c.text;
        }
        // The rest is checked after success and failure alike.
        EXPECT_STREQ(it.cursor, c.rest) << c.text;
    }
}

TEST(DateDeathTest, NoTableIsReadOutsideItsRange) {
    EXPECT_DEATH(libval::days_in_month(2000, 13), "Assertion `month >= 1 && month <= 12' failed at libval/VALDate:");
    EXPECT_DEATH((VALDate{2000, 0, 1}.day_number()), "Assertion `month >= 1 && month <= 12' failed");
    EXPECT_DEATH(VALDate{}.from_day_number(-1), "failed at libval/VALDate:");
    EXPECT_DEATH((VALDate{9999, 12, 31}.add_days(1)), "failed at libval/VALDate:");
    EXPECT_DEATH((VALDate{0, 1, 1}.add_days(-1)), "failed at libval/VALDate:");
}

}  // namespace
