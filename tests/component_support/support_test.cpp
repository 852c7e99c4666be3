// The components' support library: XML escaping and reading, and the SQLite
// layer the demo ERP and the demo peers keep their data with.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "component_support/sqlite.h"
#include "component_support/xml_escape.h"
#include "component_support/xml_read.h"

namespace component_support {
namespace {

namespace fs = std::filesystem;

constexpr XmlReading kRecord{.resolve_namespaces = false, .utf8 = true};
constexpr XmlReading kSoap{.resolve_namespaces = true, .utf8 = false};

TEST(escape_xml, WritesTextThatReadsBackTheSame) {
  struct Case {
    const char* name;
    std::string text, escaped;
  } cases[] = {
      {"plain text and UTF-8 stay", "JOSÉ Niño 12", "JOSÉ Niño 12"},
      {"markup", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"blanks an attribute would fold", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_xml(c.text), c.escaped);
    XmlParse element = parse_xml("<r>" + escape_xml(c.text) + "</r>", kRecord);
    ASSERT_TRUE(element.root) << element.error;
    EXPECT_EQ(element.root->text, c.text);
  }
}

TEST(escape_xml, ControlCharactersXmlForbidsBecomeTheReplacementCharacter) {
  const std::string text = std::string("a") + '\0' + "\x01\x1f" + "b";
  EXPECT_EQ(escape_xml(text),
            "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(parse_xml("<r>" + escape_xml(text) + "</r>", kRecord).root);
}

TEST(parse_xml, ReadsElementsTheirTextAndRepeatedChildren) {
  XmlParse parsed = parse_xml(
      "<Venta><Numdoc>7</Numdoc><Items><Numart>A</Numart></Items><Items><Numart>B</Numart>"
      "</Items><Nota>x &amp; y</Nota></Venta>",
      kRecord);
  ASSERT_TRUE(parsed.root) << parsed.error;
  const XmlElement& venta = *parsed.root;
  EXPECT_EQ(venta.name, "Venta");
  EXPECT_EQ(venta.Field("Numdoc"), "7");
  EXPECT_EQ(venta.Field("Nota"), "x & y");
  EXPECT_EQ(venta.Field("Falta"), "");
  EXPECT_EQ(venta.first_child("Falta"), nullptr);
  ASSERT_EQ(venta.children_named("Items").size(), 2u);
  EXPECT_EQ(venta.children_named("Items")[1]->Field("Numart"), "B");
}

TEST(parse_xml, NamesAreResolvedOnlyWhenAsked) {
  const std::string document =
      "<s:Envelope xmlns:s=\"urn:soap\"><s:Body><Op xmlns=\"urn:op\"/></s:Body></s:Envelope>";
  XmlParse resolved = parse_xml(document, kSoap);
  ASSERT_TRUE(resolved.root) << resolved.error;
  EXPECT_EQ(resolved.root->ns, "urn:soap");
  EXPECT_EQ(resolved.root->name, "Envelope");
  ASSERT_NE(resolved.root->first_child("Body"), nullptr);
  EXPECT_EQ(resolved.root->first_child("Body")->children.at(0).ns, "urn:op");

  XmlParse as_written = parse_xml(document, kRecord);
  ASSERT_TRUE(as_written.root) << as_written.error;
  EXPECT_EQ(as_written.root->ns, "");
  EXPECT_EQ(as_written.root->name, "s:Envelope");
  EXPECT_NE(as_written.root->first_child("s:Body"), nullptr);
}

TEST(parse_xml, RefusesWhatIsNotAWellFormedDocumentWithoutDoctype) {
  struct Case {
    const char* name;
    std::string document;
    XmlReading reading;
    bool doctype;
  } cases[] = {
      {"a DOCTYPE in a record", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", kRecord, true},
      {"a DOCTYPE in a SOAP message", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>", kSoap, true},
      {"an unclosed element", "<r><a></r>", kRecord, false},
      {"no element at all", "", kRecord, false},
      {"an unknown entity", "<r>&nbsp;</r>", kRecord, false},
      {"an undeclared prefix when resolving", "<p:r/>", kSoap, false},
      // A record is UTF-8 whatever it declares; a SOAP message is read as it
      // declares (below).
      {"a byte that is no UTF-8 in a record",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", kRecord, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlParse parsed = parse_xml(c.document, c.reading);
    EXPECT_FALSE(parsed.root);
    EXPECT_FALSE(parsed.error.empty());
    EXPECT_EQ(parsed.refused_doctype, c.doctype);
  }
  XmlParse latin = parse_xml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>", kSoap);
  ASSERT_TRUE(latin.root) << latin.error;
  EXPECT_EQ(latin.root->text, "\xC3\xA9");
}

class SqliteDatabase : public ::testing::Test {
 protected:
  SqliteDatabase() {
    std::string pattern = (fs::temp_directory_path() / "velt-support-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  ~SqliteDatabase() override { fs::remove_all(folder_); }
  std::string path(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

TEST_F(SqliteDatabase, OnlyCreateMakesAMissingDatabase) {
  for (Connection::Mode mode : {Connection::Mode::kReadOnly, Connection::Mode::kReadWrite}) {
    EXPECT_THROW(Connection(path("missing.db"), mode), DatabaseError);
    EXPECT_FALSE(fs::exists(path("missing.db")));
  }
  { Connection(path("made.db"), Connection::Mode::kCreate).execute("CREATE TABLE t (a)"); }
  Connection reader(path("made.db"), Connection::Mode::kReadOnly);
  EXPECT_FALSE(reader.prepare("SELECT a FROM t").step());
  EXPECT_THROW(reader.execute("INSERT INTO t VALUES (1)"), DatabaseError);
}

TEST_F(SqliteDatabase, ValuesBoundComeBackAsTheyWere) {
  Connection db(path("values.db"), Connection::Mode::kCreate);
  db.execute("CREATE TABLE t (text, whole, decimal, bytes, absent)");
  const std::string bytes("\0\x01\xFF", 3);
  db.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)")
      .bind_all("it's ?; DROP TABLE t", int64_t{1} << 40, 199.5, Blob{bytes}, std::nullopt)
      .run();
  EXPECT_EQ(db.last_insert_id(), 1);
  EXPECT_EQ(db.changes(), 1);
  Statement row = db.prepare("SELECT text, whole, decimal, bytes, absent FROM t");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.Text(0), "it's ?; DROP TABLE t");
  EXPECT_EQ(row.Int(1), int64_t{1} << 40);
  EXPECT_EQ(row.real(2), 199.5);
  EXPECT_EQ(row.bytes(3), bytes);
  EXPECT_TRUE(row.is_null(4));
  EXPECT_FALSE(row.is_null(0));
  EXPECT_FALSE(row.step());
}

TEST_F(SqliteDatabase, TheSameStatementMayRunInsideItself) {
  Connection db(path("nested.db"), Connection::Mode::kCreate);
  db.execute("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2)");
  const char* sql = "SELECT a FROM t ORDER BY a";
  int pairs = 0;
  for (Statement outer = db.prepare(sql); outer.step();) {
    for (Statement inner = db.prepare(sql); inner.step();) ++pairs;
  }
  EXPECT_EQ(pairs, 4);
  // Both went back: the cached one is reset and ready again.
  Statement again = db.prepare(sql);
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.Int(0), 1);
}

TEST_F(SqliteDatabase, AFailedTransactionLeavesNothingAndPassesItsErrorOn) {
  Connection db(path("tx.db"), Connection::Mode::kCreate);
  db.execute(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY); "
      "CREATE TABLE child (parent INTEGER REFERENCES parent(id))");
  auto count = [&](const char* table) {
    Statement q = db.prepare(std::string("SELECT count(*) FROM ") + table);
    q.step();
    return q.Int(0);
  };
  EXPECT_THROW(with_write_transaction(db,
                                      [&] {
                                        db.execute("INSERT INTO parent VALUES (1)");
                                        throw std::logic_error("stop");
                                      }),
               std::logic_error);
  // Foreign keys are enforced: the child of no parent fails the unit.
  EXPECT_THROW(with_write_transaction(db,
                                      [&] {
                                        db.execute("INSERT INTO parent VALUES (2)");
                                        db.execute("INSERT INTO child VALUES (3)");
                                      }),
               DatabaseError);
  EXPECT_EQ(count("parent"), 0);
  with_write_transaction(db, [&] { db.execute("INSERT INTO parent VALUES (4)"); });
  EXPECT_EQ(count("parent"), 1);
}

TEST_F(SqliteDatabase, AReadTransactionSeesOneStateAndEndsEvenWhenItsWorkFails) {
  {
    Connection setup(path("read.db"), Connection::Mode::kCreate);
    setup.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1)");
  }
  Connection reader(path("read.db"), Connection::Mode::kReadWrite);
  Connection writer(path("read.db"), Connection::Mode::kReadWrite);
  auto count = [&] {
    Statement q = reader.prepare("SELECT count(*) FROM t");
    q.step();
    return q.Int(0);
  };
  auto write = [&](int value) {
    with_write_transaction(
        writer, [&] { writer.prepare("INSERT INTO t VALUES (?)").bind_all(value).run(); });
  };
  with_read_transaction(reader, [&] {
    EXPECT_EQ(count(), 1);
    write(2);  // the writer does not wait for the reader
    EXPECT_EQ(count(), 1);
  });
  EXPECT_EQ(count(), 2);
  EXPECT_THROW(with_read_transaction(reader,
                                     [&] {
                                       count();
                                       throw std::logic_error("stop");
                                     }),
               std::logic_error);
  write(3);
  EXPECT_EQ(count(), 3);
  // Nothing was left open on the reader's connection: it can write.
  with_write_transaction(reader, [&] { reader.execute("INSERT INTO t VALUES (4)"); });
  EXPECT_EQ(count(), 4);
}

TEST_F(SqliteDatabase, SyncsLessOnlyWithAWriteAheadLog) {
  {
    Connection db(path("wal.db"), Connection::Mode::kCreate);
    db.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (a)");
  }
  struct Case {
    const char* name;
    int synchronous;  // 1 NORMAL, 2 FULL
  } cases[] = {{"wal.db", 1}, {"journal.db", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection db(path(c.name), Connection::Mode::kCreate);
    Statement q = db.prepare("PRAGMA synchronous");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.Int(0), c.synchronous);
  }
}

}  // namespace
}  // namespace component_support
