// Inventory counts: count documents with their lines, and single counts.
#include "call.h"
#include "catalog.h"
#include "refusal.h"
#include "search.h"
#include "values.h"

namespace demo_erp {

namespace {

struct CountLine {
  std::string numart;
  int64_t cant;
};

struct CountDocument {
  std::string numalm, numdoc;
  std::vector<CountLine> lines;
};

CountDocument parse_document(const std::string& param) {
  component_support::XmlElement record = parse_record(param, "TomaInvV1");
  CountDocument document{record.Field("NumAlm"), record.Field("NumDoc"), {}};
  for (const component_support::XmlElement* item : record.children_named("Items")) {
    std::string numart = item->Field("NumArt");
    auto cant = parse_quantity(item->Field("Cant"));
    // Zero is a count too: nothing was found where the article belongs.
    if (!cant || *cant < 0) throw Refusal("Cantidad no valida en " + numart);
    document.lines.push_back(CountLine{numart, *cant});
  }
  if (document.numdoc.empty()) throw Refusal("Nombre de documento requerido");
  return document;
}

// Replaces the document's lines; articles are stored by their number even
// when counted by bar code.
void write_lines(component_support::Connection& db, const CountDocument& document) {
  db.prepare("DELETE FROM tomainv_items WHERE numdoc = ?").bind_all(document.numdoc).run();
  int renglon = 0;
  for (const CountLine& line : document.lines) {
    Article article = require_article(db, line.numart);
    db.prepare("INSERT INTO tomainv_items (numdoc, renglon, numart, cant) VALUES (?, ?, ?, ?)")
        .bind_all(document.numdoc, ++renglon, article.numart, line.cant)
        .run();
  }
}

std::vector<Row> document_rows(component_support::Connection& db, const std::string& numdoc) {
  auto query = db.prepare(
      "SELECT d.numdoc, d.numalm, i.renglon, i.numart, a.descrip, i.cant, "
      "COALESCE(e.cantidad, 0) FROM tomainv_docs d JOIN tomainv_items i ON i.numdoc = d.numdoc "
      "JOIN articulos a ON a.numart = i.numart LEFT JOIN existencias e ON e.numart = i.numart "
      "AND e.numalm = d.numalm WHERE d.numdoc = ? ORDER BY i.renglon");
  query.bind_all(numdoc);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numdoc", query.Text(0)},
                       {"numalm", query.Text(1)},
                       {"renglon", query.Text(2)},
                       {"numart", query.Text(3)},
                       {"descrip", query.Text(4)},
                       {"cant", format_quantity(query.Int(5))},
                       {"existencia", format_quantity(query.Int(6))}});
  }
  return rows;
}

bool document_exists(component_support::Connection& db, const std::string& numdoc) {
  return db.prepare("SELECT 1 FROM tomainv_docs WHERE numdoc = ?").bind_all(numdoc).step();
}

Answer create_document(CallContext& context, const std::string& param) {
  CountDocument document = parse_document(param);
  auto db = context.company().borrow();
  component_support::with_write_transaction(*db, [&] {
    require_warehouse(*db, document.numalm);
    if (document_exists(*db, document.numdoc)) {
      throw Refusal("Ya existe el documento " + document.numdoc);
    }
    db->prepare("INSERT INTO tomainv_docs (numdoc, numalm, fecha, numuser) VALUES (?, ?, ?, ?)")
        .bind_all(document.numdoc, document.numalm, Now(), context.numuser())
        .run();
    write_lines(*db, document);
  });
  return Answer::Text(rows_to_xml(document_rows(*db, document.numdoc)));
}

Answer update_document(CallContext& context, const std::string& param) {
  CountDocument document = parse_document(param);
  auto db = context.company().borrow();
  component_support::with_write_transaction(*db, [&] {
    if (!document_exists(*db, document.numdoc)) {
      throw Refusal("No existe el documento " + document.numdoc);
    }
    write_lines(*db, document);
  });
  return Answer::Text(rows_to_xml(document_rows(*db, document.numdoc)));
}

Answer get_document(CallContext& context, const std::string& numdoc) {
  auto db = context.company().borrow();
  if (!document_exists(*db, numdoc)) throw Refusal("No existe el documento " + numdoc);
  return Answer::Text(rows_to_xml(document_rows(*db, numdoc)));
}

Answer list_documents(CallContext& context, const std::string& param) {
  SearchRequest search = parse_search(param, 20);
  const std::vector<std::string> columns = {"d.numdoc"};
  auto db = context.company().borrow();
  auto query = db->prepare(
      "SELECT d.numdoc, d.numalm, d.fecha, d.numuser, COUNT(i.renglon), COALESCE(SUM(i.cant), 0) "
      "FROM tomainv_docs d LEFT JOIN tomainv_items i ON i.numdoc = d.numdoc WHERE " +
      words_condition(search.words.size(), columns) +
      " GROUP BY d.numdoc ORDER BY d.fecha DESC, d.numdoc LIMIT ? OFFSET ?");
  int next = bind_words(query, 1, search.words, columns.size());
  query.bind(next, search.paging.limit).bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numdoc", query.Text(0)},
                       {"numalm", query.Text(1)},
                       {"fecha", query.Text(2)},
                       {"numuser", query.Text(3)},
                       {"articulos", query.Text(4)},
                       {"cant", format_quantity(query.Int(5))}});
  }
  return Answer::Text(rows_to_xml(rows));
}

std::vector<Row> count_rows(component_support::Connection& db, const std::string& numart,
                            const std::string& numalm) {
  auto query = db.prepare(
      "SELECT id, numart, ubica, cantidad, numuser, numalm, fecha FROM conteos "
      "WHERE numart = ? AND (? = '' OR numalm = ?) ORDER BY id");
  query.bind_all(numart, numalm, numalm);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"id", query.Text(0)},
                       {"numart", query.Text(1)},
                       {"ubica", query.Text(2)},
                       {"cantidad", query.Text(3)},
                       {"numuser", query.Text(4)},
                       {"numalm", query.Text(5)},
                       {"fecha", query.Text(6)}});
  }
  return rows;
}

Answer add_single_count(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "Conteo");
  std::string numalm = record.Field("NumAlm");
  const std::string& numuser = context.author(record.Field("NumUser"));
  auto cantidad = parse_scaled(record.Field("Cantidad"), 1);
  if (!cantidad || *cantidad <= 0) throw Refusal("Cantidad de conteo no valida");
  auto db = context.company().borrow();
  std::string numart;
  component_support::with_write_transaction(*db, [&] {
    numart = require_article(*db, record.Field("NumArt")).numart;
    require_warehouse(*db, numalm);
    require_user(*db, numuser);
    db->prepare(
          "INSERT INTO conteos (numart, ubica, cantidad, numuser, numalm, fecha) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(numart, record.Field("Ubica"), *cantidad, numuser, numalm, Now())
        .run();
  });
  return Answer::Text(rows_to_xml(count_rows(*db, numart, numalm)));
}

Answer get_single_counts(CallContext& context, const std::string& param) {
  component_support::XmlElement record = parse_record(param, "Conteo");
  auto db = context.company().borrow();
  std::string numart = require_article(*db, record.Field("NumArt")).numart;
  return Answer::Text(rows_to_xml(count_rows(*db, numart, record.Field("NumAlm"))));
}

}  // namespace

void add_count_handlers(HandlerTable& table) {
  table[ops::kTomainvV1Create] = {&create_document, kTomainv};
  table[ops::kTomainvV1Update] = {&update_document, kTomainv};
  table[ops::kTomainvV1Get] = {&get_document, kTomainv};
  table[ops::kTomainvV1ListDocs] = {&list_documents, kTomainv};
  table[ops::kTomaInvV2Create] = {&add_single_count, kTomainv};
  table[ops::kTomaInvV2Get] = {&get_single_counts, kTomainv};
}

}  // namespace demo_erp
