// Cost of one packing and one unpacking per service call, for typical and for
// worst-case inputs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "translate/data_array.h"
#include "translate/layouts.h"
#include "translate/pack.h"
#include "translate/unpack.h"

namespace {

using namespace kaldo::translate;

DataArrayType FrameOf(const std::vector<std::uint8_t>& bytes) {
  DataArrayType data;
  for (std::size_t i = 0; i < bytes.size(); ++i) data.Set(static_cast<int>(i) + 1, bytes[i]);
  return data;
}

void Pack(benchmark::State& state, std::uint8_t command, std::uint8_t fieldSize, const std::string& params) {
  FieldSize = fieldSize;
  DataArrayType data;
  for (auto _ : state) {
    ConvertParamString(params, command, data);
    benchmark::DoNotOptimize(data);
  }
}

void Unpack(benchmark::State& state, std::uint8_t fieldSize, const DataArrayType& answer) {
  std::string result;
  for (auto _ : state) {
    FieldSize = fieldSize;
    ConvertResultString(answer, answer.Get(2), result);
    benchmark::DoNotOptimize(result);
  }
}

// A sale: nine fields, numbers with fractions and a text in code page 866.
void BM_PackSale(benchmark::State& state) {
  Pack(state, 0x80, 0, "30,1000.5,12.25,1,0,0,0,0,\x95\xAE\xA2\xA0\xE0 \xB9 17/, \xE1\xAE\xE0\xE2 1");
}
BENCHMARK(BM_PackSale);

void BM_PackTableFieldText(benchmark::State& state) { Pack(state, 0x1E, 40, "30,2,1,3," + std::string(40, 'x')); }
BENCHMARK(BM_PackTableFieldText);

// The longest string, all of it one number field: in range, so read in full.
void BM_PackLongestNumber(benchmark::State& state) {
  Pack(state, 0x02, 0, std::string(200, '0') + "1." + std::string(48, '5') + "e17");
}
BENCHMARK(BM_PackLongestNumber);

// A huge exponent is decided from the digits without reading the value.
void BM_PackHugeExponent(benchmark::State& state) {
  Pack(state, 0x02, 0, std::string(120, '7') + "." + std::string(120, '3') + "e" + std::string(13, '9'));
}
BENCHMARK(BM_PackHugeExponent);

void BM_UnpackStatus(benchmark::State& state) {
  std::vector<std::uint8_t> answer = {0x30, 0x11, 0x00};
  for (int i = 0; i < 46; ++i) answer.push_back(static_cast<std::uint8_t>(0x31 + i));
  Unpack(state, 0, FrameOf(answer));
}
BENCHMARK(BM_UnpackStatus);

void BM_UnpackFieldStructure(benchmark::State& state) {
  std::vector<std::uint8_t> answer = {0x7C, 0x2E, 0x00};
  answer.insert(answer.end(), 40, 0xC0);
  answer.insert(answer.end(), {0x01, 40});
  answer.insert(answer.end(), 80, 0xE0);
  Unpack(state, 0, FrameOf(answer));
}
BENCHMARK(BM_UnpackFieldStructure);

// The longest answer: text of commas only, each written "/,", cut at 255.
void BM_UnpackWorstText(benchmark::State& state) {
  std::vector<std::uint8_t> answer = {0xFF, 0xB3, 0x00};
  answer.insert(answer.end(), 253, ',');
  Unpack(state, 0, FrameOf(answer));
}
BENCHMARK(BM_UnpackWorstText);

}  // namespace
