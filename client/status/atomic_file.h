// A file replaced whole: written under a temporary name beside it and renamed
// over it, so that a reader (node_exporter's textfile collector) sees the old
// file or the new one, never a part.
#pragma once

#include <string>

namespace kaldo_status {

// Empty on success, else what failed.
std::string WriteAtomically(const std::string& path, const std::string& content);

}  // namespace kaldo_status
