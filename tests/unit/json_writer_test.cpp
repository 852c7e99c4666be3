#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pkg/json/to_value.h"
#include "pkg/json/writer.h"

namespace velt {
namespace {

struct Item {
  std::string Zeta;
  int32_t Alfa = 0;
};
VELT_RECORD(Item, VELT_F(Zeta, "zeta"), VELT_F(Alfa, "alfa"));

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

Object map(std::initializer_list<std::pair<const char*, Value>> members) {
  Object o;
  for (const auto& [k, v] : members) o.set(k, v);
  return o;
}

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

}  // namespace
}  // namespace velt
