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

CountDocument ParseDocument(const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "TomaInvV1");
  CountDocument document{record.Field("NumAlm"), record.Field("NumDoc"), {}};
  for (const component_support::XmlElement* item : record.Children("Items")) {
    std::string numart = item->Field("NumArt");
    auto cant = ParseQuantity(item->Field("Cant"));
    if (!cant) throw Refusal("Cantidad no valida en " + numart);
    document.lines.push_back(CountLine{numart, *cant});
  }
  if (document.numdoc.empty()) throw Refusal("Nombre de documento requerido");
  return document;
}

// Replaces the document's lines; articles are stored by their number even
// when counted by bar code.
void WriteLines(component_support::Connection& db, const CountDocument& document) {
  db.Prepare("DELETE FROM tomainv_items WHERE numdoc = ?").BindAll(document.numdoc).Run();
  int renglon = 0;
  for (const CountLine& line : document.lines) {
    Article article = RequireArticle(db, line.numart);
    db.Prepare("INSERT INTO tomainv_items (numdoc, renglon, numart, cant) VALUES (?, ?, ?, ?)")
        .BindAll(document.numdoc, ++renglon, article.numart, line.cant)
        .Run();
  }
}

std::vector<Row> DocumentRows(component_support::Connection& db, const std::string& numdoc) {
  auto query = db.Prepare(
      "SELECT d.numdoc, d.numalm, i.renglon, i.numart, a.descrip, i.cant, "
      "COALESCE(e.cantidad, 0) FROM tomainv_docs d JOIN tomainv_items i ON i.numdoc = d.numdoc "
      "JOIN articulos a ON a.numart = i.numart LEFT JOIN existencias e ON e.numart = i.numart "
      "AND e.numalm = d.numalm WHERE d.numdoc = ? ORDER BY i.renglon");
  query.BindAll(numdoc);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"numdoc", query.Text(0)},
                       {"numalm", query.Text(1)},
                       {"renglon", query.Text(2)},
                       {"numart", query.Text(3)},
                       {"descrip", query.Text(4)},
                       {"cant", FormatQuantity(query.Int(5))},
                       {"existencia", FormatQuantity(query.Int(6))}});
  }
  return rows;
}

bool DocumentExists(component_support::Connection& db, const std::string& numdoc) {
  return db.Prepare("SELECT 1 FROM tomainv_docs WHERE numdoc = ?").BindAll(numdoc).Step();
}

Answer CreateDocument(CallContext& context, const std::string& param) {
  CountDocument document = ParseDocument(param);
  auto db = context.company().Borrow();
  component_support::WithWriteTransaction(*db, [&] {
    RequireWarehouse(*db, document.numalm);
    if (DocumentExists(*db, document.numdoc)) {
      throw Refusal("Ya existe el documento " + document.numdoc);
    }
    db->Prepare("INSERT INTO tomainv_docs (numdoc, numalm, fecha, numuser) VALUES (?, ?, ?, ?)")
        .BindAll(document.numdoc, document.numalm, Now(), context.numuser())
        .Run();
    WriteLines(*db, document);
  });
  return Answer::Text(RowsToXml(DocumentRows(*db, document.numdoc)));
}

Answer UpdateDocument(CallContext& context, const std::string& param) {
  CountDocument document = ParseDocument(param);
  auto db = context.company().Borrow();
  component_support::WithWriteTransaction(*db, [&] {
    if (!DocumentExists(*db, document.numdoc)) {
      throw Refusal("No existe el documento " + document.numdoc);
    }
    WriteLines(*db, document);
  });
  return Answer::Text(RowsToXml(DocumentRows(*db, document.numdoc)));
}

Answer GetDocument(CallContext& context, const std::string& numdoc) {
  auto db = context.company().Borrow();
  if (!DocumentExists(*db, numdoc)) throw Refusal("No existe el documento " + numdoc);
  return Answer::Text(RowsToXml(DocumentRows(*db, numdoc)));
}

Answer ListDocuments(CallContext& context, const std::string& param) {
  SearchRequest search = ParseSearch(param, 20);
  const std::vector<std::string> columns = {"d.numdoc"};
  auto db = context.company().Borrow();
  auto query = db->Prepare(
      "SELECT d.numdoc, d.numalm, d.fecha, d.numuser, COUNT(i.renglon), COALESCE(SUM(i.cant), 0) "
      "FROM tomainv_docs d LEFT JOIN tomainv_items i ON i.numdoc = d.numdoc WHERE " +
      WordsCondition(search.words.size(), columns) +
      " GROUP BY d.numdoc ORDER BY d.fecha DESC, d.numdoc LIMIT ? OFFSET ?");
  int next = BindWords(query, 1, search.words, columns.size());
  query.Bind(next, search.paging.limit).Bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"numdoc", query.Text(0)},
                       {"numalm", query.Text(1)},
                       {"fecha", query.Text(2)},
                       {"numuser", query.Text(3)},
                       {"articulos", query.Text(4)},
                       {"cant", FormatQuantity(query.Int(5))}});
  }
  return Answer::Text(RowsToXml(rows));
}

std::vector<Row> CountRows(component_support::Connection& db, const std::string& numart,
                           const std::string& numalm) {
  auto query = db.Prepare(
      "SELECT id, numart, ubica, cantidad, numuser, numalm, fecha FROM conteos "
      "WHERE numart = ? AND (? = '' OR numalm = ?) ORDER BY id");
  query.BindAll(numart, numalm, numalm);
  std::vector<Row> rows;
  while (query.Step()) {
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

Answer AddSingleCount(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "Conteo");
  std::string numalm = record.Field("NumAlm");
  std::string numuser = record.Field("NumUser");
  auto cantidad = ParseScaled(record.Field("Cantidad"), 1);
  if (!cantidad || *cantidad <= 0) throw Refusal("Cantidad de conteo no valida");
  auto db = context.company().Borrow();
  std::string numart;
  component_support::WithWriteTransaction(*db, [&] {
    numart = RequireArticle(*db, record.Field("NumArt")).numart;
    RequireWarehouse(*db, numalm);
    RequireUser(*db, numuser);
    db->Prepare(
          "INSERT INTO conteos (numart, ubica, cantidad, numuser, numalm, fecha) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .BindAll(numart, record.Field("Ubica"), *cantidad, numuser, numalm, Now())
        .Run();
  });
  return Answer::Text(RowsToXml(CountRows(*db, numart, numalm)));
}

Answer GetSingleCounts(CallContext& context, const std::string& param) {
  component_support::XmlElement record = ParseRecord(param, "Conteo");
  auto db = context.company().Borrow();
  std::string numart = RequireArticle(*db, record.Field("NumArt")).numart;
  return Answer::Text(RowsToXml(CountRows(*db, numart, record.Field("NumAlm"))));
}

}  // namespace

void AddCountHandlers(HandlerTable& table) {
  table[ops::kTomainvV1Create] = &CreateDocument;
  table[ops::kTomainvV1Update] = &UpdateDocument;
  table[ops::kTomainvV1Get] = &GetDocument;
  table[ops::kTomainvV1ListDocs] = &ListDocuments;
  table[ops::kTomaInvV2Create] = &AddSingleCount;
  table[ops::kTomaInvV2Get] = &GetSingleCounts;
}

}  // namespace demo_erp
