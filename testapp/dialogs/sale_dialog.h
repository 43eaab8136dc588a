// The sales dialog (TSaleDialog): the receipt's registrations, discounts
// and surcharges with their reversals, closing with the change, subtotal,
// annulling, cash in and out, cutting the receipt.
#pragma once

#include "shell/dialog_pattern.h"

namespace galmin::dialogs::sale {

// The record (DR2), in the order of its input lines: the taxes interleave
// with price, quantity and department because they share rows on screen.
enum Field {
  Password, Noper, NCurrentDoc, Text, CutType, Tax1, Cost, Tax2, Quantity, Tax3, Department, Tax4, Discount,
  Sum1, SumDiscount, Sum2, SumCash, Sum3, Sum4, SumCharge, Command, ResultStr,
};

inline constexpr int cmSale = 100;
inline constexpr int cmBuy = 101;
inline constexpr int cmReturnSale = 102;
inline constexpr int cmReturnBuy = 103;
inline constexpr int cmStorno = 104;
inline constexpr int cmDiscount = 105;
inline constexpr int cmCharge = 106;
inline constexpr int cmReturnDiscount = 107;
inline constexpr int cmReturnCharge = 108;
inline constexpr int cmCloseCheck = 109;
inline constexpr int cmCutCheck1 = 110;
inline constexpr int cmCashIn = 112;
inline constexpr int cmCashOut = 113;
inline constexpr int cmAnnul = 114;
inline constexpr int cmSubCheck = 115;

const shell::DialogDecl& SaleDialog();

}  // namespace galmin::dialogs::sale
