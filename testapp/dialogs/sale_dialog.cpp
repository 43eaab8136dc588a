/*
 * Describes a receipt form as constant tables: where the controls stand, and what each button
 * sends and gets back. A button finds its row in kButtons by command number, not by position: the
 * screen goes sale, sale return, purchase, while the rows go sale, purchase, sale return.
 * Operations with the same parameters share one list and differ in opcode. The fields keep their
 * contents between commands, so taxes and text typed for a registration also go out with the
 * closing unless they are changed.
 */
#include "dialogs/sale_dialog.h"

namespace galmin::dialogs::sale {
namespace {

using namespace shell;

// The buttons fill two columns of 17, from 44 to 61 and from 61 to 78. SumDiscount, SumCash and
// SumCharge have their labels one row above, since the payment sums to their left end at column 24
// and leave no room beside them. The input lines must keep the order of the Field enum, whatever
// their place on screen.
constexpr Control kControls[] = {
    PushButton({44, 6, 61, 8}, "Продажа", cmSale),
    PushButton({61, 6, 78, 8}, "Возв. продажи", cmReturnSale),
    PushButton({44, 8, 61, 10}, "Покупка", cmBuy),
    PushButton({61, 8, 78, 10}, "Возв. покупки", cmReturnBuy),
    PushButton({61, 10, 78, 12}, "Сторно", cmStorno),
    PushButton({44, 12, 61, 14}, "Скидка", cmDiscount),
    PushButton({61, 12, 78, 14}, "Сторно скидки", cmReturnDiscount),
    PushButton({44, 14, 61, 16}, "Надбавка", cmCharge),
    PushButton({61, 14, 78, 16}, "Сторно надбавки", cmReturnCharge),
    PushButton({44, 16, 61, 18}, "Внесение", cmCashIn),
    PushButton({61, 16, 78, 18}, "Выплата", cmCashOut),
    PushButton({44, 18, 61, 20}, "Отрезка чека", cmCutCheck1),
    PushButton({61, 18, 78, 20}, "Подитог чека", cmSubCheck),
    PushButton({44, 20, 61, 22}, "Аннулирование", cmAnnul),
    PushButton({61, 20, 78, 22}, "Закрытие чека", cmCloseCheck),
    Label({2, 2, 8, 3}, "Пароль"),
    InputLine({9, 2, 19, 3}, 8, Password),
    Label({22, 2, 32, 3}, "Ном. опер."),
    InputLine({34, 2, 39, 3}, 3, Noper),
    Label({40, 2, 49, 3}, "Ном. док."),
    InputLine({51, 2, 58, 3}, 5, NCurrentDoc),
    Label({2, 4, 7, 5}, "Текст"),
    InputLine({9, 4, 51, 5}, 40, Text),
    Label({56, 4, 72, 5}, "Тип отрезки чека"),
    InputLine({74, 4, 77, 5}, 1, CutType),
    Label({2, 6, 8, 7}, "Налог1"),
    InputLine({9, 6, 12, 7}, 1, Tax1),
    Label({15, 6, 19, 7}, "Цена"),
    InputLine({22, 6, 37, 7}, 13, Cost),
    Label({2, 8, 8, 9}, "Налог2"),
    InputLine({9, 8, 12, 9}, 1, Tax2),
    Label({15, 8, 21, 9}, "Кол-во"),
    InputLine({22, 8, 37, 9}, 13, Quantity),
    Label({2, 10, 8, 11}, "Налог3"),
    InputLine({9, 10, 12, 11}, 1, Tax3),
    Label({15, 10, 20, 11}, "Отдел"),
    InputLine({22, 10, 26, 11}, 2, Department),
    Label({2, 12, 8, 13}, "Налог4"),
    InputLine({9, 12, 12, 13}, 1, Tax4),
    Label({15, 12, 31, 13}, "Cкид/надб на чек"),  // a Latin C, as stored
    InputLine({32, 12, 38, 13}, 4, Discount),
    Label({39, 12, 40, 13}, "%"),
    Label({2, 14, 8, 15}, "Сумма1"),
    InputLine({9, 14, 24, 15}, 13, Sum1),
    Label({26, 13, 43, 14}, "Сумма скидки/надб"),
    InputLine({27, 14, 42, 15}, 13, SumDiscount),
    Label({2, 16, 8, 17}, "Сумма2"),
    InputLine({9, 16, 24, 17}, 13, Sum2),
    Label({27, 16, 42, 17}, "Сумма внес/выпл"),
    InputLine({27, 17, 42, 18}, 13, SumCash),
    Label({2, 18, 8, 19}, "Сумма3"),
    InputLine({9, 18, 24, 19}, 13, Sum3),
    Label({2, 20, 8, 21}, "Сумма4"),
    InputLine({9, 20, 24, 21}, 13, Sum4),
    Label({28, 19, 41, 20}, "Сдача/подитог"),
    InputLine({27, 20, 42, 21}, 13, SumCharge),
    Label({2, 22, 9, 23}, "Команда"),
    InputLine({10, 22, 14, 23}, 2, Command),
    Label({16, 22, 26, 23}, "Код ошибки"),
    InputLine({28, 22, 78, 23}, 48, ResultStr),
};

// The registrations send the quantity before the price, although the price
// stands first on screen.
constexpr Params kRegistration = {Password, Quantity, Cost, Department, Tax1, Tax2, Tax3, Tax4, Text};
// Four rows share this list, so a change here reaches discounts, surcharges and the reversals of
// both. The amount comes from SumDiscount in each case; the percentage in Discount is sent only
// when the receipt is closed.
constexpr Params kDiscount = {Password, SumDiscount, Tax1, Tax2, Tax3, Tax4, Text};

// Each row holds the command, opcode, parameters in sending order, tail and answer fields. All
// rows put the first answer into Noper, which is never sent. SumCharge is also answer only:
// closing puts the change there and the subtotal its sum, so the later of the two replaces the
// earlier. For a surcharge, cmCharge sends 0x87 with the amount from SumDiscount, not from
// SumCharge.
constexpr Button kButtons[] = {
    {cmSale, 0x80, kRegistration, Tail::None, {Noper}},
    {cmBuy, 0x81, kRegistration, Tail::None, {Noper}},
    {cmReturnSale, 0x82, kRegistration, Tail::None, {Noper}},
    {cmReturnBuy, 0x83, kRegistration, Tail::None, {Noper}},
    {cmStorno, 0x84, kRegistration, Tail::None, {Noper}},
    {cmDiscount, 0x86, kDiscount, Tail::None, {Noper}},
    {cmCharge, 0x87, kDiscount, Tail::None, {Noper}},
    {cmReturnDiscount, 0x8A, kDiscount, Tail::None, {Noper}},
    {cmReturnCharge, 0x8B, kDiscount, Tail::None, {Noper}},
    {cmCloseCheck, 0x85, {Password, Sum1, Sum2, Sum3, Sum4, Discount, Tax1, Tax2, Tax3, Tax4, Text}, Tail::None,
     {Noper, SumCharge}},
    {cmCutCheck1, 0x25, {Password, CutType}, Tail::None, {Noper}},
    {cmCashIn, 0x50, {Password, SumCash}, Tail::None, {Noper, NCurrentDoc}},
    {cmCashOut, 0x51, {Password, SumCash}, Tail::None, {Noper, NCurrentDoc}},
    {cmAnnul, 0x88, {Password}, Tail::None, {Noper}},
    {cmSubCheck, 0x89, {Password}, Tail::None, {Noper, SumCharge}},
};
// Checks the controls against the rows during compilation; a new button needs its control and its
// row added together.
static_assert(ValidDialog(kControls, kButtons));

// Uses the whole 80 by 25 screen; the controls keep within columns 2 to 78 and rows 2 to 23, clear
// of the edges.
constexpr DialogDecl kSaleDialog{"Продажи", {0, 0, 80, 25}, kControls, kButtons};

}  // namespace

// Returns the same constant on each call; what the user types is not kept in it.
const DialogDecl& SaleDialog() { return kSaleDialog; }

}  // namespace galmin::dialogs::sale
