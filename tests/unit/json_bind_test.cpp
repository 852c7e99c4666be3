#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/json/bind.h"

namespace velt {
namespace {

struct Linea {
  std::string Numart;
  double Cant = 0;
  static constexpr auto velt_record() {
    return rec::record<Linea>("Linea", VELT_FIELD(Linea, Numart, "numart"),
                              VELT_FIELD(Linea, Cant, "cant"));
  }
};

struct Doc {
  std::string Numuser;
  int16_t Corto = 0;
  int32_t Entero = 0;
  uint8_t Byte = 0;
  float Precio = 0;
  bool Activo = false;
  std::vector<Linea> Lineas;
  std::optional<Linea> Extra;
  static constexpr auto velt_record() {
    return rec::record<Doc>("Doc", VELT_FIELD(Doc, Numuser, "numuser"),
                            VELT_FIELD(Doc, Corto, "corto"), VELT_FIELD(Doc, Entero, "entero"),
                            VELT_FIELD(Doc, Byte, "byte"), VELT_FIELD(Doc, Precio, "precio"),
                            VELT_FIELD(Doc, Activo, "activo"), VELT_FIELD(Doc, Lineas, "lineas"),
                            VELT_FIELD(Doc, Extra, "extra"));
  }
};

TEST(JsonBind, RefusesWhatDoesNotFitTheRecord) {
  struct Case {
    const char* body;
    const char* expected_error_part;
  };
  const std::vector<Case> cases = {
      {"", "EOF"},
      {"   \n", "EOF"},
      {"{\"numuser\":", "unexpected EOF"},
      {"{numuser: 1}", "invalid JSON"},
      {"{\"numuser\": 7}", "Doc.numuser of type string"},
      {"{\"corto\": 40000}", "number 40000 into field Doc.corto of type int16"},
      {"{\"entero\": 2.5}", "number 2.5 into field Doc.entero of type int32"},
      {"{\"byte\": -1}", "of type uint8"},
      {"{\"entero\": \"3\"}", "cannot unmarshal string into field Doc.entero of type int32"},
      {"{\"activo\": 1}", "of type bool"},
      {"{\"precio\": 1e39}", "of type float32"},
      {"{\"lineas\": {}}", "of type array"},
      {"{\"lineas\": [{\"cant\": \"x\"}]}", "Linea.cant of type float64"},
      {"[1,2]", "cannot unmarshal array into field Doc of type Doc"},
  };
  for (const auto& c : cases) {
    Doc d;
    auto err = json::bind_text(c.body, d);
    ASSERT_TRUE(err.has_value()) << c.body;
    EXPECT_NE(err->find(c.expected_error_part), std::string::npos) << c.body << " gave: " << *err;
  }
}

TEST(JsonBind, FillsKnownMembersAndLeavesTheRest) {
  Doc d;
  d.Entero = 9;
  auto err = json::bind_text(
      R"({"numuser":"7","unknown":{"a":[1,2]},"corto":-32768,"byte":255,"precio":12.5,
          "activo":true,"lineas":[{"numart":"A1","cant":2}],"extra":{"numart":"X"},"entero":null}
          trailing garbage is never read)",
      d);
  ASSERT_FALSE(err) << *err;
  EXPECT_EQ(d.Numuser, "7");
  EXPECT_EQ(d.Corto, -32768);
  EXPECT_EQ(d.Byte, 255);
  EXPECT_EQ(d.Entero, 9);  // null leaves the field as it was
  EXPECT_FLOAT_EQ(d.Precio, 12.5f);
  EXPECT_TRUE(d.Activo);
  ASSERT_EQ(d.Lineas.size(), 1u);
  EXPECT_EQ(d.Lineas[0].Numart, "A1");
  EXPECT_DOUBLE_EQ(d.Lineas[0].Cant, 2);
  ASSERT_TRUE(d.Extra);
  EXPECT_EQ(d.Extra->Numart, "X");
}

TEST(JsonBind, NullDocumentLeavesTheRecordEmptyAndKeysMatchWithoutCase) {
  Doc d;
  ASSERT_FALSE(json::bind_text("null", d));
  EXPECT_EQ(d.Numuser, "");
  ASSERT_FALSE(json::bind_text(R"({"NumUser":"8"})", d));
  EXPECT_EQ(d.Numuser, "8");
  ASSERT_FALSE(json::bind_text(R"({"NUMUSER":"9","numuser":"10"})", d));
  EXPECT_EQ(d.Numuser, "10");  // the exact key wins
}

}  // namespace
}  // namespace velt
