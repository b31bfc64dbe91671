/*
 * Converts between TDateTime and the broken-down TSQLTimeStamp by splitting a moment into a day
 * number and milliseconds of the day, then decoding or re-encoding each half separately.
 */
#include "platform/data/sql_time_stamp.h"

namespace platform {

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  const TDayTime parts = DateTimeToDayTime(value);
  const DateParts date = DecodeDate(DayNumberToDateTime(parts.day));
  TSQLTimeStamp out;
  out.year = static_cast<int16_t>(date.year);
  out.month = static_cast<uint16_t>(date.month);
  out.day = static_cast<uint16_t>(date.day);
  // Worked example: 45 296 789 ms gives hour 12 (45 296 789 / 3 600 000), minute 34 (754 % 60),
  // second 56 (45 296 % 60) and fractions 789.
  out.hour = static_cast<uint16_t>(parts.msecs / 3'600'000);
  out.minute = static_cast<uint16_t>(parts.msecs / 60'000 % 60);
  out.second = static_cast<uint16_t>(parts.msecs / 1000 % 60);
  out.fractions = static_cast<uint32_t>(parts.msecs % 1000);
  return out;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& value) {
  const TDateTime date = EncodeDate(value.year, value.month, value.day);
  const TDateTime time =
      EncodeTime(value.hour, value.minute, value.second, static_cast<int32_t>(value.fractions));
  return DayTimeToDateTime({DateTimeToDayNumber(date), DateTimeToMSecs(time)});
}

}  // namespace platform
