#include "platform/clock.h"

#include <ctime>

namespace kaldo::platform {

LocalDateTime LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  LocalDateTime result;
  if (::localtime_r(&now.tv_sec, &local) == nullptr) return result;
  result.year = local.tm_year + 1900;
  result.month = local.tm_mon + 1;
  result.day = local.tm_mday;
  result.hour = local.tm_hour;
  result.minute = local.tm_min;
  // A leap second reads as the last second of its minute, as a DOS clock would show it.
  result.second = local.tm_sec > 59 ? 59 : local.tm_sec;
  result.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return result;
}

}  // namespace kaldo::platform
