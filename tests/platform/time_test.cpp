#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mendwell {
namespace {

TEST(Time, FileTimeMatchesKnownValuesAndRejectsInvalidDates) {
  uint64_t ft = 0;
  ASSERT_TRUE(CalendarToFileTime({1970, 1, 1, 0, 0, 0, 0}, &ft));
  EXPECT_EQ(ft, 116444736000000000ull);
  ASSERT_TRUE(CalendarToFileTime({2000, 2, 29, 23, 59, 58, 990}, &ft));
  CalendarTime back = FileTimeToCalendar(ft);
  EXPECT_EQ(back.year, 2000);
  EXPECT_EQ(back.month, 2);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.second, 58);
  EXPECT_EQ(back.millisecond, 990);
  EXPECT_EQ(FileTimeToUnix(UnixToFileTime(1700000000)), 1700000000);
  EXPECT_FALSE(CalendarToFileTime({2001, 2, 29, 0, 0, 0, 0}, &ft));
  EXPECT_FALSE(CalendarToFileTime({2001, 13, 1, 0, 0, 0, 0}, &ft));
  EXPECT_FALSE(CalendarToFileTime({2001, 1, 1, 24, 0, 0, 0}, &ft));
}

// Sets TZ for the life of the object and puts the earlier zone back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

uint64_t At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  uint64_t ft = 0;
  EXPECT_TRUE(CalendarToFileTime({y, mo, d, h, mi, s, ms}, &ft));
  return ft;
}

TEST(Time, LocalStampsBecomeTheInstantOfTheirZone) {
  // POSIX zone strings, so that no time-zone database is needed.
  const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  const struct {
    const char* zone;
    uint64_t local;
    uint64_t utc;
  } cases[] = {
      {kCentralEurope, At(2021, 7, 4, 17, 30, 42), At(2021, 7, 4, 15, 30, 42)},   // summer time, +2
      {kCentralEurope, At(2021, 1, 15, 9, 0, 0), At(2021, 1, 15, 8, 0, 0)},      // winter, +1
      {kCentralEurope, At(2021, 1, 1, 0, 30, 0), At(2020, 12, 31, 23, 30, 0)},   // across the year
      {kCentralEurope, At(2021, 7, 4, 17, 30, 42, 990), At(2021, 7, 4, 15, 30, 42, 990)},  // FAT's 10 ms
      {"<+0530>-5:30", At(2022, 3, 1, 12, 0, 0), At(2022, 3, 1, 6, 30, 0)},
      {"UTC0", At(1980, 1, 1, 0, 0, 0), At(1980, 1, 1, 0, 0, 0)},
      {kCentralEurope, 0, 0},  // no stamp stays no stamp
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    EXPECT_EQ(LocalFileTimeToUtc(c.local), c.utc) << c.zone << " " << c.local;
  }
}

}  // namespace
}  // namespace mendwell
