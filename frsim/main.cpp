// frsim: the fiscal register simulator program. The line and the protocol are
// in line/, the register in register/, the test bench's socket in control/;
// this wires the register in behind the line.
#include <memory>
#include <mutex>

#include "line/program.h"
#include "register/register.h"

namespace {

std::optional<frsim::Backend> MakeBackend(const frsim::RegisterOptions& given, std::optional<unsigned> speed_code,
                                          frsim::FaultInjector& faults, std::string& error) {
  frsim::RegisterOptions options = given;
  options.paper_runs_out = [&faults] { return faults.Strikes(frsim::FaultKind::kPaperOut); };
  auto simulated = std::make_shared<frsim::Register>(options);
  if (!simulated->Load(error)) return std::nullopt;
  frsim::Backend backend;
  // A speed the register keeps wins over the default: a driver that followed
  // its 0x14 looks for it there. Only an explicit --speed moves it, for good.
  frsim::ExchangeParams params = simulated->GetExchangeParams(options.port);
  const unsigned stored = params.speed;
  backend.speed_code = speed_code.value_or(simulated->loaded() ? stored : 0);
  if (speed_code && simulated->loaded() && *speed_code != stored) backend.replaced_speed = stored;
  params.speed = static_cast<std::uint8_t>(backend.speed_code);
  simulated->SetExchangeParams(options.port, params);
  backend.replaced_clock_offset = simulated->replaced_clock_offset();
  if ((backend.replaced_speed || backend.replaced_clock_offset) && !simulated->Keep(error)) return std::nullopt;

  // The line's thread executes, the control socket's thread looks and moves: one at a time.
  auto lock = std::make_shared<std::mutex>();
  backend.execute = [simulated, lock](std::span<const std::uint8_t> command) {
    const std::lock_guard<std::mutex> hold(*lock);
    return simulated->Execute(command);
  };
  backend.params_text = [simulated](std::span<const std::uint8_t> command) { return simulated->ParamsText(command); };
  backend.control = [simulated, lock](std::string_view command) {
    const std::lock_guard<std::mutex> hold(*lock);
    return simulated->Control(command);
  };
  return backend;
}

}  // namespace

int main(int argc, char** argv) { return frsim::RunProgram(argc, argv, MakeBackend); }
