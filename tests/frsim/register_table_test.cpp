// Settings tables: structure, reads, checked writes, and writes that take effect.
#include "register_fixture.h"

namespace frsim::test {
namespace {

class RegisterTableTest : public RegisterTest {
 protected:
  Bytes Read(int table, int row, int field) {
    return Run(Frame(0x1F, {{kAdmin, 4}, {static_cast<std::uint64_t>(table), 1}, {static_cast<std::uint64_t>(row), 2},
                            {static_cast<std::uint64_t>(field), 1}}));
  }
  // A write whose value has `size` bytes.
  Bytes Write(int table, int row, int field, Field value, std::uint32_t password = kAdmin) {
    return Run(Frame(0x1E, {{password, 4}, {static_cast<std::uint64_t>(table), 1}, {static_cast<std::uint64_t>(row), 2},
                            {static_cast<std::uint64_t>(field), 1}, value}));
  }
};

TEST_F(RegisterTableTest, StructureOfTablesAndFields) {
  // Table 2: the operators' passwords and names, 30 rows of 2 fields.
  const Bytes table = Ok(Frame(0x2D, {{kCashier, 4}, {2, 1}}));
  ASSERT_EQ(table.size(), 45u);
  EXPECT_EQ(table[2 + 40], 30);  // rows, 2 bytes
  EXPECT_EQ(table[2 + 41], 0);
  EXPECT_EQ(table[2 + 42], 2);  // fields
  EXPECT_NE(table[2], 0);       // a name

  const Bytes password = Ok(Frame(0x2E, {{kCashier, 4}, {2, 1}, {1, 1}}));
  ASSERT_EQ(password.size(), 2u + 42 + 8);
  EXPECT_EQ(password[42], 0);  // BIN
  EXPECT_EQ(password[43], 4);  // size
  EXPECT_EQ(Bytes(password.begin() + 44, password.begin() + 48), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Bytes(password.begin() + 48, password.end()), (Bytes{0xFF, 0xE0, 0xF5, 0x05}));  // 99999999

  const Bytes name = Ok(Frame(0x2E, {{kCashier, 4}, {2, 1}, {2, 1}}));
  EXPECT_EQ(name[42], 1);   // CHAR
  EXPECT_EQ(name[43], 21);  // size

  EXPECT_EQ(Error(Frame(0x2D, {{kCashier, 4}, {0, 1}})), 0x5D);
  EXPECT_EQ(Error(Frame(0x2D, {{kCashier, 4}, {7, 1}})), 0x5D);
  EXPECT_EQ(Error(Frame(0x2E, {{kCashier, 4}, {2, 1}, {3, 1}})), 0x33);
}

TEST_F(RegisterTableTest, ReadsAndChecksWrites) {
  EXPECT_EQ(Read(2, 5, 1), (Bytes{0x1F, 0, 5, 0, 0, 0}));    // cashier 5's password is 5
  EXPECT_EQ(Read(2, 30, 1), (Bytes{0x1F, 0, 99, 0, 0, 0}));  // the administrator's, from the setting
  const Bytes name = Read(2, 30, 2);
  ASSERT_EQ(name.size(), 2u + 21);

  struct Refusal {
    int table, row, field;
    Field value;
    std::uint8_t error;
  };
  const Refusal refusals[] = {
      {9, 1, 1, {1, 1}, 0x5D},         // no table 9
      {1, 2, 1, {1, 1}, 0x33},         // table 1 has one row
      {1, 1, 6, {1, 1}, 0x33},         // and five fields
      {1, 1, 1, {0, 1}, 0x33},         // number in hall below its minimum
      {1, 1, 1, {100, 1}, 0x33},       // and above its maximum
      {1, 1, 1, {5, 2}, 0x7E},         // value not of the field's size
      {2, 30, 1, {1234, 4}, 0x7A},     // the administrator's password is a setting
      {2, 3, 1, {4, 4}, 0x33},         // cashier 4 already has password 4
      {2, 3, 1, {99, 4}, 0x33},        // the administrator's
  };
  for (const Refusal& r : refusals) {
    const Bytes answer = Write(r.table, r.row, r.field, r.value);
    EXPECT_EQ(answer, (Bytes{0x1E, r.error})) << r.table << "," << r.row << "," << r.field << " -> " << Hex(answer);
  }
  EXPECT_EQ(Write(1, 1, 1, {7, 1}, kCashier), (Bytes{0x1E, 0x4F}));  // the administrator's command

  Ok(Frame(0x1E, {{kAdmin, 4}, {1, 1}, {1, 2}, {1, 1}, {7, 1}}));
  EXPECT_EQ(Read(1, 1, 1), (Bytes{0x1F, 0, 7}));
  EXPECT_EQ(Ok(Password(0x11, kCashier))[12 - 2], 7);  // the status shows the number in hall
}

TEST_F(RegisterTableTest, WrittenValuesTakeEffect) {
  // A new password for cashier 3: the old one stops working.
  Ok(Frame(0x1E, {{kAdmin, 4}, {2, 1}, {3, 2}, {1, 1}, {4321, 4}}));
  EXPECT_EQ(Error(Password(0x11, 3)), 0x4F);
  EXPECT_EQ(Ok(Password(0x11, 4321))[2], 3);

  // A department's name is printed on the receipt; a text field reads back zero-padded.
  Ok(Frame(0x1E, {{kAdmin, 4}, {5, 1}, {1, 2}, {1, 1}, {"BAKERY", 20}}));
  const Bytes name = Read(5, 1, 1);
  EXPECT_EQ(std::string(name.begin() + 2, name.begin() + 8), "BAKERY");
  EXPECT_EQ(name.size(), 2u + 20);
  EXPECT_EQ(name.back(), 0);

  // Tax rates change only with the shift closed.
  Ok(Frame(0x50, {{kCashier, 4}, {100, 5}}));
  EXPECT_EQ(Write(4, 1, 1, {2000, 2}), (Bytes{0x1E, 0xC7}));
  Ok(Password(0x41, kAdmin));
  Ok(Frame(0x1E, {{kAdmin, 4}, {4, 1}, {1, 2}, {1, 1}, {2000, 2}}));

  // Initialisation brings the defaults back.
  Ok(Password(0x24, kAdmin));
  EXPECT_EQ(Read(2, 3, 1), (Bytes{0x1F, 0, 3, 0, 0, 0}));
  EXPECT_EQ(Read(4, 1, 1), (Bytes{0x1F, 0, 0x08, 0x07}));  // 18.00%
}

}  // namespace
}  // namespace frsim::test
