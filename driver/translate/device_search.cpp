/*
 * Sends a probe to each port through link::SendData, speed after speed, and reports every answer
 * on the console. On a terminal it works with two cursor positions, the progress text that the
 * probes overwrite and the end of the results below it; otherwise it writes plain lines only.
 */
#include "translate/device_search.h"

#include <string>

#include "link/port_settings.h"
#include "link/protocol.h"
#include "platform/cursor.h"
#include "support/utils.h"
#include "translate/data_array.h"
#include "translate/exec_command.h"

namespace kaldo::translate {
namespace {

constexpr std::uint8_t kFirstPort = 1;
constexpr std::uint8_t kLastPort = 4;
constexpr std::uint8_t kLastSpeedCode = 6;
constexpr std::uint8_t kDeviceType = 0xFC;

using platform::Cp866;

}  // namespace

void AutoDetect(platform::Console& console) {
  platform::CursorKeeper keeper;
  const bool in_place = console.IsTerminal();
  console.ClearScreen();
  bool Exist = false;
  console.Write(Cp866("Поиск устройства: "));
  if (in_place) {
    console.HideCursor();
  } else {
    console.NewLine();
  }
  const platform::Console::Position progress = console.Where();
  // Starts at the progress position, so the first result lands on the line below it; each result
  // then moves this on.
  platform::Console::Position last = progress;
  for (std::uint8_t ComCnt = kFirstPort; ComCnt <= kLastPort; ++ComCnt) {
    // A line at its server's speed is probed at that speed only: the one kaldo.cfg names.
    const bool follows = link::PortFollowsSpeed(ComCnt);
    for (std::uint8_t BaudCnt = 0; BaudCnt <= kLastSpeedCode; ++BaudCnt) {
      if (!follows && BaudCnt != BD_) continue;
      const std::string port = support::IntToStr(ComCnt);
      const std::string speed = support::IntToStr(BaudCnt);
      if (in_place) {
        console.GotoXY(progress);
        console.Write(Cp866("порт COM ") + port + Cp866(" скорость ") + speed);
      }
      // A new frame for each probe, since an answer overwrites the buffer it was sent from.
      DataArrayType Data;
      Data.Set(1, 1);
      Data.Set(2, kDeviceType);
      // Every result but eOK, whatever its cause, counts as no device at this speed.
      if (link::SendData(Data, ComCnt, BaudCnt) != link::eOK) continue;
      const std::string found = Cp866("Обнаружено устройство: порт COM ") + port + Cp866(", скорость ") + speed;
      if (in_place) {
        console.GotoXY(last);
        console.NewLine();
        console.Write(found);
        last = console.Where();
      } else {
        console.WriteLine(found);
      }
      Exist = true;
      break;  // the other speeds of this port are not probed
    }
  }
  const std::string done = Exist ? Cp866("Поиск закончен.") : Cp866("Поиск закончен. Устройств не обнаружено.");
  if (in_place) {
    // The cursor may still stand behind the progress text; the closing line belongs under the last
    // result.
    console.GotoXY(last);
    console.NewLine();
  }
  console.WriteLine(done);
}

}  // namespace kaldo::translate
