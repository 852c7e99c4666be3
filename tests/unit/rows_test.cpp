/*
 * Tests three parts of the Veltx row reader. The first turns one attribute text into a typed
 * Value. The second turns a whole XML answer into a list of attribute maps, and the test also
 * checks that the direct JSON path gives the same bytes and log lines. The third, the fast subset
 * reader, decides which documents it handles itself. Log output is captured through a TempLog
 * fixture and compared as the text added after each call.
 */
#include "app/veltx/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "pkg/json/value.h"
#include "pkg/json/writer.h"
#include "pkg/xml/rows_subset.h"
#include "support/temp_log.h"

namespace {

using velt::Value;
using velt::veltx::AtributoToInterface;
using velt::veltx::rows_as_json;
using velt::veltx::XmlToMapRows;
using velt::xml::read_rows_subset;
using velt::xml::SubsetRead;

TEST(AtributoToInterfaceTest, TypesAttributeTexts) {
  struct Case {
    const char* text;
    Value expected;
  };
  // Only lower-case true and false become booleans, and integers without a point stay text.
  // Decimals with a point or exponent, and hexadecimal numbers with a point and a p exponent,
  // become floats. Values beyond float range stay text, while a value that underflows, such as
  // 1.0e-50, becomes 0.
  const Case cases[] = {
      {"true", Value(true)},
      {"True", Value("True")},
      {"TRUE", Value("TRUE")},
      {"false", Value(false)},
      {"1", Value("1")},
      {"0", Value("0")},
      {"12.50", Value(12.5f)},
      {"7", Value("7")},
      {"-3", Value("-3")},
      {"0012", Value("0012")},
      {".5", Value(0.5f)},
      {"5.", Value(5.0f)},
      {"-.5", Value(-0.5f)},
      {"+1.5", Value(1.5f)},
      {"2.5e3", Value(2500.0f)},
      {"2.5E-1", Value(0.25f)},
      {"1e5", Value("1e5")},
      {"1.2.3", Value("1.2.3")},
      {"3,50", Value("3,50")},
      {"1.0e39", Value("1.0e39")},
      {"-3.5e38", Value("-3.5e38")},
      {"1.0e-50", Value(0.0f)},
      {"1234567.89", Value(1234567.875f)},
      {"0x1.8p1", Value(3.0f)},
      {"0x1.8", Value("0x1.8")},  // a hexadecimal number needs its exponent
      {"0x1p3", Value("0x1p3")},  // no point
      {" 1.5", Value(" 1.5")},
      {"1.5 ", Value("1.5 ")},
      {"+-1.5", Value("+-1.5")},
      {"1.5e", Value("1.5e")},
      {".", Value(".")},
      {"nan.", Value("nan.")},
      {"", Value("")},
  };
  // The streamed text is quoted so that leading and trailing spaces show in a failure message.
  for (const Case& c : cases) {
    EXPECT_EQ(AtributoToInterface(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(AtributoToInterfaceTest, SinglePrecisionIsWrittenInItsShortestDigits) {
  // The float nearest 1234567.89 is 1234567.875, and the writer prints the fewest digits that read
  // back as that float, so the output is 1234567.9 rather than the stored value.
  EXPECT_EQ(velt::json::write(AtributoToInterface("1234567.89")), "1234567.9");
}

class XmlToMapRowsTest : public ::testing::Test {
 protected:
  // Captures everything logged during the test, so each case can slice off only the text its own
  // calls added.
  velt::testing::TempLog log_;
};

constexpr char kLogPrefix[] = "Error al convertir estructura map rows de Veltx: ";

struct AnswerCase {
  const char* what;
  std::string text;
  // Compared byte for byte with the writer's output, so key order and escapes must match exactly.
  const char* rows_json;  // "null" when no list
  // Searched for only after the log prefix, so it must be part of the error message itself.
  const char* logged;     // part of the error text in the log line; nullptr when no line
};

TEST_F(XmlToMapRowsTest, WholeAnswers) {
  // Failed answers give null and log the parser's reason. An unclosed root, a declared encoding
  // other than UTF-8, and any internal or external document type declaration are all refused,
  // while anything after the closed root is never read.
  const AnswerCase cases[] = {
      {"three children of any names",
       R"(<r a="x"><a numart="A1" desc="Caja" existencia="2.50"/><b k="v"/><c></c></r>)",
       R"([{"desc":"Caja","existencia":2.5,"numart":"A1"},{"k":"v"},{}])", nullptr},
      {"no children", "<r x=\"1\">text</r>", "null", nullptr},
      {"text and grandchildren ignored", R"(<r><a k="1">text<g z="9"/></a></r>)", R"([{"k":"1"}])",
       nullptr},
      {"prefixed attribute keyed by local name", R"(<r xmlns:p="urn:p"><a p:k="v" q="w"/></r>)",
       R"([{"k":"v","q":"w"}])", nullptr},
      {"later attribute of the same local name wins",
       R"(<r xmlns:p="urn:p" xmlns:q="urn:q"><a q:k="1" p:k="2"/></r>)", R"([{"k":"2"}])", nullptr},
      {"references decoded", R"(<r><a k="a&amp;b&#65;&#x42;"/></r>)", R"([{"k":"a\u0026bAB"}])",
       nullptr},
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a k=\"ñ\"/></r>",
       R"([{"k":"ñ"}])", nullptr},
      {"utf-8 declared in lower case", "<?xml version='1.0' encoding='utf-8'?><r><a k='1'/></r>",
       R"([{"k":"1"}])", nullptr},
      {"prolog skipped", "<?xml version=\"1.0\"?>\n<!-- c --><?pi x?>\n <r><a k=\"1\"/></r>",
       R"([{"k":"1"}])", nullptr},
      {"bare document type accepted", "<!DOCTYPE r><r><a k=\"1\"/></r>", R"([{"k":"1"}])", nullptr},
      {"nothing after the root is read", "<r><a k=\"1\"/></r><<not xml &bad;", R"([{"k":"1"}])",
       nullptr},
      {"empty text", "", "null", "EOF"},
      {"only a declaration", "<?xml version=\"1.0\"?> ", "null", "EOF"},
      {"mismatched tags", "<r><a></b></r>", "null", "mismatched tag"},
      {"unclosed root", "<r><a k=\"1\"/>", "null", "no element found"},
      {"windows-1252 declared",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><a k=\"1\"/></r>", "null",
       "windows-1252"},
      {"entity declaration", "<!DOCTYPE r [<!ENTITY e \"boom\">]><r><a k=\"&e;\"/></r>", "null",
       "document type declarations"},
      {"external document type", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r><a k=\"&e;\"/></r>",
       "null", "document type declarations"},
      {"undefined entity", "<r><a k=\"&nbsp;\"/></r>", "null", "undefined entity"},
      {"invalid UTF-8", "<r><a k=\"\xFF\"/></r>", "null", "not well-formed"},
      {"line ends and tabs in values become spaces, CR LF as one",
       "<r><a k=\"1\r\n2\r3\n4\t5\"/></r>", R"([{"k":"1 2 3 4 5"}])", nullptr},
      {"referenced line ends stay", "<r><a k=\"&#13;&#10;&#9;\"/></r>", R"([{"k":"\r\n\t"}])",
       nullptr},
      {"spaces around the equals sign, single quotes, an end tag",
       "  <r >\n <a k = 'v' ></a>\r\n <b/> </r >", R"([{"k":"v"},{}])", nullptr},
      {"no rows in an empty root", "<rows/>", "null", nullptr},
      {"a reference to no character", "<r><a k=\"&#0;\"/></r>", "null", "reference to invalid"},
      {"an upper-case X in a reference", "<r><a k=\"&#X41;\"/></r>", "null", "not well-formed"},
      {"a duplicate attribute", "<r><a k=\"1\" k=\"2\"/></r>", "null", "duplicate attribute"},
      {"attributes run together", "<r><a k=\"1\"j=\"2\"/></r>", "null", "not well-formed"},
      {"a raw less-than sign in a value", "<r><a k=\"<\"/></r>", "null", "not well-formed"},
      {"a control character in a value", "<r><a k=\"\x01\"/></r>", "null", "not well-formed"},
      {"an overlong UTF-8 form", "<r><a k=\"\xC0\xAF\"/></r>", "null", "not well-formed"},
      {"a UTF-8 surrogate", "<r><a k=\"\xED\xA0\x80\"/></r>", "null", "not well-formed"},
      {"U+FFFF", "<r><a k=\"\xEF\xBF\xBF\"/></r>", "null", "not well-formed"},
      {"a byte-order mark", "\xEF\xBB\xBF<r><a k=\"1\"/></r>", R"([{"k":"1"}])", nullptr},
      {"a declaration after a space", " <?xml version=\"1.0\"?><r/>", "null", "XML or text"},
  };
  // Each case runs both conversions against the same input, so their results and their log lines
  // can be compared.
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = log_.text();
    EXPECT_EQ(velt::json::write(XmlToMapRows(c.text)), c.rows_json);
    // Written straight as JSON: the same bytes and the same log line.
    EXPECT_EQ(velt::json::write(rows_as_json(c.text)), c.rows_json);
    // Holds only what the two calls just logged: nothing on success, or the same line twice on
    // failure.
    const std::string logged = log_.text().substr(before.size());
    const size_t half = logged.size() / 2;
    // Two identical lines split exactly in half, so equal halves show that both paths logged the
    // same text.
    EXPECT_EQ(logged.substr(0, half), logged.substr(half));
    if (c.logged) {
      EXPECT_NE(logged.find(kLogPrefix), std::string::npos) << logged;
      EXPECT_NE(logged.find(c.logged, logged.find(kLogPrefix)), std::string::npos) << logged;
      // One newline per call, so each path logs exactly one line and no more.
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
    } else {
      EXPECT_EQ(logged, "");
    }
  }
}

TEST_F(XmlToMapRowsTest, EmptyTextLogsEofAlone) {
  EXPECT_TRUE(XmlToMapRows("").is_null());
  const std::string text = log_.text();
  // sizeof counts the terminating zero, hence the minus one. Taking the prefix length plus 4 for
  // "EOF\n" from the end of the log checks that the message is just EOF, with nothing after it.
  EXPECT_EQ(text.substr(text.size() - (sizeof kLogPrefix - 1) - 4),
            std::string(kLogPrefix) + "EOF\n");
}

TEST_F(XmlToMapRowsTest, ManyRowsKeepDocumentOrder) {
  std::string text = "<rows>";
  // The values are integer texts, which stay strings under the typing rules above. This lets each
  // row be found by comparing against std::to_string(i).
  for (int i = 0; i < 500; ++i) text += "<r n=\"" + std::to_string(i) + "\"/>";
  text += "</rows>";
  const Value rows = XmlToMapRows(text);
  // ASSERT stops the test here, so the indexing below never runs on null or on a shorter list.
  ASSERT_NE(rows.as_array(), nullptr);
  ASSERT_EQ(rows.as_array()->size(), 500u);
  for (int i = 0; i < 500; ++i) {
    // find is dereferenced without a check, so a row missing n would crash the test rather than
    // fail it.
    EXPECT_EQ(*(*rows.as_array())[static_cast<size_t>(i)].as_object()->find("n"),
              Value(std::to_string(i)));
  }
}

// The fast reader takes the shapes the component's answers have and leaves
// everything else to expat, whose verdict the table above checks.
TEST(RowsSubsetTest, TakesTheComponentsShapesAndLeavesTheRest) {
  struct Case {
    const char* text;
    SubsetRead expected;
  };
  // kRead covers plain element and attribute shapes with a simple declaration, and nothing after
  // the root is checked. Comments, standalone, element text, grandchildren, unknown entities,
  // non-ASCII tag names, unclosed or mismatched roots, and empty input are all kOutside.
  const Case cases[] = {
      {R"(<rows><row a="1" b="x &amp; y"/><row a='2'></row></rows>)", SubsetRead::kRead},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<rows>\r\n<row a=\"\xC3\xB1\"/>\r\n</rows>",
       SubsetRead::kRead},
      {"<rows/>trailing <<", SubsetRead::kRead},
      {"<rows a=\"1\" b=\"2\"/>", SubsetRead::kRead},
      {"<?xml version=\"1.0\" standalone=\"yes\"?><rows/>", SubsetRead::kOutside},
      {"<!-- c --><rows/>", SubsetRead::kOutside},
      {"<rows>text</rows>", SubsetRead::kOutside},
      {"<rows><row><g/></row></rows>", SubsetRead::kOutside},
      {"<rows><row a=\"&nbsp;\"/></rows>", SubsetRead::kOutside},
      {"<rows><r\xC3\xB3w/></rows>", SubsetRead::kOutside},
      {"<rows><row a=\"1\"/></rows2>", SubsetRead::kOutside},
      {"<rows><row a=\"1\"/>", SubsetRead::kOutside},
      {"", SubsetRead::kOutside},
  };
  struct Rows : velt::xml::RowEvents {
    // Row contents are thrown away, since this test checks only the reader's verdict.
    void on_row(std::span<const velt::xml::RowAttribute>) override {}
  } rows;
  for (const Case& c : cases) {
    EXPECT_EQ(read_rows_subset(c.text, rows), c.expected) << c.text;
  }
}

}  // namespace
