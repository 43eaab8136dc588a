// galmin's sales and fiscal reports dialogs against kaldo and frsim: a
// receipt with a subtotal and change, then, with that shift closed, the
// range of fiscal memory and a short report over it.
#include "galmin_screen.h"

namespace kaldo_e2e {
namespace {

// The sales dialog's focus order: fifteen buttons row by row, then its
// input lines.
enum SaleControl {
  kSale = 0, kSubtotal = 12, kClose = 14,
  kPassword = 15, kNoper, kNCurrentDoc, kText, kCutType, kTax1, kCost, kTax2, kQuantity, kTax3, kDepartment,
  kTax4, kDiscount, kSum1, kSaleSelectable = 37,
};
// The fiscal reports dialog's: nine buttons, then its input lines.
enum ReportControl { kGetRange = 2, kShortReportSmena = 6, kReportPassword = 9, kReportSelectable = 27 };

using GalminSalesReportsTest = GalminScreenTest;

TEST_F(GalminSalesReportsTest, AReceiptWithChangeThenTheFiscalMemoryOfItsShift) {
  StartGalmin();
  OpenDialog("Продажи", "Закрытие чека", kSaleSelectable);
  ASSERT_TRUE(screen_.WaitFor("Cкид/надб на чек")) << screen_.Text();  // a Latin C

  // Two pieces at 15.00 in department 1: 30.00.
  TypeInto(kPassword, "30");
  TypeInto(kQuantity, "2000");
  TypeInto(kCost, "1500");
  TypeInto(kDepartment, "1");
  TypeInto(kText, "Хлеб");
  Press(kSale, "80");
  EXPECT_EQ(At(34, 2, 4), "30") << screen_.Text();  // the operator

  Press(kSubtotal, "89");
  EXPECT_EQ(At(27, 20, 15), "3000") << screen_.Text();

  // 50.00 in cash: 20.00 change.
  TypeInto(kSum1, "5000");
  Press(kClose, "85");
  EXPECT_EQ(At(27, 20, 15), "2000") << screen_.Text();
  EXPECT_EQ(At(9, 14, 15), "5000") << screen_.Text();
  EXPECT_EQ(At(9, 4, 42), "Хлеб") << screen_.Text();
  WriteScreen("sale_dialog");
  CloseDialog();

  // The shift goes into fiscal memory with the daily report.
  const auto closed = Call(0x41, "30");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->al, 0);
  EXPECT_EQ(closed->text.substr(0, 5), "41,00") << closed->text;

  // No fiscalization yet: the tax inspector's password is 0.
  OpenDialog("Фиск. отчеты и запросы", "Прерывание полного отчета", kReportSelectable);
  TypeInto(kReportPassword, "0");
  Press(kGetRange, "64");
  EXPECT_EQ(At(25, 4, 6), "1") << screen_.Text();
  EXPECT_EQ(At(25, 6, 6), "1") << screen_.Text();
  // One shift: its date first and last, as the register writes it.
  const std::string date[] = {std::to_string(kRegisterDate.day), std::to_string(kRegisterDate.month),
                              std::to_string(kRegisterDate.year % 100)};
  for (const int row : {8, 10}) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(At(25 + 5 * i, row, 4), date[i]) << screen_.Text();
  }

  // The short report over the range just read, as it stands in the fields.
  Press(kShortReportSmena, "67");
  EXPECT_EQ(At(25, 4, 6), "1") << screen_.Text();
  EXPECT_EQ(At(25, 6, 6), "1") << screen_.Text();
  EXPECT_EQ(At(12, 2, 10), "0") << screen_.Text();
  WriteScreen("report_dialog");
  CloseDialog();
}

}  // namespace
}  // namespace kaldo_e2e
