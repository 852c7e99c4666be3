#include "demo_company.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "company.h"
#include "component_support/sqlite.h"
#include "demo_catalog.h"
#include "demo_random.h"
#include "password.h"
#include "png_writer.h"
#include "schema.h"

namespace demo_erp {

namespace fs = std::filesystem;

namespace {

struct DemoUser {
  const char* numuser;
  const char* nombre;
  const char* password;
  bool supervisor;
  std::vector<const char*> permisos;
};

struct CompanyPlan {
  std::string folder_name, nomcia, rfccia, direccion, ciudad, estado, prefix;
  char code_digit;
  bool allow_negative, loyalty, pharmacy;
  std::vector<std::pair<const char*, const char*>> warehouses;
  uint64_t seed;
  int articles;
};

const std::vector<const char*> kAllPermissions = {"clientes",    "congelar", "inventario",
                                                  "movimientos", "precios",  "proveedores",
                                                  "tomainv",     "ventas"};

// Demo credentials only; DEMO.md lists them and says they must be changed.
const std::vector<DemoUser> kUsers = {
    {"1", "ADMINISTRADOR", "Super-1234", true, kAllPermissions},
    {"2",
     "VENDEDOR MOSTRADOR",
     "Ventas-1234",
     false,
     {"clientes", "inventario", "precios", "ventas"}},
    {"3", "ALMACENISTA", "Almacen-1234", false, {"inventario", "movimientos", "tomainv"}},
};

const std::vector<std::tuple<const char*, const char*, const char*>> kMovementTypes = {
    {"EA", "AJUSTE DE ENTRADA", "E"},     {"EC", "COMPRA", "E"},
    {"ED", "DEVOLUCION DE CLIENTE", "E"}, {"ET", "TRASPASO DE ENTRADA", "E"},
    {"SA", "AJUSTE DE SALIDA", "S"},      {"SM", "MERMA", "S"},
    {"ST", "TRASPASO DE SALIDA", "S"},    {"SV", "VENTA", "S"},
};

const std::vector<const char*> kFirstNames = {"JUAN", "MARIA",  "JOSE", "GUADALUPE", "LUIS",
                                              "ANA",  "CARLOS", "ROSA", "MIGUEL",    "LAURA"};
const std::vector<const char*> kLastNames = {"HERNANDEZ", "GARCIA", "MARTINEZ",  "LOPEZ",
                                             "GONZALEZ",  "PEREZ",  "RODRIGUEZ", "SANCHEZ"};
const std::vector<const char*> kSuppliers = {"DISTRIBUIDORA INDUSTRIAL DEL NORTE",
                                             "TORNILLERIA Y HERRAJES DEL BAJIO",
                                             "NADRO",
                                             "ACEROS Y PERFILES DE OCCIDENTE",
                                             "FARMACEUTICA NACIONAL",
                                             "PLASTICOS Y TUBERIAS",
                                             "MATERIALES ELECTRICOS DEL CENTRO",
                                             "LABORATORIOS DEL PACIFICO"};

std::string ean13(char company_digit, int index) {
  std::string digits = "750";
  digits += company_digit;
  std::string number = std::to_string(index);
  digits += std::string(8 - number.size(), '0') + number;
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  digits += static_cast<char>('0' + (10 - sum % 10) % 10);
  return digits;
}

std::string numbered(const std::string& prefix, int index, int width) {
  std::string number = std::to_string(index);
  return prefix +
         std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(number.size()))),
                     '0') +
         number;
}

void insert_basics(component_support::Connection& db, const CompanyPlan& plan,
                   const std::string& cloud_url) {
  const std::vector<std::pair<const char*, std::string>> config = {
      {"nomcia", plan.nomcia},
      {"rfccia", plan.rfccia},
      {"direccion", plan.direccion},
      {"ciudad", plan.ciudad},
      {"estado", plan.estado},
      {"divisa", "P"},
      {"iva", "16"},
      {"permitirnegativos", plan.allow_negative ? "true" : "false"},
      {"veltnubeurl", cloud_url},
      {"modulolealtad", plan.loyalty ? "true" : "false"}};
  for (const auto& [key, value] : config) {
    db.prepare("INSERT INTO config (key, value) VALUES (?, ?)").bind_all(key, value).run();
  }
  for (const auto& [numalm, nomalm] : plan.warehouses) {
    db.prepare("INSERT INTO almacenes (numalm, nomalm) VALUES (?, ?)")
        .bind_all(numalm, nomalm)
        .run();
  }
  for (const DemoUser& user : kUsers) {
    PasswordHash hash = hash_password(user.password);
    db.prepare(
          "INSERT INTO usuarios (numuser, nombre, supervisor, salt, hash, iteraciones) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(user.numuser, user.nombre, user.supervisor ? 1 : 0)
        .bind(4, component_support::Blob{hash.salt})
        .bind(5, component_support::Blob{hash.hash})
        .bind(6, hash.iterations)
        .run();
    for (const char* permiso : kAllPermissions) {
      bool allowed =
          std::find(user.permisos.begin(), user.permisos.end(), permiso) != user.permisos.end();
      db.prepare("INSERT INTO permisos (numuser, permiso, permitido) VALUES (?, ?, ?)")
          .bind_all(user.numuser, permiso, allowed ? 1 : 0)
          .run();
    }
  }
  for (const auto& [tipodoc, descrip, es] : kMovementTypes) {
    db.prepare("INSERT INTO conceptos (tipodoc, descrip, es) VALUES (?, ?, ?)")
        .bind_all(tipodoc, descrip, es)
        .run();
  }
  db.prepare("INSERT INTO vendedores (numvend, nombre) VALUES ('1', 'MOSTRADOR'), ('2', 'RUTA')")
      .run();
}

void insert_people(component_support::Connection& db, const CompanyPlan& plan, DemoRandom& random) {
  db.prepare(
        "INSERT INTO clientes (numcli, nombre, telefono, email, rfc, idregimen, calle, numext, "
        "numint, colonia, ciudad, estado, cp, pais) VALUES ('0', 'PUBLICO EN GENERAL', '', '', "
        "'XAXX010101000', '616', '', '', '', '', ?, ?, '', 'MEXICO')")
      .bind_all(plan.ciudad, plan.estado)
      .run();
  for (int i = 1; i <= 24; ++i) {
    std::string nombre = std::string(kFirstNames[random.next() % kFirstNames.size()]) + " " +
                         kLastNames[random.next() % kLastNames.size()] + " " +
                         kLastNames[random.next() % kLastNames.size()];
    std::string telefono = "33" + std::to_string(10000000 + random.between(0, 89999999));
    // Pharmacy customers 1 to 8 carry a loyalty card.
    std::string tarjeta = plan.loyalty && i <= 8 ? "50100000" + numbered("", i, 5) : "";
    db.prepare(
          "INSERT INTO clientes (numcli, nombre, telefono, email, rfc, idregimen, calle, numext, "
          "numint, colonia, ciudad, estado, cp, pais, lista, descuento, tarjeta) "
          "VALUES (?, ?, ?, ?, '', '', 'AV. JUAREZ', ?, '', 'CENTRO', ?, ?, '44100', 'MEXICO', ?, "
          "?, ?)")
        .bind_all(std::to_string(i), nombre, telefono,
                  "cliente" + std::to_string(i) + "@ejemplo.mx",
                  std::to_string(random.between(1, 999)), plan.ciudad, plan.estado,
                  random.between(1, 3), i % 5 == 0 ? 5 : 0, tarjeta)
        .run();
  }
  for (size_t i = 0; i < kSuppliers.size(); ++i) {
    db.prepare(
          "INSERT INTO proveedores (numprov, nombre, rfc, telefono, email, ciudad) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(std::to_string(i + 1), kSuppliers[i],
                  "PRO" + numbered("", static_cast<int>(i), 6) + "AB1",
                  "55" + std::to_string(50000000 + random.between(0, 49999999)),
                  "ventas" + std::to_string(i + 1) + "@proveedor.mx", "GUADALAJARA")
        .run();
  }
}

void insert_articles(component_support::Connection& db, const CompanyPlan& plan, DemoRandom& random,
                     const fs::path& pictures) {
  std::vector<DemoArticleKind> kinds = plan.pharmacy ? pharmacy_catalog(random, plan.articles)
                                                     : hardware_catalog(random, plan.articles);
  // One opening-stock movement per warehouse gives every article a history.
  std::vector<int64_t> opening_folios;
  for (const auto& [numalm, nomalm] : plan.warehouses) {
    db.prepare(
          "INSERT INTO movimientos (tipodoc, es, numalm, numuser, numcli, numprov, fecha) "
          "VALUES ('EA', 'E', ?, '1', '', '', '2024-01-02 09:00:00')")
        .bind_all(numalm)
        .run();
    opening_folios.push_back(db.last_insert_id());
  }
  for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
    const DemoArticleKind& kind = kinds[static_cast<size_t>(i)];
    std::string numart = numbered(plan.prefix, i + 1, 5);
    int64_t precio1 = random.between(500, 95000);
    std::string foto;
    if (i < 120 && i % 3 == 0) {
      foto = numart + ".png";
      std::ofstream(pictures / foto, std::ios::binary)
          << make_png(32, 32, static_cast<uint8_t>(random.between(40, 255)),
                      static_cast<uint8_t>(random.between(40, 255)),
                      static_cast<uint8_t>(random.between(40, 255)));
    }
    db.prepare(
          "INSERT INTO articulos (numart, codigo, descrip, unidad, unidad_alt, factor_alt, "
          "precio1, precio2, precio3, cant_mayoreo, costo, iva, linea, foto) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind_all(numart, ean13(plan.code_digit, i + 1), kind.descrip, kind.unidad, kind.unidad_alt,
                  kind.factor_alt, precio1, precio1 * 92 / 100, precio1 * 85 / 100,
                  kind.wholesale ? 12000 : 0, precio1 * 65 / 100, plan.pharmacy ? 0 : 16,
                  kind.descrip.substr(0, kind.descrip.find(' ')), foto)
        .run();
    for (size_t w = 0; w < plan.warehouses.size(); ++w) {
      int64_t stock = random.between(0, 4) == 0 ? 0 : random.between(1, 200) * 1000;
      db.prepare("INSERT INTO existencias (numart, numalm, cantidad) VALUES (?, ?, ?)")
          .bind_all(numart, plan.warehouses[w].first, stock)
          .run();
      if (stock == 0) continue;
      db.prepare(
            "INSERT INTO minv (folio, numart, cant, costo, existencia, pedimento, fechaped, "
            "aduana, caducidad, lote, series, nseries, refer, obs) "
            "VALUES (?, ?, ?, ?, ?, '', '', '', '', '', '', '', 'INVENTARIO INICIAL', '')")
          .bind_all(opening_folios[w], numart, stock, precio1 * 65 / 100, stock)
          .run();
    }
    if (i % 4 == 0) {
      int64_t previous = precio1 * 90 / 100;
      db.prepare(
            "INSERT INTO histprec (numart, fecha, lista, anterior, nuevo, numuser) "
            "VALUES (?, ?, 1, ?, ?, '1')")
          .bind_all(numart, "2024-0" + std::to_string(1 + i % 9) + "-15 10:00:00", previous,
                    precio1)
          .run();
    }
    if (plan.loyalty && i % 10 == 0) {
      db.prepare(
            "INSERT INTO nadro_promos_art (numart, sku, descrip, piezascompra, piezasgratis) "
            "VALUES (?, ?, 'COMPRA 2 Y LLEVA 1 GRATIS', 2, 1)")
          .bind_all(numart, ean13(plan.code_digit, i + 1))
          .run();
    }
  }
}

void insert_loyalty_module(component_support::Connection& db) {
  // "1" selects the loyalty service's test endpoint. The credentials are
  // placeholders for that endpoint (see DEMO.md).
  db.prepare(
        "INSERT INTO nadro_modulo (id, nadrourlws, nadrousr, nadropsw, idcadena, idsucursal) "
        "VALUES (1, '1', 'demo.farmacia', 'Cambiar-Esta-Clave', '1000', '1001')")
      .run();
}

// Builds the company in a temporary file and renames it into place, so that
// an interrupted run never leaves a half-made company behind.
void create_company(const fs::path& folder, const CompanyPlan& plan, const std::string& cloud_url) {
  fs::create_directories(folder / kPicturesFolderName);
  fs::path temporary = folder / (std::string(kDatabaseFileName) + ".nuevo");
  fs::remove(temporary);
  {
    component_support::Connection db(temporary.string(),
                                     component_support::Connection::Mode::kCreate);
    // The file is not in place until the rename below, so building it needs
    // no syncs; the final checkpoint runs with full syncs.
    db.execute("PRAGMA synchronous = OFF");
    create_company_schema(db);
    DemoRandom random(plan.seed);
    component_support::with_write_transaction(db, [&] {
      insert_basics(db, plan, cloud_url);
      insert_people(db, plan, random);
      insert_articles(db, plan, random, folder / kPicturesFolderName);
      if (plan.loyalty) insert_loyalty_module(db);
    });
    db.execute("PRAGMA synchronous = FULL");
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  fs::rename(temporary, folder / kDatabaseFileName);
}

std::vector<CompanyPlan> demo_specs(const DemoOptions& options) {
  return {
      CompanyPlan{"FERRETERIA",
                  "FERRETERIA LA TUERCA FELIZ",
                  "FTF010203AB1",
                  "AV. VALLARTA 1234",
                  "GUADALAJARA",
                  "JALISCO",
                  "FE",
                  '1',
                  false,
                  false,
                  false,
                  {{"1", "MATRIZ"}, {"2", "BODEGA"}},
                  20240101,
                  options.hardware_articles},
      CompanyPlan{"FARMACIA",
                  "FARMACIA SAN RAFAEL",
                  "FSR040506CD2",
                  "CALLE HIDALGO 56",
                  "ZAPOPAN",
                  "JALISCO",
                  "FA",
                  '2',
                  true,
                  true,
                  true,
                  {{"1", "MOSTRADOR"}, {"2", "ALMACEN"}},
                  20240202,
                  options.pharmacy_articles},
  };
}

void update_cloud_url(const fs::path& folder, const std::string& cloud_url) {
  component_support::Connection db((folder / kDatabaseFileName).string(),
                                   component_support::Connection::Mode::kReadWrite);
  component_support::with_write_transaction(db, [&] {
    db.prepare("UPDATE config SET value = ? WHERE key = 'veltnubeurl'").bind_all(cloud_url).run();
  });
}

}  // namespace

std::string company_cloud_url(const std::string& base, const std::string& folder_name) {
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? url : url + "/" + folder_name;
}

std::vector<DemoOutcome> create_demo_companies(const std::string& root,
                                               const DemoOptions& options) {
  fs::create_directories(root);
  std::vector<DemoOutcome> outcomes;
  for (const CompanyPlan& plan : demo_specs(options)) {
    fs::path folder = fs::path(root) / plan.folder_name;
    std::string cloud_url = company_cloud_url(options.cloud_url, plan.folder_name);
    if (fs::exists(folder / kDatabaseFileName)) {
      if (options.update_cloud_url) update_cloud_url(folder, cloud_url);
      outcomes.push_back(DemoOutcome{folder.string(), false, options.update_cloud_url});
      continue;
    }
    create_company(folder, plan, cloud_url);
    outcomes.push_back(DemoOutcome{folder.string(), true});
  }
  return outcomes;
}

}  // namespace demo_erp
