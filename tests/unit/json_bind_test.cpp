/*
 * Tests json::bind_text, which parses a text into a record whose members VELT_RECORD and VELT_F
 * pair with JSON keys. Malformed input, or a value that doesn't fit a member's type, must fail
 * with a message naming the record, the key and the target type. Unknown keys, null values and
 * text after the first value are passed over. Keys match without regard to case, with an exact key
 * winning, and the float texts the writer produces for float32 extremes must bind back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <optional>
#include <string>
#include <vector>

#include "pkg/json/bind.h"

namespace velt {
namespace {

// A nested record bound both as array elements and as an optional member; its double member is
// reported as float64.
struct Linea {
  std::string Numart;
  double Cant = 0;
};
VELT_RECORD(Linea, VELT_F(Numart, "numart"), VELT_F(Cant, "cant"));

// Holds one member of each integer width so range checks show: 40000 is over int16, -1 is under
// uint8.
struct Doc {
  std::string Numuser;
  int16_t Corto = 0;
  int32_t Entero = 0;
  uint8_t Byte = 0;
  float Precio = 0;
  bool Activo = false;
  std::vector<Linea> Lineas;
  std::optional<Linea> Extra;
};
VELT_RECORD(Doc, VELT_F(Numuser, "numuser"), VELT_F(Corto, "corto"), VELT_F(Entero, "entero"),
            VELT_F(Byte, "byte"), VELT_F(Precio, "precio"), VELT_F(Activo, "activo"),
            VELT_F(Lineas, "lineas"), VELT_F(Extra, "extra"));

// Only a part of each error message is matched. For example, {"corto": 40000} must yield a message
// containing "number 40000 into field Doc.corto of type int16". Numbers and strings never convert
// into each other, and a fraction never fits an integer member.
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
      {"{\"precio\": 3.4028236e38}", "of type float32"},  // rounds past the largest float
      {"{\"lineas\": {}}", "of type array"},
      {"{\"lineas\": [{\"cant\": \"x\"}]}", "Linea.cant of type float64"},
      {"[1,2]", "cannot unmarshal array into field Doc of type Doc"},
  };
  for (const auto& c : cases) {
    // A fresh Doc for each body, so a partial fill from an earlier body cannot matter.
    Doc d;
    auto bound = json::bind_text(c.body, d);
    ASSERT_FALSE(bound.ok()) << c.body;
    const std::string& err = bound.error().message;
    EXPECT_NE(err.find(c.expected_error_part), std::string::npos) << c.body << " gave: " << err;
  }
}

// Both integer bounds are inclusive: -32768 fits int16 and 255 fits uint8. The nested "unknown"
// object is skipped without error.
TEST(JsonBind, FillsKnownMembersAndLeavesTheRest) {
  Doc d;
  // Preset so that "entero":null can show the value is kept.
  d.Entero = 9;
  auto bound = json::bind_text(
      R"({"numuser":"7","unknown":{"a":[1,2]},"corto":-32768,"byte":255,"precio":12.5,
          "activo":true,"lineas":[{"numart":"A1","cant":2}],"extra":{"numart":"X"},"entero":null}
          trailing garbage is never read)",
      d);
  ASSERT_TRUE(bound.ok()) << bound.error().message;
  EXPECT_EQ(d.Numuser, "7");
  EXPECT_EQ(d.Corto, -32768);
  EXPECT_EQ(d.Byte, 255);
  EXPECT_EQ(d.Entero, 9);  // null leaves the field as it was
  EXPECT_FLOAT_EQ(d.Precio, 12.5f);
  EXPECT_TRUE(d.Activo);
  ASSERT_EQ(d.Lineas.size(), 1u);
  EXPECT_EQ(d.Lineas[0].Numart, "A1");
  EXPECT_DOUBLE_EQ(d.Lineas[0].Cant, 2);
  // Engaged because an "extra" object was present, even though it holds only numart.
  ASSERT_TRUE(d.Extra);
  EXPECT_EQ(d.Extra->Numart, "X");
}

// The largest float's shortest text lies a little above it; the writer
// gives that text, so it must bind back.
TEST(JsonBind, TheLargestFloatsTextBindsBack) {
  // Each text must bind to float max in magnitude (fabs covers the negative one), while
  // 3.4028236e38 in the failure table is refused.
  for (const char* text : {"3.4028235e38", "-3.4028235e38", "3.4028234e38"}) {
    Doc doc;
    ASSERT_TRUE(json::bind_text(std::string("{\"precio\":") + text + "}", doc).ok()) << text;
    EXPECT_EQ(std::fabs(doc.Precio), std::numeric_limits<float>::max()) << text;
  }
}

TEST(JsonBind, NullDocumentLeavesTheRecordEmptyAndKeysMatchWithoutCase) {
  Doc d;
  // A whole-document null succeeds and leaves the defaults.
  ASSERT_TRUE(json::bind_text("null", d).ok());
  EXPECT_EQ(d.Numuser, "");
  // d is reused, so this binding overwrites only Numuser through a differently cased key.
  ASSERT_TRUE(json::bind_text(R"({"NumUser":"8"})", d).ok());
  EXPECT_EQ(d.Numuser, "8");
  ASSERT_TRUE(json::bind_text(R"({"NUMUSER":"9","numuser":"10"})", d).ok());
  EXPECT_EQ(d.Numuser, "10");  // the exact key wins
}

}  // namespace
}  // namespace velt
