#include "core/service.h"

#include "core/health.h"
#include "platform/console.h"
#include "support/log.h"
#include "support/utils.h"
#include "translate/exec_command.h"
#include "translate/layouts.h"

namespace kaldo::core {
namespace {

constexpr std::uint8_t kChangePassword = 0x65;
constexpr std::string_view kMask = "****";

// Which parameter fields (1-based) carry a password.
bool IsSecretField(std::uint8_t command, int field) {
  if (translate::ParamLayout(command).empty()) return false;
  return field == 1 || (command == kChangePassword && field == 2);
}

}  // namespace

const std::string& VersionText() {
  static const std::string text = platform::Cp866("Драйвер Сорель версия 2.3");
  return text;
}

std::string MaskedParams(std::uint8_t command, std::string_view params) {
  // Of a code without a frame nothing is known: any field may be a password.
  if (!translate::CanFrame(command)) return std::string(kMask);
  std::string out;
  int field = 1;
  bool masked = false;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const char c = params[i];
    if (c == ',') {
      if (IsSecretField(command, field) && !masked) out += kMask;
      out += c;
      ++field;
      masked = false;
      continue;
    }
    if (IsSecretField(command, field)) {
      if (!masked) out += kMask;
      masked = true;
      if (c == '/') ++i;  // an escaped comma stays inside the secret
      continue;
    }
    out += c;
    if (c == '/' && i + 1 < params.size()) out += params[++i];
  }
  if (IsSecretField(command, field) && !masked) out += kMask;
  return out;
}

Reply DrvInt(std::uint8_t command, std::string_view params) {
  support::LogDebug("DrvInt");
  if (command == 0) return Reply{kVersionAnswer, VersionText()};
  // Cut, the text would lose its last fields and the command run without them.
  if (params.size() > kParamCapacity) {
    support::LogError("DrvInt: parameters of command 0x" + support::IntToHex(command, 2) + " longer than " +
                      std::to_string(kParamCapacity) + " bytes");
    return Reply{1, {}};
  }
  support::LogDebug("ExecCommand.0");
  if (support::LogOn()) {
    support::LogDebug("Command: " + support::IntToStr(command));
    support::LogDebug(("Params : " + MaskedParams(command, params)).substr(0, 255));
  }
  Reply reply;
  reply.text = translate::ExecCommand(params, command);
  support::LogDebug("ExecCommand.1");
  reply.al = translate::ResultCode;
  // Never an earlier call's text, never more than a client can take.
  if (reply.al != 0) reply.text.clear();
  if (reply.text.size() > kParamCapacity) reply.text.resize(kParamCapacity);
  DriverHealth().Record(OutcomeOf(command, reply));
  return reply;
}

}  // namespace kaldo::core
