// A desk on a journal of its own in a temporary directory, a fake register
// behind it and a clock of the test's own: a job runs step by step, the
// clock moving to each step's time, as the event loop would take them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "documents/desk.h"
#include "documents/journal.h"
#include "fake_register.h"
#include "support/temp_dir.h"

namespace kaldo_test {

using nlohmann::json;
using kaldo::documents::Clock;

class DocumentsFixture : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  // A driver started again on the same journal (the old desk is gone).
  void Reopen() {
    desk_.reset();
    journal_.reset();
    std::string error;
    journal_ = kaldo::documents::Journal::Open(dir_.path() + "/documents.db", error);
    ASSERT_TRUE(journal_) << error;
    kaldo::documents::Context context;
    context.journal = journal_.get();
    context.vector = 0x60;
    context.execute = fake_.Function();
    context.mask = [](std::uint8_t, std::string_view params) {
      const std::size_t comma = params.find(',');
      return "****" + std::string(comma == std::string_view::npos ? "" : params.substr(comma));
    };
    context.unix_now = [this] { return unix_now_; };
    context.settings.time_limit = std::chrono::seconds(60);
    desk_ = std::make_unique<kaldo::documents::Desk>(std::move(context));
  }

  // Runs a job to its end, at most `steps` steps; its reply.
  json Finish(kaldo::documents::Job& job, int steps = 1000) {
    for (int i = 0; i < steps; ++i) {
      const kaldo::documents::Progress progress = job.Advance(now_);
      if (progress.done) return progress.reply;
      if (progress.next > now_) now_ = progress.next;
    }
    ADD_FAILURE() << "the job did not end";
    return nullptr;
  }

  // Steps a job until `until` holds (true) or it ends with `reply` (false).
  template <typename Until>
  bool StepUntil(kaldo::documents::Job& job, Until until, json& reply) {
    for (int i = 0; i < 10000; ++i) {
      if (until()) return true;
      const kaldo::documents::Progress progress = job.Advance(now_);
      if (progress.done) {
        reply = progress.reply;
        return false;
      }
      if (progress.next > now_) now_ = progress.next;
    }
    return false;
  }

  // Sends a request and, when it makes a job, runs it to its end.
  json Request(const json& request) {
    kaldo::documents::Desk::Taken taken = desk_->Take(request);
    if (!taken.job) return taken.reply;
    return Finish(*taken.job);
  }

  json Recover() {
    json last;
    for (auto& job : desk_->Recover()) last = Finish(*job);
    return last;
  }

  TempDir dir_;
  FakeRegister fake_;
  std::unique_ptr<kaldo::documents::Journal> journal_;
  std::unique_ptr<kaldo::documents::Desk> desk_;
  Clock::time_point now_{};
  std::int64_t unix_now_ = 1'800'000'000;
};

// A receipt of `sales` sales of 10.00 paid with 100.00 in cash.
inline json Receipt(const std::string& id, int sales = 2) {
  json items = json::array();
  for (int i = 0; i < sales; ++i) {
    items.push_back({{"sale", {{"quantity", "1.000"}, {"price", "10.00"}, {"department", 1}, {"text", "Хлеб"}}}});
  }
  return json{{"id", id},
              {"document", {{"type", "receipt"}, {"password", 1}, {"items", items}, {"payments", {{"cash", "100.00"}}}}}};
}

}  // namespace kaldo_test
