/*
 * Tests how SOAP answers are read, either into generic maps or into typed records. XmlToMapRows
 * finds the result element under the body's response element and turns that element's children
 * into a map. It logs any failure under one fixed prefix and returns what it had read.
 * read_result_map is the strict form, which returns an error instead. envelope_result returns the
 * raw inner XML of the body's child. read_typed_answer and read_xml fill a VELT_RECORD type from
 * the result element, and the limits in WalkLimits bound nesting depth, shared-list copies and
 * memory per input byte.
 */
#include "especiales/cso/result_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/json/writer.h"
#include "pkg/record/record.h"
#include "support/temp_log.h"

namespace {

using velt::cso::envelope_result;
using velt::cso::read_typed_answer;
using velt::cso::XmlToMapRows;

// Every lenient reading failure logs a line that starts with this text.
constexpr char kLogPrefix[] = "Error al convertir estructura map rows: ";

// An answer as the service sends it: the response element holds the result element.
std::string answer_with_result(const std::string& result) {
  // The result is placed straight inside OpResponse, so it is the child of the response element
  // whose own children become the map.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<soap:Body><OpResponse xmlns=\"http://tempuri.org/\">" +
         result + "</OpResponse></soap:Body></soap:Envelope>";
}

class ResultMapTest : public ::testing::Test {
 protected:
  // Compares maps through their JSON text, so the expected strings also fix key order and
  // escaping.
  std::string map_json(const std::string& result) {
    return velt::json::write(XmlToMapRows(answer_with_result(result)));
  }
  velt::testing::TempLog log_;
};

TEST_F(ResultMapTest, ChildrenOfTheResultElement) {
  struct Case {
    const char* what;
    const char* result;
    const char* map_json;
  };
  // A text leaf keeps its raw markup, and one child element also stays as markup, while two or
  // more children make a map. Each record-like child (one with several element children) after the
  // first at a level gets the list of all record-like maps seen so far at that level. A later text
  // child replaces the value under its name, but the shared list keeps the earlier map.
  const Case cases[] = {
      {"texts",
       "<LoginResult><HuboError>false</HuboError><MensajeError /><Sesion>X1</Sesion>"
       "</LoginResult>",
       R"({"HuboError":"false","MensajeError":"","Sesion":"X1"})"},
      {"entity references stay raw", "<R><Nombre>A &amp; B</Nombre></R>",
       R"({"Nombre":"A \u0026amp; B"})"},
      {"CDATA stays raw", "<R><T><![CDATA[a<b]]></T></R>",
       R"({"T":"\u003c![CDATA[a\u003cb]]\u003e"})"},
      {"one child element stays markup", "<R><X><Y>1</Y></X></R>",
       R"({"X":"\u003cY\u003e1\u003c/Y\u003e"})"},
      {"two child elements make a map", "<R><X><Y>1</Y><Z>2</Z></X></R>",
       R"({"X":{"Y":"1","Z":"2"}})"},
      {"prefixes are not part of keys", "<R xmlns:a=\"urn:a\"><a:X><a:Y>1</a:Y><Z>2</Z></a:X></R>",
       R"({"X":{"Y":"1","Z":"2"}})"},
      {"a repeated record-like child becomes the list of its maps",
       "<R><P><K>1</K><V>a</V></P><P><K>2</K><V>b</V></P><P><K>3</K><V>c</V></P></R>",
       R"({"P":[{"K":"1","V":"a"},{"K":"2","V":"b"},{"K":"3","V":"c"}]})"},
      {"record-like children share one list",
       "<R><A><K>1</K><V>a</V></A><B><K>2</K><V>b</V></B></R>",
       R"({"A":{"K":"1","V":"a"},"B":[{"K":"1","V":"a"},{"K":"2","V":"b"}]})"},
      {"a later text child replaces", "<R><X><Y>1</Y><Z>2</Z></X><X>t</X></R>", R"({"X":"t"})"},
      {"nested lists", "<R><L><I><a>1</a><b>2</b></I><I><a>3</a><b>4</b></I></L></R>",
       R"({"L":{"I":[{"a":"1","b":"2"},{"a":"3","b":"4"}]}})"},
      {"leading text before the result element", "  text<R><X>1</X></R>", R"({"X":"1"})"},
      {"every record-like child after the first gets the list so far",
       "<R><A><k>1</k><v>a</v></A><B><k>2</k><v>b</v></B><C><k>3</k><v>c</v></C></R>",
       R"({"A":{"k":"1","v":"a"},"B":[{"k":"1","v":"a"},{"k":"2","v":"b"}],)"
       R"("C":[{"k":"1","v":"a"},{"k":"2","v":"b"},{"k":"3","v":"c"}]})"},
      {"a record-like child replaced by text stays in the shared list",
       "<R><A><k>1</k><v>a</v></A><A>t</A><B><k>2</k><v>b</v></B></R>",
       R"({"A":"t","B":[{"k":"1","v":"a"},{"k":"2","v":"b"}]})"},
      {"a repeated name keeps the list up to its last record",
       "<R><P><k>1</k><v>a</v></P><Q><k>2</k><v>b</v></Q><P><k>3</k><v>c</v></P>"
       "<Q><k>4</k><v>d</v></Q><P>z</P></R>",
       R"({"P":"z","Q":[{"k":"1","v":"a"},{"k":"2","v":"b"},{"k":"3","v":"c"},)"
       R"({"k":"4","v":"d"}]})"},
      {"keys in byte order", "<R><b>1</b><B>2</B><a>3</a><_>4</_></R>",
       R"({"B":"2","_":"4","a":"3","b":"1"})"},
      {"lists belong to their own level",
       "<R><A><x><k>1</k><v>a</v></x><y><k>2</k><v>b</v></y></A>"
       "<B><k>3</k><v>c</v></B></R>",
       R"({"A":{"x":{"k":"1","v":"a"},"y":[{"k":"1","v":"a"},{"k":"2","v":"b"}]},)"
       R"("B":[{"x":{"k":"1","v":"a"},"y":[{"k":"1","v":"a"},{"k":"2","v":"b"}]},)"
       R"({"k":"3","v":"c"}]})"},
      {"an empty result", "<R/>", "{}"},
  };
  // For example, three record-like children A, B and C give A its map, B the list [A, B] and C the
  // list [A, B, C]. No case may log anything.
  for (const Case& c : cases) {
    EXPECT_EQ(map_json(c.result), c.map_json) << c.what;
  }
  EXPECT_EQ(log_.text(), "");
}

// A fault has no response element holding a result, so the map is empty. Nothing is logged, which
// sets a fault apart from an unreadable answer.
TEST_F(ResultMapTest, SoapFaultGivesAnEmptyMap) {
  // The shape an ASP.NET service answers with status 500.
  const std::string fault =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
      "<soap:Body><soap:Fault><faultcode>soap:Server</faultcode>"
      "<faultstring>Server was unable to process request. ---&gt; boom</faultstring>"
      "<detail /></soap:Fault></soap:Body></soap:Envelope>";
  const velt::Value map = XmlToMapRows(fault);
  ASSERT_NE(map.as_object(), nullptr);
  EXPECT_TRUE(map.as_object()->empty());
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ResultMapTest, UnreadableResultLogsAndKeepsWhatWasRead) {
  struct Case {
    const char* what;
    std::string answer;
    const char* map_json;
    const char* logged;
  };
  // Each of these answers gives an empty map and logs the prefix followed by a parse error that
  // mentions EOF.
  const Case cases[] = {
      {"not an envelope", "<html>error</html>", "{}", "EOF"},
      {"empty answer", "", "{}", "EOF"},
      // The envelope breaks inside the response element, so there is no result at all.
      {"broken answer", answer_with_result("<R><A>1</A><B>2</C></R>"), "{}", "EOF"},
      {"text-only result", answer_with_result("plain"), "{}", "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = log_.text();
    EXPECT_EQ(velt::json::write(XmlToMapRows(c.answer)), c.map_json);
    // Only the text added by this case is checked, because the log collects every case.
    const std::string logged = log_.text().substr(before.size());
    EXPECT_NE(logged.find(kLogPrefix), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
  }
}

// With kDecoded, the text leaves have entities and CDATA resolved. A single child kept as markup
// stays raw, so &lt; inside Y stays escaped.
TEST_F(ResultMapTest, DecodedLeavesResolveReferencesOfTextChildrenOnly) {
  const velt::Value map =
      XmlToMapRows(answer_with_result("<R><N>A &amp; B</N><C><![CDATA[<x>]]></C><X><Y>&lt;</Y></X>"
                                      "<M><a>&amp;</a><b>2</b></M></R>"),
                   velt::cso::Leaves::kDecoded);
  EXPECT_EQ(velt::json::write(map),
            R"({"C":"\u003cx\u003e","M":{"a":"\u0026","b":"2"},"N":"A \u0026 B",)"
            R"("X":"\u003cY\u003e\u0026lt;\u003c/Y\u003e"})");
  EXPECT_EQ(log_.text(), "");
}

// Results nested as deep as the walk allows, where every level is
// record-like: the walk goes all the way down without using the call stack.
TEST_F(ResultMapTest, DeepRecordsAreWalkedWholeUpToTheLimit) {
  // <R><v>0</v><L><v>1</v><L>...<L><v>k</v><w>end</w></L>...</L></L></R>
  auto chain = [](int levels, std::string& xml, std::string& json) {
    xml = "<R>";
    json.clear();
    for (int i = 0; i < levels; ++i) {
      xml += "<v>" + std::to_string(i) + "</v><L>";
      json += R"({"L":)";
    }
    xml += "<v>end</v><w>w</w>";
    json += R"({"v":"end","w":"w"})";
    // Each level closes with its v after its L, because uppercase L sorts before lowercase v in
    // byte order.
    for (int i = levels; i-- > 0;) {
      xml += "</L>";
      json += R"(,"v":")" + std::to_string(i) + R"("})";
    }
    xml += "</R>";
  };
  std::string xml, json;
  chain(254, xml, json);  // R at level 1, the innermost v and w at level 256
  EXPECT_EQ(map_json(xml), json);
  EXPECT_EQ(log_.text(), "");
}

TEST_F(ResultMapTest, AnswersPastTheLimitsLogAndKeepWhatWasRead) {
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      // Each n holds an empty m plus the next n, so every level has two element children.
      open += "<n><m/>";
      close += "</n>";
    }
    return open + close;
  };
  // Record-like children of distinct names: each receives the list so far.
  auto distinct = [](int n) {
    std::string xml = "<R>";
    for (int i = 0; i < n; ++i) {
      const std::string name = "r" + std::to_string(i);
      xml += "<" + name + "><k>1</k><v>2</v></" + name + ">";
    }
    return xml + "</R>";
  };
  struct Case {
    const char* what;
    std::string result;
    velt::cso::WalkLimits limits;
    std::string map_json;  // empty: not compared
    const char* logged;    // empty: nothing logged
  };
  // Depth counts the result element as level 1. With max_depth 3, m inside B's n is level 4, so
  // the walk stops there and keeps A without B or C. Past the copy bound, the result is an empty
  // map, not a partial one.
  const std::vector<Case> cases = {
      {"nested past the depth limit after a whole child",
       "<R><A>1</A>" + nested(300) + "</R>",
       {},
       R"({"A":"1"})",
       "elements nested deeper than 256 levels"},
      {"a chosen depth limit",
       "<R><A>1</A><B><n><m/></n></B><C>3</C></R>",
       {.max_depth = 3},
       R"({"A":"1"})",
       "elements nested deeper than 3 levels"},
      // Three maps of three values: the second is copied once, the first twice.
      {"copies at their bound", distinct(3), {.max_copies = 9}, "", ""},
      {"copies past their bound",
       distinct(3),
       {.max_copies = 8},
       "{}",
       "shared lists would copy more than 8 values"},
      {"many distinct records under the default bound",
       distinct(2000),
       {},
       "{}",
       "shared lists would copy more than 262144 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = log_.text();
    const std::string got = velt::json::write(
        XmlToMapRows(answer_with_result(c.result), velt::cso::Leaves::kRaw, c.limits));
    if (!c.map_json.empty()) {
      EXPECT_EQ(got, c.map_json);
    }
    const std::string logged = log_.text().substr(before.size());
    // An empty logged text means the case must write no log line at all.
    if (*c.logged == '\0') {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(std::string(kLogPrefix) + c.logged + "\n"), std::string::npos)
          << logged;
    }
  }
}

TEST_F(ResultMapTest, ALongListOfOneNameCopiesNothing) {
  std::string result = "<R>";
  // 50,000 children of one name, each with two leaves.
  for (int i = 0; i < 50'000; ++i) {
    result += "<Row><k>" + std::to_string(i) + "</k><v>x</v></Row>";
  }
  result += "</R>";
  // Each map moves into the one list that holds it: no copy is allowed.
  // (Rows this short take more than the walk's share of memory per byte:
  // that bound is lifted here.)
  const velt::Value map = XmlToMapRows(answer_with_result(result), velt::cso::Leaves::kRaw,
                                       velt::cso::WalkLimits{.max_copies = 0, .bytes_per_byte = 0});
  // Row holds the final list, with all 50,000 maps in document order; the last map's k is 49999.
  const velt::Array* rows = map.as_object()->find("Row")->as_array();
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->size(), 50'000u);
  EXPECT_EQ(*rows->back().as_object()->find("k")->as_string(), "49999");
  EXPECT_EQ(log_.text(), "");
}

// Results of N bytes whose maps would take more than the walk's share of
// memory per byte: the reading stops there, as an error of its own kind,
// instead of holding many times the answer.
TEST_F(ResultMapTest, MapsPastTheirMemoryFailInsteadOfBeingBuilt) {
  // Record-like elements of two one-letter leaves: a map of two members for
  // every 23 bytes, which is more than six bytes of maps per byte.
  auto dense = [](size_t records) {
    std::string xml = "<R>";
    for (size_t i = 0; i < records; ++i) xml += "<r><a>1</a><b>2</b></r>";
    return xml + "</R>";
  };
  // The same number of records with longer texts, as a service writes them.
  auto plain = [](size_t records) {
    std::string xml = "<R>";
    for (size_t i = 0; i < records; ++i) {
      xml +=
          "<Compra><Fecha>2024-05-01T10:00:00</Fecha><Codigo>7502000000019</Codigo>"
          "<Descripcion>PARACETAMOL 500 MG CAJA CON 30</Descripcion></Compra>";
    }
    return xml + "</R>";
  };
  struct Case {
    const char* what;
    std::string result;
    bool refused;
  };
  // dense(2000) has the same bytes per record as dense(50000) yet is accepted, so the memory bound
  // only applies above an answer size the case names call the floor.
  const Case cases[] = {
      {"dense records past the floor", dense(50'000), true},
      {"dense records under the floor", dense(2'000), false},
      {"plain records of the same count", plain(50'000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = answer_with_result(c.result);
    // The strict reading returns the failure as a kTooLarge error instead of logging it.
    const velt::Result<velt::Value> map =
        velt::cso::read_result_map(answer, velt::cso::Leaves::kDecoded);
    EXPECT_EQ(!map.ok(), c.refused);
    if (!map.ok()) {
      EXPECT_TRUE(map.error().is(velt::ErrorKind::kTooLarge));
      EXPECT_NE(map.error().message.find("the maps would take more than"), std::string::npos)
          << map.error().message;
      // The lenient reading logs it and gives an empty map.
      const std::string before = log_.text();
      // The lenient reading of the same answer gives an empty map, and the new log text holds the
      // prefix.
      EXPECT_EQ(velt::json::write(XmlToMapRows(answer)), "{}");
      EXPECT_NE(log_.text().find(kLogPrefix, before.size()), std::string::npos);
    }
  }
  // Without the bound the dense answer is read whole.
  const velt::Result<velt::Value> unbounded =
      velt::cso::read_result_map(answer_with_result(dense(50'000)), velt::cso::Leaves::kRaw,
                                 velt::cso::WalkLimits{.bytes_per_byte = 0});
  ASSERT_TRUE(unbounded.ok());
  EXPECT_EQ(unbounded.value().as_object()->find("r")->as_array()->size(), 50'000u);
}

// Returns the raw inner XML of the Body's last child, whatever the prefix. A root other than
// Envelope gives an empty string. A break after a complete child keeps that child, while a break
// inside the response gives an empty string.
TEST(EnvelopeResultTest, InnerXmlOfTheBodysChild) {
  struct Case {
    const char* what;
    std::string answer;
    const char* result;
  };
  const Case cases[] = {
      {"any prefix", "<e:Envelope xmlns:e=\"u\"><e:Body><X><R>1</R></X></e:Body></e:Envelope>",
       "<R>1</R>"},
      {"no prefix", "<Envelope><Body><X> <R a=\"&amp;\"/> </X></Body></Envelope>",
       " <R a=\"&amp;\"/> "},
      {"last child wins", "<Envelope><Body><X>1</X><Y>2</Y></Body></Envelope>", "2"},
      {"not an envelope", "<Other><Body><X>1</X></Body></Other>", ""},
      {"broken after the response", "<Envelope><Body><X>1</X><Y>", "1"},
      {"broken inside the response", "<Envelope><Body><X>1</Y></Body></Envelope>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(envelope_result(c.answer), c.result) << c.what;
  }
}

// --- typed reading ------------------------------------------------------------

struct Producto {
  std::string Codigo;
  std::string Sku;
  float Precio = 0;
  int32_t Piezas = 0;
};
// Codigo is read from an attribute. The lowercase names here still match the answer's capitalized
// names, as ReadsTheResultRecord shows.
VELT_RECORD(Producto, VELT_F(Codigo, "codigo", velt::rec::kXmlAttr), VELT_F(Sku, "sku"),
            VELT_F(Precio, "precio"), VELT_F(Piezas, "piezas"));

struct Productos {
  std::vector<Producto> Items;
};
// Items is filled from repeated Producto elements found under items.
VELT_RECORD(Productos, VELT_FX(Items, "items", "Producto"));

struct BonusResult {
  // Defaults to true, so an answer that fills nothing reads as an error;
  // WrongRootOrFaultLeavesTheRecordEmpty relies on this.
  bool HuboError = true;
  std::string MensajeError;
  Productos Lista;
  std::string Despues;
};
// Reading starts only at an element named GetBonusProductListResult, and Lista is filled from
// Productos.
VELT_RECORD_AS(BonusResult, "GetBonusProductListResult", VELT_F(HuboError, "huboerror"),
               VELT_F(MensajeError, "mensaje"), VELT_FX(Lista, "lista", "Productos"),
               VELT_F(Despues, "despues"));

TEST(TypedAnswerTest, ReadsTheResultRecord) {
  // The numbers are read leniently: " 12.5 " with spaces gives 12.5, "1e-2" gives 0.01 and "+4"
  // gives 4. The entity and the CDATA in MensajeError decode to "a & <b>".
  const auto read = read_typed_answer<BonusResult>(answer_with_result(
      "<GetBonusProductListResult><HuboError>false</HuboError>"
      "<MensajeError>a &amp; <![CDATA[<b>]]></MensajeError><Productos>"
      "<Producto Codigo=\"C1\"><Sku>S1</Sku><Precio> 12.5 </Precio><Piezas>3</Piezas></Producto>"
      "<Producto Codigo=\"C2\"><Sku>S2</Sku><Precio>1e-2</Precio><Piezas>+4</Piezas></Producto>"
      "</Productos><Despues>z</Despues></GetBonusProductListResult>"));
  ASSERT_TRUE(read.ok()) << read.error().message;
  const BonusResult& r = read.value();
  EXPECT_FALSE(r.HuboError);
  EXPECT_EQ(r.MensajeError, "a & <b>");
  ASSERT_EQ(r.Lista.Items.size(), 2u);
  EXPECT_EQ(r.Lista.Items[0].Codigo, "C1");
  EXPECT_EQ(r.Lista.Items[0].Sku, "S1");
  EXPECT_EQ(r.Lista.Items[0].Precio, 12.5f);
  EXPECT_EQ(r.Lista.Items[1].Precio, 0.01f);
  EXPECT_EQ(r.Lista.Items[1].Piezas, 4);
  EXPECT_EQ(r.Despues, "z");
}

// A wrong root, a fault and text that is not XML all read as ok, but they leave the defaults in
// place: HuboError stays true and the lists stay empty.
TEST(TypedAnswerTest, WrongRootOrFaultLeavesTheRecordEmpty) {
  for (const std::string& answer :
       {answer_with_result("<OtherResult><HuboError>false</HuboError></OtherResult>"),
        std::string("<soap:Envelope xmlns:soap=\"u\"><soap:Body><soap:Fault><faultcode>x"
                    "</faultcode></soap:Fault></soap:Body></soap:Envelope>"),
        std::string("not xml")}) {
    const auto read = read_typed_answer<BonusResult>(answer);
    ASSERT_TRUE(read.ok()) << answer;
    const BonusResult& r = read.value();
    EXPECT_TRUE(r.HuboError) << answer;
    EXPECT_EQ(r.MensajeError, "");
    EXPECT_TRUE(r.Lista.Items.empty());
  }
}

TEST(TypedAnswerTest, ErrorsKeepWhatWasFilledBeforeThem) {
  // A number that does not read stops the reading.
  auto r =
      read_typed_answer<BonusResult>(
          answer_with_result("<GetBonusProductListResult><HuboError>false</HuboError><Productos>"
                             "<Producto><Sku>S1</Sku><Piezas>abc</Piezas></Producto></Productos>"
                             "<Despues>z</Despues></GetBonusProductListResult>"))
          .value();
  // HuboError came before the bad number and stays filled; the product with "abc" and everything
  // after it, Despues included, are left unread.
  EXPECT_FALSE(r.HuboError);
  EXPECT_TRUE(r.Lista.Items.empty());
  EXPECT_EQ(r.Despues, "");

  // A result whose tree would take many times its size fails as too large.
  std::string many = "<GetBonusProductListResult><Productos>";
  // 200,000 empty elements make a tree far larger than the text, which the reading refuses with
  // kTooLarge.
  for (int i = 0; i < 200'000; ++i) many += "<a/>";
  many += "</Productos></GetBonusProductListResult>";
  const auto refused = read_typed_answer<BonusResult>(answer_with_result(many));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(velt::ErrorKind::kTooLarge));

  // A result that breaks off: the completed items stay, the broken one is left out.
  r = velt::xml::read_xml<BonusResult>(
      "<GetBonusProductListResult><MensajeError>m</MensajeError><Productos>"
      "<Producto><Sku>S1</Sku></Producto><Producto><Sku>S2</Sku>");
  // The first Producto closed before the break and is kept; the open second one is dropped.
  EXPECT_EQ(r.MensajeError, "m");
  ASSERT_EQ(r.Lista.Items.size(), 1u);
  EXPECT_EQ(r.Lista.Items[0].Sku, "S1");
}

}  // namespace
