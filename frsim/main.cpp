// frsim: the fiscal register simulator program. The line and the protocol are
// in program.h and device.h; this wires in the register model.
#include <memory>

#include "line/program.h"
#include "register/register.h"

int main(int argc, char** argv) {
  return frsim::RunProgram(argc, argv,
                           [](const frsim::RegisterOptions& options, unsigned speed_code,
                              std::string& error) -> std::optional<frsim::Executor> {
                             auto simulated = std::make_shared<frsim::Register>(options);
                             if (!simulated->Load(error)) return std::nullopt;
                             // The register reports the speed its line runs at, whatever an earlier run stored.
                             frsim::ExchangeParams params = simulated->GetExchangeParams(options.port);
                             params.speed = static_cast<std::uint8_t>(speed_code);
                             simulated->SetExchangeParams(options.port, params);
                             return [simulated](std::span<const std::uint8_t> command) {
                               return simulated->Execute(command);
                             };
                           });
}
