/*
 * Tests the JSON output side. json::write turns each kind of Value into exact text, and records
 * reach it through json::to_value in declared order, with skipped members left out and non-finite
 * numbers written as null. json::float_text_as_written decides when a decimal text may be copied
 * as it stands, because it equals what write_number would make of the float it reads as.
 * json::write_string must escape the same bytes wherever they fall in the text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "pkg/json/to_value.h"
#include "pkg/json/writer.h"
#include "pkg/xml/number_text.h"

namespace velt {
namespace {

// Zeta is declared before Alfa, so the output order zeta, alfa shows declared order rather than
// sorted order.
struct Item {
  std::string Zeta;
  int32_t Alfa = 0;
};
VELT_RECORD(Item, VELT_F(Zeta, "zeta"), VELT_F(Alfa, "alfa"));

// Covers each way a member can appear. The unset optional writes null, the empty vector writes [],
// Any nests a free Value, and the kJsonSkip member is omitted.
struct Outer {
  std::string Name;
  std::optional<std::vector<Item>> Absent;
  std::vector<Item> Empty;
  std::vector<Item> Items;
  Value Any;
  std::string Hidden;
};
VELT_RECORD(Outer, VELT_F(Name, "name"), VELT_F(Absent, "absent"), VELT_F(Empty, "empty"),
            VELT_F(Items, "items"), VELT_F(Any, "any"),
            VELT_F(Hidden, "hidden", velt::rec::kJsonSkip));

struct Case {
  const char* name;
  Value value;
  const char* json;
};

// Members are set in the order given; the writer's output is sorted by bytes regardless.
Object map(std::initializer_list<std::pair<const char*, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

// Floats take the shortest text that reads back to the same float, so 1234567.875f gives
// 1234567.9. An exponent is used below 1e-6 and from 1e21 up. Keys sort by byte value, so "B" <
// "_" < "a" < "b". In DateTime the third field is an offset in minutes, so 0 seconds at -360 is
// 18:00 the previous day at -06:00. 500000000 nanoseconds gives ".5", and a zero offset is written
// Z.
TEST(JsonWriter, WritesEachKindExactly) {
  const std::vector<Case> cases = {
      {"null", Value(), "null"},
      {"true", Value(true), "true"},
      {"negative integer", Value(int64_t{-42}), "-42"},
      {"large unsigned", Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {"plain text", Value("hola"), "\"hola\""},
      {"html characters", Value("<a href=\"x\">&</a>"),
       "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\""},
      {"line separators", Value("a\u2028b\u2029c"), "\"a\\u2028b\\u2029c\""},
      {"control characters", Value(std::string("\x01\n\t\\", 4)), "\"\\u0001\\n\\t\\\\\""},
      {"utf-8 kept", Value("Módulo ñ €"), "\"Módulo ñ €\""},
      {"float shortest", Value(1234567.875f), "1234567.9"},
      {"float decimal", Value(12.5f), "12.5"},
      {"float one tenth", Value(0.1f), "0.1"},
      {"float whole", Value(5.0f), "5"},
      {"float tiny", Value(1e-7f), "1e-7"},
      {"float at 1e-6", Value(1e-6f), "0.000001"},
      {"float huge", Value(1e21f), "1e+21"},
      {"float just below 1e21", Value(1e20f), "100000000000000000000"},
      {"double", Value(0.30000000000000004), "0.30000000000000004"},
      {"empty array", Value(Array{}), "[]"},
      {"array", Value(Array{Value(1), Value("x"), Value()}), "[1,\"x\",null]"},
      {"map keys in byte order", Value(map({{"b", 1}, {"B", 2}, {"a", 3}, {"_", 4}})),
       "{\"B\":2,\"_\":4,\"a\":3,\"b\":1}"},
      {"date", Value(DateTime{0, 500000000, -360}), "\"1969-12-31T18:00:00.5-06:00\""},
      {"utc date", Value(DateTime{1765843200, 0, 0}), "\"2025-12-16T00:00:00Z\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(c.value), c.json) << c.name;
  }
}

TEST(JsonWriter, RecordsKeepDeclaredOrderAndTellAbsentFromEmpty) {
  Outer o;
  o.Name = "n";
  o.Items = {Item{"z", 1}, Item{"y", 2}};
  o.Any = Value(map({{"k", Value(true)}}));
  o.Hidden = "secret";
  EXPECT_EQ(json::write(json::to_value(o)),
            "{\"name\":\"n\",\"absent\":null,\"empty\":[],\"items\":[{\"zeta\":\"z\",\"alfa\":1},"
            "{\"zeta\":\"y\",\"alfa\":2}],\"any\":{\"k\":true}}");
}

TEST(JsonWriter, NonFiniteNumbersHaveNoJsonFormAndBecomeNull) {
  EXPECT_EQ(json::write(Value(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(json::write(Value(std::numeric_limits<float>::quiet_NaN())), "null");
}

// A decimal text copied as the writer's output must be exactly what the
// writer makes of the float read from it.
std::string written_float(std::string_view text) {
  std::string out;
  // value() assumes the text parses; the result is what the writer itself makes of that float.
  json::write_number(out, xml::read_float32(text).value());
  return out;
}

// Going by the rows, copied texts have an optional minus, no leading zero before other digits, a
// point with digits on both sides and no exponent. Trailing fraction zeros, and then a bare point,
// are dropped. Every copied row is also checked against the formatter.
TEST(JsonWriter, AFloatTextIsCopiedOnlyWhenItIsWhatTheWriterWrites) {
  struct TextCase {
    const char* text;
    std::optional<std::string_view> copied;
  };
  const std::vector<TextCase> cases = {
      {"1.5", "1.5"},
      {"-1.5", "-1.5"},
      {"1.50", "1.5"},           // zeros that end the fraction are left out
      {"40.0", "40"},            // and the point they leave
      {"0.000001", "0.000001"},  // the smallest without an exponent
      {"0.0000001", {}},         // written 1e-7
      {"0.0", "0"},
      {"-0.0", "-0"},
      {"123456.0", "123456"},
      {"12345.6", "12345.6"},
      {"1234.567", {}},  // seven digits: left to the formatter
      {"0.1234567", {}},
      {"01.5", {}},  // a leading zero
      {".5", {}},
      {"5.", {}},
      {"+1.5", {}},
      {"1e3.5", {}},
      {"1.5e3", {}},
      {"15", {}},  // no point: not a number to this reader
      {"", {}},
      {"-", {}},
      {"1.5 ", {}},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(json::float_text_as_written(c.text), c.copied) << c.text;
    if (c.copied) {
      EXPECT_EQ(written_float(c.text), *c.copied) << c.text;
    }
  }
}

// The seed is fixed so every run draws the same texts. The integer part may start with 0, which
// the reader must reject. Requiring more than 20000 copies keeps the comparison from passing
// vacuously.
TEST(JsonWriter, EveryCopiedFloatTextMatchesTheFormatterOverRandomDecimals) {
  std::mt19937 random(20261217);
  auto digits = [&](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += static_cast<char>('0' + random() % 10);
    return out;
  };
  size_t copied = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    text += random() % 3 == 0 ? "0" : digits(1 + random() % 7);
    text += '.';
    text += digits(1 + random() % 8);
    const std::optional<std::string_view> as_written = json::float_text_as_written(text);
    if (!as_written) continue;
    ++copied;
    ASSERT_EQ(*as_written, written_float(text)) << text;
  }
  EXPECT_GT(copied, 20000u);  // the cases that matter were reached
}

TEST(JsonWriter, EveryByteThatNeedsEscapingIsFoundWhereverItStands) {
  // Plain text is passed eight bytes at a time: a byte to escape must be
  // found at every offset of such a word, and beside bytes of every kind.
  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\n", "\\n"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
  };
  // The first text is ASCII letters spanning more than two eight-byte words; the second mixes
  // multi-byte sequences and punctuation that must all pass unescaped.
  const std::vector<std::string> plains = {"abcdefghijklmnopqrstuvw",
                                           "\xC3\xB1\xC3\xB1 ~~ \x7f\xE2\x82\xAC"
                                           "\xF0\x9F\x98\x80 !#$%'()*+"};
  for (const std::string& plain : plains) {
    for (const auto& [raw, escaped] : escapes) {
      // at runs to plain.size() inclusive, so the escape is also tried at the very end.
      for (size_t at = 0; at <= plain.size(); ++at) {
        // Only between whole characters of the plain text.
        if (at < plain.size() && (static_cast<unsigned char>(plain[at]) & 0xC0) == 0x80) continue;
        std::string written;
        json::write_string(written, plain.substr(0, at) + raw + plain.substr(at));
        EXPECT_EQ(written, '"' + plain.substr(0, at) + escaped + plain.substr(at) + '"')
            << "at " << at << " of " << plain;
      }
    }
    // The plain text alone must come back unchanged apart from the quotes.
    std::string written;
    json::write_string(written, plain);
    EXPECT_EQ(written, '"' + plain + '"');
  }
}

}  // namespace
}  // namespace velt
