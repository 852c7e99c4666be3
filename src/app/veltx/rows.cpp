#include "app/veltx/rows.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pkg/json/writer.h"
#include "pkg/logger/logger.h"
#include "pkg/xml/node.h"
#include "pkg/xml/number_text.h"
#include "pkg/xml/rows_subset.h"
#include "pkg/xml/strict_parser.h"

namespace velt::veltx {

namespace {

// What a row's attribute holds, as typed by AtributoToInterface.
enum class Typed { kTrue, kFalse, kNumber, kText };

Typed type_of(std::string_view text, float& number) {
  if (text == "true") return Typed::kTrue;
  if (text == "false") return Typed::kFalse;
  if (text.find('.') != std::string_view::npos) {
    if (std::optional<float> read = xml::read_float32(text)) {
      number = *read;
      return Typed::kNumber;
    }
  }
  return Typed::kText;
}

// A row's attributes keyed by local name in byte order; of two with one local
// name (different prefixes) the later wins. Both ways of writing rows go
// through here, so that they cannot order or pick differently.
class RowCollector : public xml::RowEvents {
 public:
  struct Member {
    std::string_view key;
    std::string_view value;
  };

  void on_row(std::span<const xml::RowAttribute> attributes) final {
    ordered_.clear();
    for (const xml::RowAttribute& a : attributes)
      ordered_.push_back({xml::local_part(a.name), a.value});
    // Insertion sort: stable, and rows carry few attributes.
    for (size_t i = 1; i < ordered_.size(); ++i) {
      for (size_t k = i; k > 0 && ordered_[k].key < ordered_[k - 1].key; --k) {
        std::swap(ordered_[k], ordered_[k - 1]);
      }
    }
    size_t kept = 0;
    for (size_t i = 0; i < ordered_.size(); ++i) {
      if (i + 1 < ordered_.size() && ordered_[i + 1].key == ordered_[i].key) continue;
      ordered_[kept++] = ordered_[i];
    }
    ordered_.resize(kept);
    ++rows_;
    on_ordered_row(ordered_);
  }

  size_t rows() const { return rows_; }
  // Forgets the rows seen so far: the text goes to expat after all.
  virtual void restart() { rows_ = 0; }

 protected:
  virtual void on_ordered_row(std::span<const Member> members) = 0;

 private:
  std::vector<Member> ordered_;
  size_t rows_ = 0;
};

class ValueRows final : public RowCollector {
 public:
  void restart() override {
    RowCollector::restart();
    rows_.clear();
  }
  Array& values() { return rows_; }

 private:
  void on_ordered_row(std::span<const Member> members) override {
    Object row;
    row.reserve(members.size());
    for (const Member& m : members)
      row.members().emplace_back(std::string(m.key), AtributoToInterface(m.value));
    rows_.emplace_back(std::move(row));
  }

  Array rows_;
};

class JsonRows final : public RowCollector {
 public:
  void restart() override {
    RowCollector::restart();
    text_.clear();
  }
  // The rows as a JSON array; only once there is a row.
  std::string& text() {
    text_ += ']';
    return text_;
  }

 private:
  void on_ordered_row(std::span<const Member> members) override {
    text_ += text_.empty() ? '[' : ',';
    text_ += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) text_ += ',';
      json::write_string(text_, members[i].key);
      text_ += ':';
      // Amounts usually come in the form the writer gives them, or with
      // zeros it leaves out: their text is copied, not formatted anew.
      if (const auto written = json::float_text_as_written(members[i].value)) {
        text_ += *written;
        continue;
      }
      float number = 0;
      switch (type_of(members[i].value, number)) {
        case Typed::kTrue:
          text_ += "true";
          break;
        case Typed::kFalse:
          text_ += "false";
          break;
        case Typed::kNumber:
          json::write_number(text_, number);
          break;
        case Typed::kText:
          json::write_string(text_, members[i].value);
          break;
      }
    }
    text_ += '}';
  }

  std::string text_;
};

// The strict pass's events as rows: the children of the root.
class ExpatRows : public xml::ElementEvents {
 public:
  explicit ExpatRows(xml::RowEvents& rows) : rows_(rows) {}

  void on_start(const char* name, const char** atts, size_t) override {
    (void)name;
    if (depth_++ != 1) return;
    attributes_.clear();
    for (const char** a = atts; a[0]; a += 2) attributes_.push_back({a[0], a[1]});
    rows_.on_row(attributes_);
  }
  void on_end(size_t) override { --depth_; }

 private:
  xml::RowEvents& rows_;
  int depth_ = 0;
  std::vector<xml::RowAttribute> attributes_;
};

// The component's rows answers keep to the subset the fast reader knows;
// anything else is read by the strict pass, whose verdict and error text
// stand. False (after one log line) when the text cannot be read.
bool read_rows(std::string_view text, RowCollector& rows) {
  if (xml::read_rows_subset(text, rows) == xml::SubsetRead::kRead) return true;
  rows.restart();
  ExpatRows events(rows);
  if (Result<void> read = xml::parse_first_element(text, events); !read) {
    log::line("Error al convertir estructura map rows de Veltx: " + read.error().message);
    return false;
  }
  return true;
}

}  // namespace

Value XmlToMapRows(std::string_view text) {
  ValueRows rows;
  if (!read_rows(text, rows) || rows.rows() == 0) return Value();
  return Value(std::move(rows.values()));
}

Value rows_as_json(std::string_view text) {
  JsonRows rows;
  if (!read_rows(text, rows) || rows.rows() == 0) return Value();
  return Value(WrittenJson{std::move(rows.text())});
}

Value AtributoToInterface(std::string_view text) {
  float number = 0;
  switch (type_of(text, number)) {
    case Typed::kTrue:
      return Value(true);
    case Typed::kFalse:
      return Value(false);
    case Typed::kNumber:
      return Value(number);
    case Typed::kText:
      break;
  }
  return Value(text);
}

}  // namespace velt::veltx
