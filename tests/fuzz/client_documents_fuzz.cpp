// Any bytes as a reply line of the driver's JSON socket, and as the values a
// till puts into a receipt: the client library must never crash, read only
// the protocol's states, and build only documents that read back as built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "documents.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = bytes.find('\n');
  const std::string_view line = bytes.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);

  const kaldo_client::DocumentReply reply = kaldo_client::ParseReply(line);
  Check(reply.state == kaldo_client::State::kNone || kaldo_client::StateName(reply.state) != nullptr);
  Check(reply.document_number >= -1 && reply.error >= -1 && reply.result >= -1);

  kaldo_client::ReceiptBuilder receipt(30);
  const bool added = receipt.AddItem(kaldo_client::ReceiptBuilder::Item::kSale, line, "1.00", 1, nullptr, rest);
  Check(!added || kaldo_client::ValidDecimal(line, 3));
  const nlohmann::json document = nlohmann::json::parse(receipt.Json(), nullptr, false);
  Check(document.is_object() && document["items"].size() == (added ? 1u : 0u));
  if (added) Check(document["items"][0]["sale"]["text"] == std::string(rest));
  const auto submit = kaldo_client::SubmitLine("t:1", line);
  if (submit) Check(nlohmann::json::parse(*submit, nullptr, false)["document"] == nlohmann::json::parse(line));
  return 0;
}
