/*
 * Checks the XML writer at three levels: number formatting for doubles and floats, escaping of
 * text, and whole records described by VELT_RECORD macros in compact and indented layouts. The
 * record tests declare structs with every kind of field, register them with the macros, and
 * compare to_xml's output byte for byte. Element names come from the C++ member names, an explicit
 * XML name from VELT_FX, or a type's own name from VELT_RECORD_AS. Flags make a field an attribute
 * or leave it out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/xml/text_format.h"
#include "pkg/xml/xml_writer.h"

namespace {

using velt::xml::Layout;
using velt::xml::to_xml;

// The written text, or the error's message where a test expects text.
template <class T>
std::string xml_of(const T& record, Layout layout = Layout::kCompact) {
  // to_xml returns either text or an error, so folding the error's message into the string makes a
  // failed write show up in EXPECT_EQ's output instead of failing an accessor.
  const auto xml = to_xml(record, layout);
  return xml ? xml.value() : "error: " + xml.error().message;
}

// The same value's expected text when written as a double and when first narrowed to float,
// because each type gets its own shortest digits.
struct FloatCase {
  double value;
  const char* as_double;
  const char* as_float;
};

// The switch to exponent form happens when the decimal exponent is below -4 or at least 6: 999999
// stays fixed, 1000000 becomes 1e+06, 0.0001 stays fixed and 0.00001 becomes 1e-05. 1234567.89 as
// a float is 1234567.875, and 1.2345679e+06 is the shortest text that reads back to it. 1.5e-300
// underflows to 0 as a float.
TEST(XmlNumberTest, ShortestDigitsWithExponentOutsideMinusFourToSix) {
  const FloatCase cases[] = {
      {5, "5", "5"},
      {12.5, "12.5", "12.5"},
      {123456, "123456", "123456"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "1e-05"},
      {1000000, "1e+06", "1e+06"},
      {1234567, "1.234567e+06", "1.234567e+06"},
      {0, "0", "0"},
      {-2.5, "-2.5", "-2.5"},
      {0.1, "0.1", "0.1"},
      {999999, "999999", "999999"},
      {100, "100", "100"},
      {0.000123, "0.000123", "0.000123"},
      {1e21, "1e+21", "1e+21"},
      {1.5e-300, "1.5e-300", "0"},
      {1234567.89, "1.23456789e+06", "1.2345679e+06"},
  };
  for (const FloatCase& c : cases) {
    std::string d, f;
    velt::xml::append_number(d, c.value);
    // The cast selects the float overload, so 0.1f writes "0.1" and not the double's longer digits
    // of the widened float.
    velt::xml::append_number(f, static_cast<float>(c.value));
    EXPECT_EQ(d, c.as_double) << c.value;
    EXPECT_EQ(f, c.as_float) << c.value;
  }
}

// NaN is written without a sign and infinities with an explicit one, whether the value is a float
// or a double.
TEST(XmlNumberTest, NonFiniteValues) {
  std::string s;
  velt::xml::append_number(s, std::numeric_limits<double>::quiet_NaN());
  s += ' ';
  velt::xml::append_number(s, std::numeric_limits<float>::infinity());
  s += ' ';
  velt::xml::append_number(s, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(s, "NaN +Inf -Inf");
}

// Quotes become numeric references so the same output is valid inside attributes. Tab, LF and CR
// become hex references, which an XML reader keeps instead of normalizing them to spaces. NUL,
// other C0 controls and U+FFFE are not XML characters and become U+FFFD. In malformed UTF-8 each
// rejected byte gets its own U+FFFD: the overlong pair gives two and the surrogate gives three. A
// sequence cut short at the end gives one.
TEST(XmlEscapeTest, ReplacesMarkupControlsAndBrokenUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"'", "&#34;&#39;"},
      {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},
      {"\x01", "\xEF\xBF\xBD"},
      {"ñandú €", "ñandú €"},                    // valid UTF-8 passes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                     // stray byte
      {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                          // U+FFFE is not an XML character
      {"", ""},
  };
  // The input is streamed with each failure so that a table row can be told apart from the others.
  for (const Case& c : cases) {
    std::string out;
    velt::xml::append_escaped(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// --- records with every kind of field ---------------------------------------

struct Search {
  std::string Q;
  int32_t Limit = 0;
  int32_t Offset = 0;
};
// The quoted names are the fields' other names. The XML uses the member names, so Q is written as
// <Q>, not <q>.
VELT_RECORD(Search, VELT_F(Q, "q"), VELT_F(Limit, "limit"), VELT_F(Offset, "offset"));

struct Line {
  std::string Art;
  double Qty = 0;
};
VELT_RECORD(Line, VELT_F(Art, "art"), VELT_F(Qty, "qty"));

struct Product {
  std::string Sku;
};
// A Product is written as <Prod> wherever it appears, even as an item of a list field with another
// name (see Products below).
VELT_RECORD_AS(Product, "Prod", VELT_F(Sku, "sku"));

struct Address {
  std::string Street;
};
VELT_RECORD(Address, VELT_F(Street, "street"));

struct Order {
  std::string Id;
  std::string Note;
  std::string Secret;
  std::vector<Line> Lines;
  std::vector<Product> Products;
  std::vector<Line> NoLines;
  Address Ship;
  std::optional<std::string> Maybe;
  std::optional<int32_t> Present;
  int64_t Big = 0;
  uint16_t Small = 0;
  bool Paid = false;
  float Price = 0;
  double Total = 0;
  std::vector<std::string> Tags;
};
// VELT_FX's third argument is the XML name: each item of Lines becomes <Linea> and Ship becomes
// <Envio>. kXmlAttr puts Id and Note on the start tag, and kXmlSkip keeps Secret out of the XML.
VELT_RECORD(Order, VELT_FX(Id, "id", "id", velt::rec::kXmlAttr),
            VELT_FX(Note, "note", "note", velt::rec::kXmlAttr),
            VELT_F(Secret, "s", velt::rec::kXmlSkip), VELT_FX(Lines, "lines", "Linea"),
            VELT_F(Products, "products"), VELT_F(NoLines, "nolines"),
            VELT_FX(Ship, "ship", "Envio"), VELT_F(Maybe, "maybe"), VELT_F(Present, "present"),
            VELT_F(Big, "big"), VELT_F(Small, "small"), VELT_F(Paid, "paid"),
            VELT_F(Price, "price"), VELT_F(Total, "total"), VELT_F(Tags, "tags"));

// An empty string is written as a start tag and an end tag, never self-closed, and zero numbers
// are still written.
TEST(XmlWriterTest, SearchIsOneLineWithEmptyTextAsStartAndEndTag) {
  EXPECT_EQ(xml_of(Search{"", 20, 0}),
            "<Search><Q></Q><Limit>20</Limit><Offset>0</Offset></Search>");
}

// Attributes appear in declaration order, and an empty Note still gives note="". List fields
// repeat one element per item with no wrapper, so the empty NoLines and the unset Maybe write
// nothing. Tags gives one element per string, including an empty one.
TEST(XmlWriterTest, EveryKindOfField) {
  Order o;
  o.Id = "A&1";
  o.Note = "";
  o.Secret = "never";
  o.Lines = {{"X<1>", 2.5}, {"Y", 1000000}};
  o.Products = {{"P1"}};
  o.Ship.Street = "Main 1";
  o.Present = -7;
  o.Big = -9000000000;
  o.Small = 65535;
  o.Paid = true;
  o.Price = 1234567.89f;
  o.Total = 0.00001;
  o.Tags = {"a", ""};
  EXPECT_EQ(xml_of(o),
            "<Order id=\"A&amp;1\" note=\"\">"
            "<Linea><Art>X&lt;1&gt;</Art><Qty>2.5</Qty></Linea>"
            "<Linea><Art>Y</Art><Qty>1e+06</Qty></Linea>"
            "<Prod><Sku>P1</Sku></Prod>"
            "<Envio><Street>Main 1</Street></Envio>"
            "<Present>-7</Present><Big>-9000000000</Big><Small>65535</Small>"
            "<Paid>true</Paid><Price>1.2345679e+06</Price><Total>1e-05</Total>"
            "<Tags>a</Tags><Tags></Tags>"
            "</Order>");
}

struct WithValues {
  velt::Value A, B, C, D;
};
VELT_RECORD(WithValues, VELT_F(A, "a"), VELT_F(B, "b"), VELT_F(C, "c"), VELT_F(D, "d"));

// Scalar values write like typed fields, and a default Value writes an empty element. An array or
// object fails the whole record with a message naming the record type.
TEST(XmlWriterTest, DynamicValuesAndTheirFailure) {
  WithValues w{velt::Value("x&y"), velt::Value(2.5f), velt::Value(), velt::Value(int64_t{-3})};
  EXPECT_EQ(xml_of(w), "<WithValues><A>x&amp;y</A><B>2.5</B><C></C><D>-3</D></WithValues>");

  for (const velt::Value& unwritable :
       {velt::Value(velt::Array{velt::Value(1)}), velt::Value(velt::Object{})}) {
    w.C = unwritable;
    const auto xml = to_xml(w);
    ASSERT_FALSE(xml.ok());
    EXPECT_EQ(xml.error().message, "xml: unsupported value in WithValues");
  }
}

// --- the indented SOAP form --------------------------------------------------

struct LoginNadro {
  std::string Xmlns;
  std::string Usuario;
  std::string Password;
  Address Where;
  float Monto = 0;
};
// A field written as the attribute "xmlns" gives Login a default namespace declaration.
VELT_RECORD_AS(LoginNadro, "Login", VELT_FX(Xmlns, "-", "xmlns", velt::rec::kXmlAttr),
               VELT_F(Usuario, "usuario"), VELT_F(Password, "password"), VELT_F(Where, "where"),
               VELT_F(Monto, "monto"));

struct SoapBody {
  LoginNadro Data;
};
VELT_RECORD(SoapBody, VELT_F(Data, "data"));

struct Envelope {
  std::string XSI = "http://www.w3.org/2001/XMLSchema-instance";
  std::string XSD = "http://www.w3.org/2001/XMLSchema";
  std::string Soap = "http://schemas.xmlsoap.org/soap/envelope/";
  SoapBody Body;
};
// Prefixed names such as soap:Envelope and xmlns:soap are written verbatim. The writer declares no
// namespaces itself; the fields carry them as attributes.
VELT_RECORD_AS(Envelope, "soap:Envelope", VELT_FX(XSI, "xsi", "xmlns:xsi", velt::rec::kXmlAttr),
               VELT_FX(XSD, "xsd", "xmlns:xsd", velt::rec::kXmlAttr),
               VELT_FX(Soap, "soap", "xmlns:soap", velt::rec::kXmlAttr),
               VELT_FX(Body, "body", "soap:Body"));

// The indented layout puts one space per nesting level and a newline between elements, with no XML
// declaration and no newline after the root. 1500000 as a float writes 1.5e+06.
TEST(XmlWriterTest, IndentedEnvelopeByteForByte) {
  Envelope e;
  e.Body.Data.Xmlns = "http://tempuri.org/";
  e.Body.Data.Usuario = "u&1";
  e.Body.Data.Monto = 1500000;
  EXPECT_EQ(xml_of(e, Layout::kIndented),
            "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
            " <soap:Body>\n"
            "  <Login xmlns=\"http://tempuri.org/\">\n"
            "   <Usuario>u&amp;1</Usuario>\n"
            "   <Password></Password>\n"
            "   <Where>\n"
            "    <Street></Street>\n"
            "   </Where>\n"
            "   <Monto>1.5e+06</Monto>\n"
            "  </Login>\n"
            " </soap:Body>\n"
            "</soap:Envelope>");
}

struct OnlyList {
  std::vector<Search> Items;
};
VELT_RECORD(OnlyList, VELT_F(Items, "items"));

// An empty list writes nothing, so OnlyList closes on its own line. With one item, Search has no
// name of its own and takes the field's name, Items.
TEST(XmlWriterTest, IndentedElementWithNothingWrittenInsideStaysOnOneLine) {
  EXPECT_EQ(xml_of(OnlyList{}, Layout::kIndented), "<OnlyList></OnlyList>");
  EXPECT_EQ(xml_of(OnlyList{{Search{"", 1, 2}}}, Layout::kIndented),
            "<OnlyList>\n <Items>\n  <Q></Q>\n  <Limit>1</Limit>\n  <Offset>2</Offset>\n "
            "</Items>\n</OnlyList>");
}

}  // namespace
