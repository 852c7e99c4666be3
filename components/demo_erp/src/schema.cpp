#include "schema.h"

namespace demo_erp {

namespace {

constexpr const char* kSchemaName = "velt-demo-erp";

// Money is kept in cents and quantities in thousandths, as integers, so that
// stock and totals never drift through binary fractions.
constexpr const char* kTables = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE almacenes (numalm TEXT PRIMARY KEY, nomalm TEXT NOT NULL);
CREATE TABLE usuarios (
  numuser TEXT PRIMARY KEY, nombre TEXT NOT NULL, supervisor INTEGER NOT NULL,
  salt BLOB NOT NULL, hash BLOB NOT NULL, iteraciones INTEGER NOT NULL);
CREATE TABLE permisos (
  numuser TEXT NOT NULL REFERENCES usuarios(numuser), permiso TEXT NOT NULL,
  permitido INTEGER NOT NULL, PRIMARY KEY (numuser, permiso));
CREATE TABLE vendedores (numvend TEXT PRIMARY KEY, nombre TEXT NOT NULL);
CREATE TABLE articulos (
  numart TEXT PRIMARY KEY, codigo TEXT NOT NULL, descrip TEXT NOT NULL,
  unidad TEXT NOT NULL, unidad_alt TEXT NOT NULL DEFAULT '', factor_alt INTEGER NOT NULL DEFAULT 0,
  precio1 INTEGER NOT NULL, precio2 INTEGER NOT NULL, precio3 INTEGER NOT NULL,
  cant_mayoreo INTEGER NOT NULL, costo INTEGER NOT NULL, iva INTEGER NOT NULL,
  linea TEXT NOT NULL, foto TEXT NOT NULL DEFAULT '');
CREATE INDEX articulos_codigo ON articulos(codigo);
CREATE TABLE existencias (
  numart TEXT NOT NULL REFERENCES articulos(numart), numalm TEXT NOT NULL REFERENCES almacenes(numalm),
  cantidad INTEGER NOT NULL, PRIMARY KEY (numart, numalm)) WITHOUT ROWID;
CREATE TABLE histprec (
  id INTEGER PRIMARY KEY, numart TEXT NOT NULL REFERENCES articulos(numart), fecha TEXT NOT NULL,
  lista INTEGER NOT NULL, anterior INTEGER NOT NULL, nuevo INTEGER NOT NULL, numuser TEXT NOT NULL);
CREATE INDEX histprec_articulo ON histprec(numart, fecha);
CREATE TABLE conceptos (tipodoc TEXT PRIMARY KEY, descrip TEXT NOT NULL, es TEXT NOT NULL);
CREATE TABLE movimientos (
  folio INTEGER PRIMARY KEY, tipodoc TEXT NOT NULL REFERENCES conceptos(tipodoc), es TEXT NOT NULL,
  numalm TEXT NOT NULL, numuser TEXT NOT NULL, numcli TEXT NOT NULL, numprov TEXT NOT NULL,
  fecha TEXT NOT NULL, numdoc TEXT NOT NULL DEFAULT '');
CREATE TABLE minv (
  id INTEGER PRIMARY KEY, folio INTEGER NOT NULL REFERENCES movimientos(folio),
  numart TEXT NOT NULL REFERENCES articulos(numart), cant INTEGER NOT NULL, costo INTEGER NOT NULL,
  existencia INTEGER NOT NULL, pedimento TEXT NOT NULL, fechaped TEXT NOT NULL, aduana TEXT NOT NULL,
  caducidad TEXT NOT NULL, lote TEXT NOT NULL, series TEXT NOT NULL, nseries TEXT NOT NULL,
  refer TEXT NOT NULL, obs TEXT NOT NULL);
CREATE INDEX minv_articulo ON minv(numart, id);
CREATE TABLE tomainv_docs (
  numdoc TEXT PRIMARY KEY, numalm TEXT NOT NULL, fecha TEXT NOT NULL, numuser TEXT NOT NULL);
CREATE TABLE tomainv_items (
  numdoc TEXT NOT NULL REFERENCES tomainv_docs(numdoc), renglon INTEGER NOT NULL,
  numart TEXT NOT NULL REFERENCES articulos(numart), cant INTEGER NOT NULL,
  PRIMARY KEY (numdoc, renglon));
CREATE TABLE conteos (
  id INTEGER PRIMARY KEY, numart TEXT NOT NULL REFERENCES articulos(numart), ubica TEXT NOT NULL,
  cantidad INTEGER NOT NULL, numuser TEXT NOT NULL, numalm TEXT NOT NULL, fecha TEXT NOT NULL);
CREATE INDEX conteos_articulo ON conteos(numart, numalm);
CREATE TABLE congelados (anio INTEGER PRIMARY KEY, fecha TEXT NOT NULL, numuser TEXT NOT NULL);
CREATE TABLE clientes (
  numcli TEXT PRIMARY KEY, nombre TEXT NOT NULL, telefono TEXT NOT NULL, email TEXT NOT NULL,
  rfc TEXT NOT NULL, idregimen TEXT NOT NULL, calle TEXT NOT NULL, numext TEXT NOT NULL,
  numint TEXT NOT NULL, colonia TEXT NOT NULL, ciudad TEXT NOT NULL, estado TEXT NOT NULL,
  cp TEXT NOT NULL, pais TEXT NOT NULL, lista INTEGER NOT NULL DEFAULT 1,
  descuento INTEGER NOT NULL DEFAULT 0, tarjeta TEXT NOT NULL DEFAULT '');
CREATE INDEX clientes_tarjeta ON clientes(tarjeta);
CREATE TABLE eventuales (
  numcliev TEXT PRIMARY KEY, tipope TEXT NOT NULL, nombre TEXT NOT NULL, apellidos TEXT NOT NULL,
  telefono TEXT NOT NULL, telefono2 TEXT NOT NULL, email TEXT NOT NULL, contacto TEXT NOT NULL,
  rfc TEXT NOT NULL, idregimen TEXT NOT NULL, satapenom INTEGER NOT NULL, calle TEXT NOT NULL,
  numext TEXT NOT NULL, colonia TEXT NOT NULL, ciudad TEXT NOT NULL, estado TEXT NOT NULL,
  cp TEXT NOT NULL);
CREATE TABLE proveedores (
  numprov TEXT PRIMARY KEY, nombre TEXT NOT NULL, rfc TEXT NOT NULL, telefono TEXT NOT NULL,
  email TEXT NOT NULL, ciudad TEXT NOT NULL);
CREATE TABLE notas (
  numdoc INTEGER PRIMARY KEY, numalm TEXT NOT NULL, numest TEXT NOT NULL, numcli TEXT NOT NULL,
  numvend TEXT NOT NULL, numuser TEXT NOT NULL, divisa TEXT NOT NULL, tc TEXT NOT NULL,
  fecha TEXT NOT NULL, total INTEGER NOT NULL, numtarj TEXT NOT NULL, numaut TEXT NOT NULL DEFAULT '');
CREATE TABLE notas_items (
  numdoc INTEGER NOT NULL REFERENCES notas(numdoc), renglon INTEGER NOT NULL, numart TEXT NOT NULL,
  cant INTEGER NOT NULL, precio INTEGER NOT NULL, preciopub INTEGER NOT NULL, pjedesc TEXT NOT NULL,
  importe INTEGER NOT NULL, firma TEXT NOT NULL, codigo TEXT NOT NULL, numartab TEXT NOT NULL,
  divisa TEXT NOT NULL, obs TEXT NOT NULL,
  pzaspagar INTEGER NOT NULL DEFAULT 0, pzasregalo INTEGER NOT NULL DEFAULT 0,
  precpromo TEXT NOT NULL DEFAULT '', impdescto TEXT NOT NULL DEFAULT '',
  pjedescto TEXT NOT NULL DEFAULT '', tpd INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (numdoc, renglon));
CREATE TABLE nadro_modulo (
  id INTEGER PRIMARY KEY CHECK (id = 1), nadrourlws TEXT NOT NULL, nadrousr TEXT NOT NULL,
  nadropsw TEXT NOT NULL, idcadena TEXT NOT NULL, idsucursal TEXT NOT NULL);
CREATE TABLE nadro_log (
  id INTEGER PRIMARY KEY, fecha TEXT NOT NULL, tipo TEXT NOT NULL, idsesion TEXT NOT NULL,
  idsucursal TEXT NOT NULL, numalm TEXT NOT NULL, numaut TEXT NOT NULL, numtarj TEXT NOT NULL,
  keydocum TEXT NOT NULL, respws TEXT NOT NULL, numuser TEXT NOT NULL);
CREATE TABLE nadro_promos (id INTEGER PRIMARY KEY, fecha TEXT NOT NULL, respuesta TEXT NOT NULL);
CREATE TABLE nadro_promos_art (
  numart TEXT NOT NULL REFERENCES articulos(numart), sku TEXT NOT NULL, descrip TEXT NOT NULL,
  piezascompra INTEGER NOT NULL, piezasgratis INTEGER NOT NULL, PRIMARY KEY (numart, sku));
)sql";

// Trigram index over the searched columns of articulos, so that a search for a
// text found nowhere does not read every article. It holds no copy of the
// text (external content); the triggers keep it in step with every writer of
// articulos. Folding case makes it answer a superset of what LIKE matches, so
// searches still check their words with LIKE on the rows it proposes.
constexpr const char* kArticleSearchIndex = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS articulos_busqueda USING fts5(
  numart, codigo, descrip, content = 'articulos', tokenize = 'trigram case_sensitive 0');
CREATE TRIGGER IF NOT EXISTS articulos_busqueda_ai AFTER INSERT ON articulos BEGIN
  INSERT INTO articulos_busqueda (rowid, numart, codigo, descrip)
  VALUES (new.rowid, new.numart, new.codigo, new.descrip);
END;
CREATE TRIGGER IF NOT EXISTS articulos_busqueda_ad AFTER DELETE ON articulos BEGIN
  INSERT INTO articulos_busqueda (articulos_busqueda, rowid, numart, codigo, descrip)
  VALUES ('delete', old.rowid, old.numart, old.codigo, old.descrip);
END;
CREATE TRIGGER IF NOT EXISTS articulos_busqueda_au AFTER UPDATE ON articulos
WHEN old.rowid IS NOT new.rowid OR old.numart IS NOT new.numart OR old.codigo IS NOT new.codigo
  OR old.descrip IS NOT new.descrip BEGIN
  INSERT INTO articulos_busqueda (articulos_busqueda, rowid, numart, codigo, descrip)
  VALUES ('delete', old.rowid, old.numart, old.codigo, old.descrip);
  INSERT INTO articulos_busqueda (rowid, numart, codigo, descrip)
  VALUES (new.rowid, new.numart, new.codigo, new.descrip);
END;
)sql";

bool has_article_search_index(component_support::Connection& connection) {
  auto query = connection.prepare(
      "SELECT count(*) FROM sqlite_master WHERE name IN ('articulos_busqueda', "
      "'articulos_busqueda_ai', 'articulos_busqueda_ad', 'articulos_busqueda_au')");
  return query.step() && query.Int(0) == 4;
}

}  // namespace

void create_company_schema(component_support::Connection& connection) {
  connection.execute("PRAGMA journal_mode = WAL");
  component_support::with_write_transaction(connection, [&] {
    connection.execute(kTables);
    connection.execute(kArticleSearchIndex);
    connection.prepare("INSERT INTO meta (key, value) VALUES ('schema', ?)")
        .bind_all(kSchemaName)
        .run();
  });
}

bool has_company_schema(component_support::Connection& connection) {
  try {
    auto query = connection.prepare("SELECT value FROM meta WHERE key = 'schema'");
    return query.step() && query.Text(0) == kSchemaName;
  } catch (const component_support::DatabaseError&) {
    return false;
  }
}

bool ensure_article_search_index(component_support::Connection& connection) {
  try {
    if (has_article_search_index(connection)) return true;
    component_support::with_write_transaction(connection, [&] {
      if (has_article_search_index(connection)) return;  // another process made it meanwhile
      connection.execute(kArticleSearchIndex);
      connection.execute("INSERT INTO articulos_busqueda (articulos_busqueda) VALUES ('rebuild')");
    });
    return true;
  } catch (const component_support::DatabaseError&) {
    return false;
  }
}

}  // namespace demo_erp
