// The Russian texts of driver result codes and register error codes.
#include "shell/error_texts.h"

#include <gtest/gtest.h>

#include "support/wire_client.h"

namespace galmin::shell {
namespace {

using kaldo_test::To866;

// The position in the expected array is the code itself, 0 to 4, so the order of the texts
// matters. Both sides are compared as 866 bytes, which is why each literal passes through To866.
TEST(GetDriverErrorText, HasTheFiveResultCodesAndTheFallback) {
  const char* expected[] = {"eOk: Все нормально", "eBad: Нет связи", "eReply: нет ответа",
                            "eComBusy: Не могу открыть Сом-порт", "eBaudRate: Не правильно задана скорость"};
  for (int code = 0; code < 5; ++code) EXPECT_EQ(GetDriverErrorText(static_cast<std::int16_t>(code)), To866(expected[code]));
  // The fallback is tried just past the last code and below zero. 255 stays 255 in sixteen bits
  // and doesn't turn into -1, so the two are separate cases.
  for (const int code : {5, -1, 255, 1000}) {
    EXPECT_EQ(GetDriverErrorText(static_cast<std::int16_t>(code)), To866("Неизвестный код ошибки")) << code;
  }
}

TEST(GetErrorText, KnowsExactlyTheListedCodes) {
  const std::string unknown = To866("Неизвестный код ошибки");
  // The codes without a text of their own: 6 + 7 + 10 + 5 + 13 + 55 = 96 of the 256 byte values.
  // The other 160 are the count expected after the loop, so a change to a range here must change
  // that number too.
  const auto gap = [](int c) {
    return (c >= 0x0C && c <= 0x11) || (c >= 0x28 && c <= 0x2E) || (c >= 0x96 && c <= 0x9F) ||
           (c >= 0xAB && c <= 0xAF) || (c >= 0xB3 && c <= 0xBF) || c >= 0xC9;
  };
  int known = 0;
  std::size_t longest = 0;
  for (int code = 0; code < 256; ++code) {
    const std::string text = GetErrorText(static_cast<std::int16_t>(code));
    // Compares two truths, so it fails both when a listed code falls back and when a gap code gets
    // a text.
    EXPECT_EQ(text == unknown, gap(code)) << std::hex << code;
    EXPECT_EQ(text.find('?'), std::string::npos) << std::hex << code;  // every letter has its 866 form
    if (text != unknown) ++known;
    longest = std::max(longest, text.size());
  }
  EXPECT_EQ(known, 160);
  // The length is in 866 bytes, one to a character. The text of 0x91 in the table below reaches
  // these 57.
  EXPECT_EQ(longest, 57u);
  EXPECT_EQ(GetErrorText(-1), unknown);
  EXPECT_EQ(GetErrorText(0x1FF), unknown);
}

TEST(GetErrorText, KeepsItsTextsAsStored) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0x00, "Ошибок нет"},
      {0x01, "Неисправен накопитель ФП 1, ФП 2 или часы"},
      {0x0A, "Формат данных не BCD"},
      {0x0B, "Неисправна ячейка памяти ФП при записи итога"},
      {0x12, "Заводской номер уже введен"},
      {0x27, "Повреждение контрольных сумм ФП"},
      {0x2F, "ЭКЛЗ не отвечает"},
      {0x30, "ЭКЛЗ ответила NAK"},
      {0x45, "Cумма всех типов оплаты меньше итога чека"},  // a Latin C
      {0x4F, "Неверный пароль"},
      {0x51, "переполнение накоплений наличными в смене"},
      {0x67, "Ошибка связи с ФП"},
      {0x6A, "Ошибка питания в момент ответа по I2C"},
      {0x80, "Ошибка связи с ФП"},
      {0x81, "Ошибка связи с ФП"},
      {0x82, "Ошибка связи с ФП"},
      {0x83, "Ошибка связи с ФП"},
      {0x91, "Выход за границу поля печати при данных настройках шрифта"},
      {0x95, "Неизвестная ошибка ЭКЛЗ"},
      {0xA0, "Ошибка связи с ЭКЛЗ"},
      {0xAA, "Переполнение ЭКЛЗ (отрицательный итог документа)"},
      {0xB0, "ЭКЛЗ: Переполнение в параметре количество"},
      {0xB2, "ЭКЛЗ: Уже активизирована"},
      {0xC0, "Контроль даты и времени (подтвердите дату и время)"},
      {0xC8, "Ошибка связи с принтером"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetErrorText(static_cast<std::int16_t>(c.code)), To866(c.text)) << std::hex << c.code;
  // The Latin C is byte 0x43 in 866 and the Cyrillic letter that looks the same is 0x91. This
  // check still fails if both the stored text and the table row are retyped in Cyrillic.
  EXPECT_EQ(GetErrorText(0x45)[0], 'C');
}

}  // namespace
}  // namespace galmin::shell
