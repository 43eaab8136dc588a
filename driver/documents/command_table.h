// The command table the clients read (client/commands.json), embedded when
// the driver is built: the texts of the register's error codes and what each
// command changes that a reading shows.
#pragma once

namespace kaldo::documents {

extern const char* const kCommandTable;

}  // namespace kaldo::documents
