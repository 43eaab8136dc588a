#include "register/register.h"

#include <sys/stat.h>

#include "register/machine.h"
#include "register/state_file.h"

namespace frsim {

struct Register::State {
  explicit State(const RegisterOptions& options) : machine(options) {}
  Machine machine;
};

Register::Register(RegisterOptions options) : options_(std::move(options)), state_(std::make_unique<State>(options_)) {}

Register::~Register() = default;

bool Register::Load(std::string& error) {
  if (options_.state_file.empty()) return true;
  struct stat info {};
  if (::stat(options_.state_file.c_str(), &info) != 0) return true;  // a first run starts fresh
  saved_once_ = LoadState(options_.state_file, state_->machine.state(), error);
  return saved_once_;
}

std::vector<std::uint8_t> Register::Execute(std::span<const std::uint8_t> command) {
  const frsim::State before = state_->machine.state();
  std::vector<std::uint8_t> answer = state_->machine.Execute(command);
  if (answer.size() < 2 || answer[1] != 0) return answer;
  // The file already holds an unchanged state.
  if (!options_.state_file.empty() && !(state_->machine.state() == before && saved_once_)) {
    std::string error;
    if (!SaveState(state_->machine.state(), options_.state_file, error)) {
      // What cannot be kept did not happen: the register's memory failed.
      state_->machine.state() = before;
      return {answer[0], 0x74};
    }
    saved_once_ = true;
  }
  state_->machine.Commit();
  return answer;
}

ExchangeParams Register::GetExchangeParams(std::uint8_t port) const {
  if (port >= kPorts) return {};
  const PortParams& p = state_->machine.state().ports[port];
  return {p.speed, p.timeout};
}

void Register::SetExchangeParams(std::uint8_t port, ExchangeParams params) {
  if (port >= kPorts || params.speed > 6) return;
  state_->machine.state().ports[port] = {params.speed, params.timeout};
}

}  // namespace frsim
