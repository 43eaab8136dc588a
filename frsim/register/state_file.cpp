/*
 * Turns a State into a byte image and back, and keeps that image on disk. One set of field
 * functions drives both Writer and Reader, so saving and loading walk the fields in the same
 * order. Decoding checks the magic, the layout byte, the checksum, the exact length and then the
 * sense of the values before the caller's state is assigned. Saving goes through a temporary file
 * and a rename, while a separate lock file keeps two processes off the same path. The lock has to
 * be taken by the caller: SaveState and LoadState do not look at it.
 */
#include "register/state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <vector>

#include "register/tables.h"

namespace frsim {

namespace {

// The last byte is the layout's version: a file of another layout is refused, never misread.
// Layout 3 added the test bench's clock offset at the end; layout 2 reads as offset 0.
constexpr char kMagic[8] = {'F', 'R', 'S', 'I', 'M', 'S', 'T', '3'};
constexpr char kLayout = kMagic[sizeof kMagic - 1];
constexpr char kPreviousLayout = '2';
// 64 MiB. LoadState tests it after each chunk, so an oversized file costs at most one buffer of
// memory beyond this limit.
constexpr std::size_t kMaxStateFile = 64 << 20;

// The common reflected CRC-32, done bit by bit: 0 - (crc & 1) is all ones when the low bit is set
// and zero otherwise, so the polynomial is mixed in without a branch. The text "123456789" gives
// 0xCBF43926.
std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : data) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

class Writer {
 public:
  template <class T>
  void operator()(const T& value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      // The low byte goes first whatever the host's byte order, in exactly sizeof(T) bytes: a
      // 32-bit 0x01020304 becomes 04 03 02 01. Changing the type of a field therefore changes the
      // file layout.
      const auto raw = static_cast<std::uint64_t>(value);
      for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(raw >> (8 * i)));
    } else if constexpr (std::is_same_v<T, std::string>) {
      (*this)(static_cast<std::uint32_t>(value.size()));
      // The bytes follow a four-byte length, so zero bytes inside the text survive: "ab" is stored
      // as 02 00 00 00 61 62.
      out += value;
    } else {
      (*this)(static_cast<std::uint32_t>(std::size(value)));
      // Items go through Visit, not straight back to this operator, because record types must be
      // taken apart into their fields first.
      for (const auto& item : value) Visit(*this, item);
    }
  }
  template <class T>
  static void Visit(Writer& w, const T& item);
  std::string out;
};

class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  template <class T>
  void operator()(T& value) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      // Past the end of the data Byte supplies zeros and clears ok_, so a number cut short still
      // gets a value. The caller has to check ok() before using anything that was read.
      std::uint64_t raw = 0;
      for (std::size_t i = 0; i < sizeof(T); ++i) raw |= static_cast<std::uint64_t>(Byte()) << (8 * i);
      value = static_cast<T>(raw);
    } else if constexpr (std::is_same_v<T, std::string>) {
      std::uint32_t size = 0;
      (*this)(size);
      // Comparing with what remains avoids the overflow that pos_ + size could have. The
      // subtraction cannot wrap, since pos_ does not pass data_.size().
      if (size > data_.size() - pos_) {
        ok_ = false;
        return;
      }
      value = data_.substr(pos_, size);
      pos_ += size;
    } else {
      std::uint32_t size = 0;
      (*this)(size);
      // Containers that can be resized take the stored count. Fixed-size arrays cannot, so their
      // count must match exactly, and a changed array length makes older files unreadable.
      if constexpr (requires { value.resize(std::size_t{}); }) {
        if (size > data_.size() - pos_) {  // every item takes at least one byte
          ok_ = false;
          return;
        }
        // The check above bounds this allocation: a damaged count of four billion is refused
        // before any memory is asked for.
        value.resize(size);
      } else if (size != std::size(value)) {
        ok_ = false;
        return;
      }
      for (auto& item : value) {
        // After the first failure the remaining items would only be filled with zeros, so the loop
        // stops.
        if (!ok_) return;
        Visit(*this, item);
      }
    }
  }
  template <class T>
  static void Visit(Reader& r, T& item);
  bool ok() const { return ok_; }
  // Tells whether bytes are left over, which ok() does not notice.
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  std::uint8_t Byte() {
    if (pos_ >= data_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  // Held by reference, so the string given to the constructor must outlive the Reader.
  const std::string& data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Every field of the state, in file order; one list for writing and reading.
template <class A, class R>
void Fields(A& a, R& r) {
  // The comma operator runs these calls from left to right, which makes this sequence the file
  // format. Swapping two fields of equal size would still load, with their values exchanged,
  // unless the layout byte changes too.
  a(r.open), a(r.type), a(r.oper), a(r.total), a(r.departments), a(r.tax_base), a(r.discounts), a(r.surcharges),
      a(r.stornos), a(r.registrations), a(r.storno_count), a(r.discount_count), a(r.surcharge_count),
      a(r.department_registrations), a(r.lines);
}
template <class A, class T>
void ShiftFields(A& a, T& r) {
  a(r.record), a(r.number), a(r.closed_at), a(r.totals), a(r.departments), a(r.receipts);
}
template <class A, class T>
void FiscalFields(A& a, T& f) {
  a(f.record), a(f.password), a(f.rnm), a(f.inn), a(f.last_shift), a(f.at);
}
template <class A, class T>
void DocumentFields(A& a, T& d) {
  a(d.kpk), a(d.shift), a(d.number), a(d.type), a(d.total), a(d.at);
}
template <class A, class T>
void PortFields(A& a, T& p) {
  a(p.speed), a(p.timeout);
}

// Picks the field list for a record type. Const is stripped first because Writer passes const
// items and Reader mutable ones. Anything else returns to operator(), which is how the nested
// vectors of the settings tables unfold down to their strings.
template <class A, class T>
void VisitItem(A& a, T& item) {
  using Plain = std::remove_const_t<T>;
  if constexpr (std::is_same_v<Plain, ShiftRecord>) ShiftFields(a, item);
  else if constexpr (std::is_same_v<Plain, Fiscalization>) FiscalFields(a, item);
  else if constexpr (std::is_same_v<Plain, TapeDocument>) DocumentFields(a, item);
  else if constexpr (std::is_same_v<Plain, PortParams>) PortFields(a, item);
  else a(item);
}

template <class T>
void Writer::Visit(Writer& w, const T& item) { VisitItem(w, item); }
template <class T>
void Reader::Visit(Reader& r, T& item) { VisitItem(r, item); }

// Writing uses the default, the current layout; DecodeState passes the layout byte found in the
// file.
template <class A, class S>
void StateFields(A& a, S& s, char layout = kLayout) {
  a(s.clock_offset), a(s.date_pending), a(s.pending_day), a(s.date_unconfirmed), a(s.shift_open), a(s.shift_opened_at),
      a(s.last_closed_shift), a(s.document), a(s.decimal_point);
  Fields(a, s.receipt);
  a(s.last_receipt);
  a(s.money), a(s.oper), a(s.department_registrations), a(s.payment_receipts), a(s.ports), a(s.tables),
      a(s.factory_number), a(s.inspector_password), a(s.fiscalizations), a(s.shifts), a(s.last_kpk), a(s.documents),
      a(s.dump_active), a(s.dump_unit), a(s.dump_next), a(s.dump_data), a(s.test_until), a(s.print_waiting), a(s.tape_data),
      a(s.tape_data_next);
  // Being last, this field can be skipped for an older file without shifting any other. A skipped
  // field keeps the value a fresh State has.
  if (layout >= '3') a(s.bench_clock);
}

// What a sound state satisfies beyond its shape.
const char* Inconsistency(const State& s) {
  // Cell indexes the tables without bounds checks, so their shape has to be proven before a loaded
  // state is used.
  if (!TablesWellFormed(s.tables)) return "settings tables do not match the register's tables";
  if (s.decimal_point != 0 && s.decimal_point != 2) return "bad decimal point";
  if (s.receipt.type >= kReceiptTypes || s.receipt.oper > kOperators)
    return "bad receipt";
  if (s.receipt.open && !s.shift_open) return "receipt open in a closed shift";
  for (const PortParams& p : s.ports)
    if (p.speed > 6) return "bad speed code";
  if (s.fiscalizations.size() > kMaxFiscalizations) return "too many fiscalizations";
  // Shift records and fiscalizations share one pool of records, so their sum is what is limited.
  if (s.shifts.size() + s.fiscalizations.size() > kFiscalMemoryRecords) return "fiscal memory overfull";
  if (s.documents.size() > kControlTapeCapacity) return "control tape overfull";
  // Fiscal memory records 1..n, each list in the order of writing.
  std::vector<bool> seen(s.shifts.size() + s.fiscalizations.size() + 1, false);
  std::uint32_t previous = 0;
  for (const ShiftRecord& r : s.shifts) {
    // The range test comes before seen is indexed. Shifts 1 and 3 with fiscalization 2 pass;
    // shifts 1 and 3 with fiscalization 3 fail, as 3 is already seen. With n distinct numbers all
    // within 1..n, no gap can remain.
    if (r.record <= previous || r.record >= seen.size() || seen[r.record]) return "bad fiscal memory order";
    seen[r.record] = true;
    previous = r.record;
  }
  previous = 0;
  for (const Fiscalization& f : s.fiscalizations) {
    if (f.record <= previous || f.record >= seen.size() || seen[f.record]) return "bad fiscal memory order";
    seen[f.record] = true;
    previous = f.record;
  }
  for (const TapeDocument& d : s.documents)
    if (d.type >= kReceiptTypes && d.type != kTapeShiftClose) return "bad control tape document";
  // The dump is held in 32-byte blocks, and an active one must still have block dump_next: with 96
  // bytes, 0 to 2 are accepted and 3 is refused.
  if (s.dump_data.size() % 32 != 0 || (s.dump_active && static_cast<std::size_t>(s.dump_next) * 32 >= s.dump_data.size()))
    return "bad dump";
  // Equality is allowed: it means that all of the output has been consumed.
  if (s.tape_data_next > s.tape_data.size()) return "bad control tape output";
  return nullptr;
}

}  // namespace

std::string WithChecksum(std::string file) {
  Writer writer;
  writer.out = std::move(file);
  // The checksum is computed over the magic and fields before the writer appends it, so it does
  // not cover itself. It is stored as four bytes, low byte first.
  writer(Crc32(writer.out));
  return std::move(writer.out);
}

std::string EncodeState(const State& state) {
  Writer writer;
  writer.out.assign(kMagic, sizeof kMagic);
  StateFields(writer, state);
  return WithChecksum(std::move(writer.out));
}

bool DecodeState(const std::string& data, State& state, std::string& reason) {
  // Twelve bytes is the least possible, eight of magic and four of checksum, and the subtractions
  // below rely on it. The layout byte is left out of the comparison so that another layout gets
  // its own message.
  if (data.size() < sizeof kMagic + 4 || data.compare(0, sizeof kMagic - 1, kMagic, sizeof kMagic - 1) != 0) {
    reason = "not a register state";
    return false;
  }
  const char layout = data[sizeof kMagic - 1];
  if (layout != kLayout && layout != kPreviousLayout) {
    reason = "written by another version of frsim";
    return false;
  }
  const std::string body = data.substr(0, data.size() - 4);
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i)
    stored |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[data.size() - 4 + static_cast<std::size_t>(i)]))
              << (8 * i);
  // Checked before any field is parsed. The body still includes the magic here, matching what
  // WithChecksum summed.
  if (Crc32(body) != stored) {
    reason = "checksum mismatch";
    return false;
  }
  const std::string fields = body.substr(sizeof kMagic);
  Reader reader(fields);
  // Decoding fills a local object, so every failure below leaves the caller's state as it was.
  State loaded;
  StateFields(reader, loaded, layout);
  // Both tests are needed: ok() catches too few bytes or a bad count, AtEnd() catches too many
  // bytes.
  if (!reader.ok() || !reader.AtEnd()) {
    reason = "wrong layout";
    return false;
  }
  if (const char* why = Inconsistency(loaded)) {
    reason = why;
    return false;
  }
  state = std::move(loaded);
  return true;
}

// The order is what protects the old state: write everything to the temporary file, flush it, then
// rename. Until the rename, `path` still holds the previous image; after it, the complete new one.
bool SaveState(const State& state, const std::string& path, std::string& error) {
  const std::string bytes = EncodeState(state);

  const std::string temp = path + ".tmp";
  // A fresh file of our own: never write through whatever already lies there.
  ::unlink(temp.c_str());
  // O_EXCL makes the open fail if something has appeared at this name since the unlink. Mode 0600
  // matters because the image contains passwords.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data, so the loop goes on from `done`; an interruption by
    // a signal is simply retried.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is composed before close and unlink, either of which may overwrite errno.
      error = "cannot write " + temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  const auto slash = path.rfind('/');
  // "state.bin" gives ".", "/state.bin" gives "/", and "/a/b/state.bin" gives "/a/b".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place by now, so a directory that cannot be opened does not turn
  // the save into a failure.
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

StateFileLock::~StateFileLock() {
  if (fd_ >= 0) ::close(fd_);  // the file stays: removing it would let two frsims lock two files
}

// The lock belongs to the open descriptor, so the kernel drops it when the process ends, however
// it ends, and a leftover lock file blocks nobody. LOCK_NB makes a busy lock return at once
// instead of waiting.
bool StateFileLock::Take(const std::string& path, std::string& error) {
  const std::string lock_path = path + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open the lock " + lock_path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "another frsim keeps its state in " + path + " (" + lock_path + " is locked)"
                                 : "cannot lock " + lock_path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // The earlier lock is released only after the new one is held, so a failed Take keeps it. Taking
  // the same path twice through one object fails, because the second descriptor conflicts with the
  // first.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

bool LoadState(const std::string& path, State& state, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read state file " + path;
    return false;
  }
  std::string data;
  char buffer[65536];
  // The last, partial read sets the stream's fail state but still delivers bytes, hence the gcount
  // test. A file of 70000 bytes comes as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxStateFile) {
      error = "state file " + path + " is damaged: too large";
      return false;
    }
  }
  std::string reason;
  if (DecodeState(data, state, reason)) return true;
  // The wording depends on how DecodeState begins its reason: a text starting with "written by" is
  // not reported as damage. Changing that text there changes the message here.
  error = reason.starts_with("written by") ? "state file " + path + " was " + reason
                                           : "state file " + path + " is damaged: " + reason;
  return false;
}

}  // namespace frsim
