#include "translate/exec_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/port_settings.h"
#include "link/protocol.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "support/log.h"
#include "support/utils.h"
#include "translate/layouts.h"
#include "translate/pack.h"
#include "translate/text.h"
#include "translate/unpack.h"

namespace kaldo::translate {

std::uint8_t ResultCode = 0;
std::uint8_t ComNumber = 0;
std::uint8_t BD_ = 0;
std::string Path;
std::string StartupCfgName;

namespace {

// Frame bytes of a 0x14 command that the switch adopts.
constexpr int kNewSpeedPosition = 8;
constexpr int kNewTimeOutPosition = 9;
constexpr int kAnswerErrorPosition = 3;

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A command code as the log writes it: in hexadecimal, like everywhere else.
std::string CodeText(std::uint8_t code) { return "0x" + support::IntToHex(code, 2); }

// False with `why` set to the host's reason.
bool WriteInPlace(const std::string& target, std::string_view text, std::string& why) {
  platform::OpenResult file = platform::CreateForWriting(target);
  if (!file.fd.Valid()) {
    why = std::strerror(errno);
    return false;
  }
  const bool written = platform::WriteAll(file.fd.Get(), text) == 0;
  if (!written) why = std::strerror(errno);
  const bool closed = file.fd.Close() == 0;
  if (written && !closed) why = std::strerror(errno);
  return closed && written;
}

// RewriteCfgFile's work: false with the reason in `why`.
bool Rewrite(const std::string& name, std::string_view text, std::string& why) {
  if (name.empty()) {
    why = "no file name";
    return false;
  }
  // A link is followed only where nobody else could have planted it, as for
  // every file the driver writes.
  const std::string target = platform::TrustedTarget(name);
  if (target.empty()) {
    why = "a symbolic link on its way is not trusted (another user could have planted it) or leads nowhere";
    return false;
  }
  mode_t mode = 0600;
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (!S_ISREG(st.st_mode)) {
      why = target + " is not a regular file";
      return false;
    }
    if (platform::IsReadOnly(target)) {
      why = target + " is read-only";
      return false;
    }
    mode = st.st_mode & 07777;
  }
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = DirectoryOf(target) + "/." + base + ".XXXXXX";
  platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.Valid()) return WriteInPlace(target, text, why);
  // Root keeps the file its owner's; anyone else keeps it as the host allows.
  if (existed) (void)!::fchown(fd.Get(), st.st_uid, st.st_gid);
  const bool ok = ::fchmod(fd.Get(), mode) == 0 && platform::WriteAll(fd.Get(), text) == 0 && ::fsync(fd.Get()) == 0 &&
                  fd.Close() == 0 && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    why = std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace

const std::string& CfgHeader() {
  static const std::string header = platform::Cp866("; Файл конфигурации драйвера kaldo.exe ");
  return header;
}

std::string CfgFileText(std::uint8_t speed, bool protocol, std::string_view path) {
  std::string text = CfgHeader() + "\r\n";
  text += "DSPEED=";
  text += static_cast<char>(48 + speed);
  text += "\r\n";
  text += protocol ? "LOG_ON=1\r\n" : "LOG_ON=0\r\n";
  text += "PATH_D=";
  text += path;
  text += "\r\n";
  return text;
}

bool RewriteCfgFile(const std::string& name, std::string_view text, std::string* why) {
  std::string reason;
  const bool ok = Rewrite(name, text, reason);
  if (why != nullptr) *why = reason;
  return ok;
}

std::string ExecCommand(std::string_view ParamStr, std::uint8_t Command) {
  if (!CanFrame(Command)) {
    ResultCode = static_cast<std::uint8_t>(link::eBad);
    support::LogError("ExecCommand: no frame for command " + CodeText(Command));
    return {};
  }
  DataArrayType Data;
  ConvertParamString(ParamStr, Command, Data);
  // Taken before the exchange: the answer overwrites the frame.
  const std::uint8_t bd = Data.Get(kNewSpeedPosition);
  const std::uint8_t timeOut = Data.Get(kNewTimeOutPosition);
  // A register that moved to a speed its line cannot follow would be lost.
  if (Command == kExchangeParameters && bd != BD_ && !link::PortFollowsSpeed(ComNumber)) {
    ResultCode = static_cast<std::uint8_t>(link::eBaudRate);
    support::LogError("ExecCommand: the line of COM" + support::IntToStr(ComNumber) +
                      " runs at its server's speed only: command " + CodeText(Command) + " to speed code " +
                      support::IntToStr(bd) + " refused");
    return {};
  }
  ResultCode = static_cast<std::uint8_t>(link::SendData(Data, ComNumber, BD_));
  if (const auto other = link::ForeignAnswerCode()) {
    support::LogError("ExecCommand: answer of command " + CodeText(*other) + " to command " + CodeText(Command));
  }
  if (ResultCode != link::eOK) return {};

  // A register that refused the change still runs at the old speed.
  if (Command == kExchangeParameters && Data.Get(kAnswerErrorPosition) == 0) {
    BD_ = bd;
    link::CurrentTimeOut = TimeOutTicks(timeOut);
    const std::string& target = Path.empty() ? StartupCfgName : Path;
    // A failed rewrite leaves the new values in force in memory only: the
    // next start would talk to the register at the old speed, so it is said
    // in the log and where a service's output is kept.
    std::string why;
    if (!RewriteCfgFile(target, CfgFileText(BD_, link::isProtocol, target), &why)) {
      const std::string line = "ExecCommand: kaldo.cfg not rewritten after command " + CodeText(Command) + " (" +
                               target + "): " + why + "; speed code " + support::IntToStr(BD_) +
                               " holds only until the driver stops";
      support::LogError(line);
      std::fprintf(stderr, "kaldo: %s\n", line.c_str());
    }
  }
  std::string ResultStr;
  ConvertResultString(Data, Command, ResultStr);
  if (ResultStr.size() > kMaxStringLength) ResultStr.resize(kMaxStringLength);
  return ResultStr;
}

}  // namespace kaldo::translate
