/*
 * Keeps the loyalty service's data in one SQLite file. On first open the schema and demo seed are
 * built in a side file that is then renamed into place, and every open checks the schema marker in
 * meta. After construction, methods run either a single prepared query or one write transaction on
 * the shared connection db_, reading rows into the plain structs of the header. Cards link to
 * patients by membresia, sales to their lines by autorizacion, and promotions and bonus rules to
 * products by sku. Dates are ISO text, so validity windows are compared as strings.
 */
#include "loyalty_store.h"

#include <filesystem>

#include "password.h"

namespace demo_peers {

namespace {

// Dates are stored as 'YYYY-MM-DD' text and sale times as 'YYYY-MM-DD HH:MM:SS', so the range
// checks in the queries compare them as strings. A patient row shares its key with its card.
// UNIQUE (cadena, sucursal, no_ticket) keeps a ticket from being stored twice in one branch. The
// two indexes serve the telephone lookup of find_card and the per-card sums and statements.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE sucursales (
  cadena TEXT NOT NULL, sucursal TEXT NOT NULL, nombre TEXT NOT NULL,
  PRIMARY KEY (cadena, sucursal));
CREATE TABLE usuarios (
  usuario TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL, iteraciones INTEGER NOT NULL,
  cadena TEXT NOT NULL, sucursal TEXT NOT NULL,
  FOREIGN KEY (cadena, sucursal) REFERENCES sucursales (cadena, sucursal));
CREATE TABLE tarjetas (
  no_tarjeta TEXT PRIMARY KEY, estatus TEXT NOT NULL, programa TEXT NOT NULL,
  fecha_activacion TEXT NOT NULL DEFAULT '', activada_por TEXT NOT NULL DEFAULT '');
CREATE TABLE pacientes (
  membresia TEXT PRIMARY KEY REFERENCES tarjetas (no_tarjeta),
  apellidopaterno TEXT NOT NULL, apellidomaterno TEXT NOT NULL, nombre TEXT NOT NULL,
  direccion TEXT NOT NULL, colonia TEXT NOT NULL, codigopostal TEXT NOT NULL, ciudad TEXT NOT NULL,
  estado TEXT NOT NULL, rfc TEXT NOT NULL, curp TEXT NOT NULL, sexo TEXT NOT NULL,
  estadocivil TEXT NOT NULL, fechanacimiento TEXT NOT NULL, telefono TEXT NOT NULL,
  celular TEXT NOT NULL, email TEXT NOT NULL);
CREATE INDEX pacientes_telefono ON pacientes (telefono);
CREATE TABLE productos (sku TEXT PRIMARY KEY, descripcion TEXT NOT NULL);
CREATE TABLE promociones (
  sku TEXT PRIMARY KEY REFERENCES productos (sku), descripcion TEXT NOT NULL,
  tipo TEXT NOT NULL CHECK (tipo IN ('PORCENTAJE', 'MONTO', 'PRECIO')),
  porcentaje_descuento REAL NOT NULL DEFAULT 0, monto_descuento REAL NOT NULL DEFAULT 0,
  precio_fijo REAL NOT NULL DEFAULT 0, especial INTEGER NOT NULL,
  vigencia_inicio TEXT NOT NULL, vigencia_fin TEXT NOT NULL);
CREATE TABLE reglas_bonus (
  sku TEXT PRIMARY KEY REFERENCES productos (sku), descripcion TEXT NOT NULL,
  piezas_compra INTEGER NOT NULL CHECK (piezas_compra > 0), piezas_gratis INTEGER NOT NULL,
  porcentaje_puntos INTEGER NOT NULL DEFAULT 0, efectivo_x_punto REAL NOT NULL DEFAULT 0,
  especial INTEGER NOT NULL, vigencia_inicio TEXT NOT NULL, vigencia_fin TEXT NOT NULL);
CREATE TABLE ventas (
  autorizacion INTEGER PRIMARY KEY, cadena TEXT NOT NULL, sucursal TEXT NOT NULL,
  usuario TEXT NOT NULL, no_tarjeta TEXT NOT NULL REFERENCES tarjetas (no_tarjeta),
  cedula TEXT NOT NULL, total REAL NOT NULL, no_ticket TEXT NOT NULL, fecha TEXT NOT NULL,
  UNIQUE (cadena, sucursal, no_ticket));
CREATE TABLE ventas_articulos (
  autorizacion INTEGER NOT NULL REFERENCES ventas (autorizacion), renglon INTEGER NOT NULL,
  sku TEXT NOT NULL, precio REAL NOT NULL, precio_pos REAL NOT NULL, precio_fijo REAL NOT NULL,
  porcentaje_descuento REAL NOT NULL, monto_descuento REAL NOT NULL,
  piezas_pagadas INTEGER NOT NULL, piezas_gratis INTEGER NOT NULL, iva REAL NOT NULL,
  porcentaje_iva REAL NOT NULL, PRIMARY KEY (autorizacion, renglon));
CREATE INDEX ventas_tarjeta ON ventas (no_tarjeta);
)sql";

// Written into meta when the file is created and compared by the constructor, so a different
// SQLite file at the same path is refused instead of being read as loyalty data.
constexpr const char* kSchemaName = "velt-demo-peers-lealtad";
constexpr const char* kProgram = "PROGRAMA DE LEALTAD DEMO";
// Upper end of every seeded validity window; as ISO text it sorts after any current date, so
// seeded promotions and bonus rules stay valid.
constexpr const char* kForever = "2099-12-31";

// Demo credentials only; PEERS.md lists them. The first user is the one the
// pharmacy of the demo ERP is configured with.
struct SeedUser {
  // seed keeps only a salted hash and an iteration count of each password, not its text.
  const char *usuario, *password, *cadena, *sucursal;
};
constexpr SeedUser kUsers[] = {
    {"demo.farmacia", "Cambiar-Esta-Clave", "1000", "1001"},
    {"demo.centro", "Centro-Demo-1234", "1000", "1002"},
};

// Cards 1 to 8 belong to the demo pharmacy's customers 1 to 8 (same names,
// telephones and addresses as in the ERP); card 9's patient is not a
// customer of the pharmacy yet; cards 10 to 12 wait for activation.
const Patient kPatients[] = {
    {"5010000000001", "HERNANDEZ", "MARTINEZ", "JOSE", "AV. JUAREZ 279", "CENTRO", "44100",
     "ZAPOPAN", "JALISCO", "", "", "M", "CASADO", "1980-05-14", "3375133424", "",
     "cliente1@ejemplo.mx"},
    {"5010000000002", "LOPEZ", "HERNANDEZ", "MIGUEL", "AV. JUAREZ 461", "CENTRO", "44100",
     "ZAPOPAN", "JALISCO", "", "", "M", "SOLTERO", "1992-11-02", "3384384145", "",
     "cliente2@ejemplo.mx"},
    {"5010000000003", "HERNANDEZ", "HERNANDEZ", "LUIS", "AV. JUAREZ 738", "CENTRO", "44100",
     "ZAPOPAN", "JALISCO", "", "", "M", "CASADO", "1975-01-23", "3378724123", "",
     "cliente3@ejemplo.mx"},
    {"5010000000004", "LOPEZ", "GONZALEZ", "MIGUEL", "AV. JUAREZ 718", "CENTRO", "44100", "ZAPOPAN",
     "JALISCO", "", "", "M", "VIUDO", "1958-07-30", "3324032385", "", "cliente4@ejemplo.mx"},
    {"5010000000005", "LOPEZ", "SANCHEZ", "ROSA", "AV. JUAREZ 529", "CENTRO", "44100", "ZAPOPAN",
     "JALISCO", "", "", "F", "CASADA", "1988-03-09", "3326130715", "", "cliente5@ejemplo.mx"},
    {"5010000000006", "LOPEZ", "HERNANDEZ", "JUAN", "AV. JUAREZ 30", "CENTRO", "44100", "ZAPOPAN",
     "JALISCO", "", "", "M", "SOLTERO", "2001-09-17", "3352254413", "", "cliente6@ejemplo.mx"},
    {"5010000000007", "PEREZ", "MARTINEZ", "MIGUEL", "AV. JUAREZ 407", "CENTRO", "44100", "ZAPOPAN",
     "JALISCO", "", "", "M", "CASADO", "1969-12-05", "3327594532", "", "cliente7@ejemplo.mx"},
    {"5010000000008", "PEREZ", "SANCHEZ", "JUAN", "AV. JUAREZ 561", "CENTRO", "44100", "ZAPOPAN",
     "JALISCO", "", "", "M", "SOLTERO", "1995-06-21", "3340866135", "", "cliente8@ejemplo.mx"},
    {"5010000000009", "GARCIA", "LOPEZ", "ANA", "CALLE MORELOS 12", "CENTRO", "45100", "ZAPOPAN",
     "JALISCO", "", "", "F", "SOLTERA", "1990-02-11", "3312345678", "3398765432",
     "ana.garcia@ejemplo.mx"},
};
// Seeded as INACTIVA with no activation date and no patient row; activate_card is what gives them
// both.
constexpr const char* kBlankCards[] = {"5010000000010", "5010000000011", "5010000000012"};

// Products of the demo pharmacy, by their bar codes.
constexpr std::pair<const char*, const char*> kProducts[] = {
    {"7502000000019", "AMBROXOL 250MG SUSPENSION 120ML"},
    {"7502000000026", "LOSARTAN 500MG GOTAS 15ML"},
    {"7502000000033", "CETIRIZINA 100MG TABLETAS C/10"},
    {"7502000000040", "AMBROXOL 500MG TABLETAS C/10"},
    {"7502000000064", "LORATADINA 10MG TABLETAS C/10"},
    {"7502000000118", "KETOROLACO 500MG SUSPENSION 120ML"},
    {"7502000000217", "DICLOFENACO 10MG TABLETAS C/10"},
};

// Binds in the column order of kInsertPatient, which is also the Patient field order; a field
// added to one must go in the same place in the others.
void bind_patient(component_support::Statement& statement, const Patient& p) {
  statement.bind_all(p.membresia, p.apellidopaterno, p.apellidomaterno, p.nombre, p.direccion,
                     p.colonia, p.codigopostal, p.ciudad, p.estado, p.rfc, p.curp, p.sexo,
                     p.estadocivil, p.fechanacimiento, p.telefono, p.celular, p.email);
}

constexpr const char* kInsertPatient =
    "INSERT INTO pacientes (membresia, apellidopaterno, apellidomaterno, nombre, direccion, "
    "colonia, codigopostal, ciudad, estado, rfc, curp, sexo, estadocivil, fechanacimiento, "
    "telefono, celular, email) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Column indexes follow kPromotionColumns; especial is stored as an integer and any non-zero value
// reads as true.
Promotion read_promotion(const component_support::Statement& q) {
  return Promotion{q.Text(0), q.Text(1),     q.Text(2), q.real(3), q.real(4),
                   q.real(5), q.Int(6) != 0, q.Text(7), q.Text(8)};
}

BonusRule read_bonus_rule(const component_support::Statement& q) {
  return BonusRule{q.Text(0), q.Text(1),     q.Int(2),  q.Int(3), q.Int(4),
                   q.real(5), q.Int(6) != 0, q.Text(7), q.Text(8)};
}

// Both column lists end in a space so callers can append their WHERE clause directly, and their
// order is the index order that read_promotion and read_bonus_rule rely on.
constexpr const char* kPromotionColumns =
    "SELECT sku, descripcion, tipo, porcentaje_descuento, monto_descuento, precio_fijo, especial, "
    "vigencia_inicio, vigencia_fin FROM promociones ";
constexpr const char* kBonusRuleColumns =
    "SELECT sku, descripcion, piezas_compra, piezas_gratis, porcentaje_puntos, efectivo_x_punto, "
    "especial, vigencia_inicio, vigencia_fin FROM reglas_bonus ";

// Fills a freshly created file inside one write transaction: two branches of chain 1000, the
// users, nine patients with active cards, three blank cards, seven products, three bonus rules,
// three promotions and two past sales.
void seed(component_support::Connection& db) {
  component_support::with_write_transaction(db, [&] {
    db.execute(
        "INSERT INTO sucursales (cadena, sucursal, nombre) VALUES "
        "('1000', '1001', 'FARMACIA SAN RAFAEL'), ('1000', '1002', 'FARMACIA SAN RAFAEL CENTRO')");
    for (const SeedUser& user : kUsers) {
      // Salt, hash and iteration count are stored together; check_user feeds all three back to
      // verify_password.
      demo_erp::PasswordHash hash = demo_erp::hash_password(user.password);
      db.prepare(
            "INSERT INTO usuarios (usuario, salt, hash, iteraciones, cadena, sucursal) "
            "VALUES (?, ?, ?, ?, ?, ?)")
          .bind_all(user.usuario, component_support::Blob{hash.salt},
                    component_support::Blob{hash.hash}, hash.iterations, user.cadena, user.sucursal)
          .run();
    }
    for (const Patient& patient : kPatients) {
      // Seeded cards count as activated by the first demo user on a fixed date, like a card that
      // went through activate_card.
      db.prepare(
            "INSERT INTO tarjetas (no_tarjeta, estatus, programa, fecha_activacion, "
            "activada_por) VALUES (?, ?, ?, '2024-01-15', 'demo.farmacia')")
          .bind_all(patient.membresia, Card::kActive, kProgram)
          .run();
      // The card row goes in first because the patient's membresia references it.
      auto insert = db.prepare(kInsertPatient);
      bind_patient(insert, patient);
      insert.run();
    }
    for (const char* card : kBlankCards) {
      db.prepare("INSERT INTO tarjetas (no_tarjeta, estatus, programa) VALUES (?, ?, ?)")
          .bind_all(card, Card::kInactive, kProgram)
          .run();
    }
    for (const auto& [sku, descripcion] : kProducts) {
      db.prepare("INSERT INTO productos (sku, descripcion) VALUES (?, ?)")
          .bind_all(sku, descripcion)
          .run();
    }
    // ?1 appears in each row, so the single bound kForever closes all three windows. Only the
    // first two rules are especial, so only they reach special_bonus_rules.
    db.prepare(
          "INSERT INTO reglas_bonus (sku, descripcion, piezas_compra, piezas_gratis, "
          "porcentaje_puntos, efectivo_x_punto, especial, vigencia_inicio, vigencia_fin) VALUES "
          "('7502000000019', 'COMPRA 2 Y LLEVA 1 GRATIS', 2, 1, 2, 0.1, 1, '2024-01-01', ?1), "
          "('7502000000118', 'COMPRA 2 Y LLEVA 1 GRATIS', 2, 1, 0, 0, 1, '2024-01-01', ?1), "
          "('7502000000217', 'COMPRA 2 Y LLEVA 1 GRATIS', 2, 1, 0, 0, 0, '2024-01-01', ?1)")
        .bind_all(kForever)
        .run();
    // Same single ?1 as above; one promotion of each tipo, and only the PORCENTAJE one is
    // especial.
    db.prepare(
          "INSERT INTO promociones (sku, descripcion, tipo, porcentaje_descuento, "
          "monto_descuento, precio_fijo, especial, vigencia_inicio, vigencia_fin) VALUES "
          "('7502000000026', '10% DE DESCUENTO', 'PORCENTAJE', 10, 0, 0, 1, '2024-01-01', ?1), "
          "('7502000000033', 'PRECIO ESPECIAL $199.50', 'PRECIO', 0, 0, 199.5, 0, '2024-01-01', "
          "?1), "
          "('7502000000040', '$25.00 DE DESCUENTO POR PIEZA', 'MONTO', 0, 25, 0, 0, "
          "'2024-01-01', ?1)")
        .bind_all(kForever)
        .run();
    // Purchase history: card 1 has taken a free piece and a discount, card 2
    // is one piece away from its next free piece of KETOROLACO.
    db.execute(
        "INSERT INTO ventas (autorizacion, cadena, sucursal, usuario, no_tarjeta, cedula, total, "
        "no_ticket, fecha) VALUES "
        "(700001, '1000', '1001', 'demo.farmacia', '5010000000001', '', 1212.82, 'HIST-1', "
        "'2024-03-10 11:20:00'), "
        "(700002, '1000', '1001', 'demo.farmacia', '5010000000002', '', 445.09, 'HIST-2', "
        "'2024-04-02 17:45:00');"
        "INSERT INTO ventas_articulos (autorizacion, renglon, sku, precio, precio_pos, "
        "precio_fijo, porcentaje_descuento, monto_descuento, piezas_pagadas, piezas_gratis, iva, "
        "porcentaje_iva) VALUES "
        "(700001, 1, '7502000000019', 481.38, 481.38, 0, 0, 0, 2, 1, 0, 0), "
        "(700001, 2, '7502000000026', 249.36, 277.07, 0, 10, 0, 1, 0, 0, 0), "
        "(700002, 1, '7502000000118', 445.09, 445.09, 0, 0, 0, 1, 0, 0, 0)");
  });
}

// Creates and seeds the file when it does not exist yet, in a file of its
// own that is renamed into place: an interrupted first start never leaves
// half the data behind. Later starts keep what the service has stored.
const std::string& prepared(const std::string& path) {
  // An existing file is kept as it is, whatever the service has stored in it; only a missing one
  // is built.
  if (std::filesystem::exists(path)) return path;
  std::string fresh = path + ".nuevo";
  // Clears a side file left by an earlier interrupted first start, so the CREATE TABLE statements
  // of kSchema do not meet tables from that attempt.
  std::filesystem::remove(fresh);
  {
    // The block scope closes this connection before the rename, so the file is complete and no
    // longer open when it takes the real name.
    component_support::Connection db(fresh, component_support::Connection::Mode::kCreate);
    component_support::with_write_transaction(db, [&] {
      db.execute(kSchema);
      db.prepare("INSERT INTO meta (key, value) VALUES ('schema', ?)").bind_all(kSchemaName).run();
    });
    // If the schema or the seed step fails by throwing, the rename is skipped and the real path
    // stays absent, so the next start builds the file anew.
    seed(db);
  }
  std::filesystem::rename(fresh, path);
  return path;
}

}  // namespace

// prepared runs before db_ is opened, so the connection meets a complete file. A file lacking the
// 'schema' row, or holding another value there, is rejected with SQLITE_NOTADB; open_loyalty_store
// in main turns that into a message naming the path.
LoyaltyStore::LoyaltyStore(const std::string& path)
    : db_(prepared(path), component_support::Connection::Mode::kCreate) {
  auto schema = db_.prepare("SELECT value FROM meta WHERE key = 'schema'");
  if (!schema.step() || schema.Text(0) != kSchemaName) {
    throw component_support::DatabaseError(SQLITE_NOTADB, "not a database of the loyalty service");
  }
}

// An unknown user and a wrong password both give no value, so a caller cannot tell them apart. The
// branch comes from the user's own row, not from anything the caller sends.
std::optional<ServiceUser> LoyaltyStore::check_user(const std::string& usuario,
                                                    const std::string& password) {
  auto query = db_.prepare(
      "SELECT salt, hash, iteraciones, cadena, sucursal FROM usuarios WHERE usuario = ?");
  if (!query.bind_all(usuario).step()) return std::nullopt;
  demo_erp::PasswordHash stored{query.bytes(0), query.bytes(1), static_cast<int>(query.Int(2))};
  if (!demo_erp::verify_password(password, stored)) return std::nullopt;
  return ServiceUser{usuario, query.Text(3), query.Text(4)};
}

std::optional<Card> LoyaltyStore::find_card(const std::string& number) {
  // Without this guard an empty number would match any patient whose celular is empty, as with
  // seeded cards 1 to 8, and return card 5010000000001.
  if (number.empty()) return std::nullopt;
  // An exact card number wins, because no_tarjeta = ?1 sorts true rows first. Otherwise a
  // telephone or mobile match gives the lowest card number among the patients that share it;
  // 3312345678 finds card 5010000000009 through its patient's telefono.
  auto query = db_.prepare(
      "SELECT no_tarjeta, estatus, programa, fecha_activacion FROM tarjetas WHERE no_tarjeta = ?1 "
      "OR no_tarjeta IN (SELECT membresia FROM pacientes WHERE telefono = ?1 OR celular = ?1) "
      "ORDER BY no_tarjeta = ?1 DESC, no_tarjeta LIMIT 1");
  if (!query.bind_all(number).step()) return std::nullopt;
  return Card{query.Text(0), query.Text(1), query.Text(2), query.Text(3)};
}

std::optional<Patient> LoyaltyStore::find_patient(const std::string& card) {
  auto query = db_.prepare(
      "SELECT membresia, apellidopaterno, apellidomaterno, nombre, direccion, colonia, "
      "codigopostal, ciudad, estado, rfc, curp, sexo, estadocivil, fechanacimiento, telefono, "
      "celular, email FROM pacientes WHERE membresia = ?");
  if (!query.bind_all(card).step()) return std::nullopt;
  Patient p;
  // The pointers follow the SELECT column order, so column i lands in its field; 17 is the length
  // of both lists.
  std::string* fields[] = {
      &p.membresia,    &p.apellidopaterno, &p.apellidomaterno, &p.nombre,  &p.direccion, &p.colonia,
      &p.codigopostal, &p.ciudad,          &p.estado,          &p.rfc,     &p.curp,      &p.sexo,
      &p.estadocivil,  &p.fechanacimiento, &p.telefono,        &p.celular, &p.email};
  for (int i = 0; i < 17; ++i) *fields[i] = query.Text(i);
  return p;
}

void LoyaltyStore::activate_card(const Patient& patient, const std::string& usuario,
                                 const std::string& fecha) {
  // The status change and the patient insert share one write transaction. The UPDATE does not look
  // at the current status, and on a card that already has a patient the insert breaks the primary
  // key of pacientes.
  component_support::with_write_transaction(db_, [&] {
    db_.prepare(
           "UPDATE tarjetas SET estatus = ?, fecha_activacion = ?, activada_por = ? "
           "WHERE no_tarjeta = ?")
        .bind_all(Card::kActive, fecha, usuario, patient.membresia)
        .run();
    auto insert = db_.prepare(kInsertPatient);
    bind_patient(insert, patient);
    insert.run();
  });
}

void LoyaltyStore::UpdatePatient(const Patient& p) {
  component_support::with_write_transaction(db_, [&] {
    // Numbered parameters let the values be bound in Patient order while membresia, bound first as
    // ?1, serves only in the WHERE clause; a membresia with no patient updates no row.
    db_.prepare(
           "UPDATE pacientes SET apellidopaterno = ?2, apellidomaterno = ?3, nombre = ?4, "
           "direccion = ?5, colonia = ?6, codigopostal = ?7, ciudad = ?8, estado = ?9, rfc = ?10, "
           "curp = ?11, sexo = ?12, estadocivil = ?13, fechanacimiento = ?14, telefono = ?15, "
           "celular = ?16, email = ?17 WHERE membresia = ?1")
        .bind_all(p.membresia, p.apellidopaterno, p.apellidomaterno, p.nombre, p.direccion,
                  p.colonia, p.codigopostal, p.ciudad, p.estado, p.rfc, p.curp, p.sexo,
                  p.estadocivil, p.fechanacimiento, p.telefono, p.celular, p.email)
        .run();
  });
}

std::string LoyaltyStore::product_description(const std::string& sku) {
  auto query = db_.prepare("SELECT descripcion FROM productos WHERE sku = ?");
  // An unknown sku gives an empty description rather than an error.
  return query.bind_all(sku).step() ? query.Text(0) : std::string();
}

std::optional<Promotion> LoyaltyStore::promotion_of(const std::string& sku,
                                                    const std::string& today) {
  // The first ? is parameter 1 and takes the sku; ?2 takes today and is used twice, so both ends
  // of the window are inclusive. With today '2024-06-01' the seeded promotion on 7502000000026 is
  // found; with '2023-12-31' it is not.
  auto query = db_.prepare(std::string(kPromotionColumns) +
                           "WHERE sku = ? AND vigencia_inicio <= ?2 AND vigencia_fin >= ?2");
  if (!query.bind_all(sku, today).step()) return std::nullopt;
  return read_promotion(query);
}

std::optional<BonusRule> LoyaltyStore::bonus_rule_of(const std::string& sku,
                                                     const std::string& today) {
  // Same binding and window rules as promotion_of; the primary key on sku allows at most one rule
  // per product, so a single step reads it.
  auto query = db_.prepare(std::string(kBonusRuleColumns) +
                           "WHERE sku = ? AND vigencia_inicio <= ?2 AND vigencia_fin >= ?2");
  if (!query.bind_all(sku, today).step()) return std::nullopt;
  return read_bonus_rule(query);
}

std::vector<Promotion> LoyaltyStore::special_promotions(const std::string& today) {
  // Only rows marked especial and valid today, ordered by sku; with the seed that is the 10%
  // promotion on 7502000000026.
  auto query = db_.prepare(std::string(kPromotionColumns) +
                           "WHERE especial = 1 AND vigencia_inicio <= ?1 AND vigencia_fin >= ?1 "
                           "ORDER BY sku");
  query.bind_all(today);
  std::vector<Promotion> found;
  while (query.step()) found.push_back(read_promotion(query));
  return found;
}

std::vector<BonusRule> LoyaltyStore::special_bonus_rules(const std::string& today) {
  // With the seed this gives the rules of 7502000000019 and 7502000000118; the rule of
  // 7502000000217 is not especial.
  auto query = db_.prepare(std::string(kBonusRuleColumns) +
                           "WHERE especial = 1 AND vigencia_inicio <= ?1 AND vigencia_fin >= ?1 "
                           "ORDER BY sku");
  query.bind_all(today);
  std::vector<BonusRule> found;
  while (query.step()) found.push_back(read_bonus_rule(query));
  return found;
}

int64_t LoyaltyStore::paid_pieces(const std::string& card, const std::string& sku) {
  // SUM over no rows is NULL, so COALESCE turns it into 0 and the single step always yields a row.
  // Free pieces are not counted; from the seed, card 5010000000002 with sku 7502000000118 gives 1.
  auto query = db_.prepare(
      "SELECT COALESCE(SUM(a.piezas_pagadas), 0) FROM ventas_articulos a "
      "JOIN ventas v ON v.autorizacion = a.autorizacion WHERE v.no_tarjeta = ? AND a.sku = ?");
  query.bind_all(card, sku).step();
  return query.Int(0);
}

bool LoyaltyStore::ticket_registered(const std::string& cadena, const std::string& sucursal,
                                     const std::string& ticket) {
  // True as soon as one row exists; the same triple is UNIQUE in ventas, so register_sale cannot
  // store it twice.
  return db_.prepare("SELECT 1 FROM ventas WHERE cadena = ? AND sucursal = ? AND no_ticket = ?")
      .bind_all(cadena, sucursal, ticket)
      .step();
}

std::string LoyaltyStore::register_sale(const Sale& sale) {
  int64_t autorizacion = 0;
  // Sale and lines go in one write transaction. autorizacion is the INTEGER PRIMARY KEY and is
  // left to SQLite, which gives one above the largest so far; after the seeded 700001 and 700002
  // the first new sale gets 700003.
  component_support::with_write_transaction(db_, [&] {
    db_.prepare(
           "INSERT INTO ventas (cadena, sucursal, usuario, no_tarjeta, cedula, total, no_ticket, "
           "fecha) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(sale.cadena, sale.sucursal, sale.usuario, sale.no_tarjeta, sale.cedula,
                  sale.total, sale.no_ticket, sale.fecha)
        .run();
    autorizacion = db_.last_insert_id();
    // The pre-increment makes line numbers start at 1 in the order of sale.lines; (autorizacion,
    // renglon) is the key of ventas_articulos.
    int renglon = 0;
    for (const SaleLine& line : sale.lines) {
      db_.prepare(
             "INSERT INTO ventas_articulos (autorizacion, renglon, sku, precio, precio_pos, "
             "precio_fijo, porcentaje_descuento, monto_descuento, piezas_pagadas, piezas_gratis, "
             "iva, porcentaje_iva) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
          .bind_all(autorizacion, ++renglon, line.sku, line.precio, line.precio_pos,
                    line.precio_fijo, line.porcentaje_descuento, line.monto_descuento,
                    line.piezas_pagadas, line.piezas_gratis, line.iva, line.porcentaje_iva)
          .run();
    }
  });
  return std::to_string(autorizacion);
}

std::vector<StatementLine> LoyaltyStore::purchase_statement(const std::string& card) {
  // Dates are cut to ten characters, so '2024-03-10 11:20:00' shows as 2024-03-10. The branch name
  // falls back to its code, and the program label is the product's bonus rule, else its promotion,
  // else 'SIN PROMOCION', with no validity check. The discount amount is the per-piece monto times
  // the paid pieces.
  auto query = db_.prepare(
      "SELECT substr(v.fecha, 1, 10), COALESCE(s.nombre, v.sucursal), a.sku, "
      "COALESCE(p.descripcion, ''), COALESCE(r.descripcion, pr.descripcion, 'SIN PROMOCION'), "
      "a.piezas_pagadas, a.piezas_gratis, a.monto_descuento * a.piezas_pagadas, "
      "a.porcentaje_descuento FROM ventas v "
      "JOIN ventas_articulos a ON a.autorizacion = v.autorizacion "
      "LEFT JOIN sucursales s ON s.cadena = v.cadena AND s.sucursal = v.sucursal "
      "LEFT JOIN productos p ON p.sku = a.sku "
      "LEFT JOIN reglas_bonus r ON r.sku = a.sku "
      "LEFT JOIN promociones pr ON pr.sku = a.sku "
      "WHERE v.no_tarjeta = ? ORDER BY v.fecha, v.autorizacion, a.renglon");
  query.bind_all(card);
  std::vector<StatementLine> lines;
  while (query.step()) {
    // obsequios_pendientes is always 0 here. For card 5010000000001 the seed yields two lines: 2
    // bought and 1 free under 'COMPRA 2 Y LLEVA 1 GRATIS', then 1 bought under '10% DE DESCUENTO'
    // with 10 as percentage.
    lines.push_back(StatementLine{query.Text(0), query.Text(1), query.Text(2), query.Text(3),
                                  query.Text(4), query.Int(5), query.Int(6), 0, query.real(7),
                                  query.real(8)});
  }
  return lines;
}

}  // namespace demo_peers
