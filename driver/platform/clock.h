// Host side of the DOS date and time of day: local time with hundredths.
#pragma once

namespace kaldo::platform {

struct LocalDateTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0..99
};

LocalDateTime LocalNow();

}  // namespace kaldo::platform
