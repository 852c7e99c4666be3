#include "search.h"

#include <sstream>

#include "catalog.h"

namespace demo_erp {

namespace {

// Keeps the number of distinct statement shapes small.
constexpr size_t kMaxWords = 6;

// Characters, not bytes: the index splits UTF-8 text into code points.
size_t code_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

SearchRequest parse_search(const std::string& param, int64_t default_limit) {
  component_support::XmlElement record = parse_record(param, "Search");
  SearchRequest request{{},
                        parse_paging(record.Field("Limit"), record.Field("Offset"), default_limit)};
  std::istringstream words(ascii_upper(record.Field("Q")));
  std::string word;
  while (words >> word && request.words.size() < kMaxWords) request.words.push_back(word);
  return request;
}

std::string words_condition(size_t word_count, const std::vector<std::string>& columns) {
  std::string condition = "1";
  for (size_t word = 0; word < word_count; ++word) {
    condition += " AND (";
    for (size_t column = 0; column < columns.size(); ++column) {
      if (column > 0) condition += " OR ";
      condition += columns[column] + " LIKE ? ESCAPE '\\'";
    }
    condition += ")";
  }
  return condition;
}

int bind_words(component_support::Statement& query, int first_index,
               const std::vector<std::string>& words, size_t column_count) {
  int index = first_index;
  for (const std::string& word : words) {
    std::string pattern = contains_pattern(word);
    for (size_t column = 0; column < column_count; ++column) query.bind(index++, pattern);
  }
  return index;
}

std::string trigram_match_query(const std::vector<std::string>& words) {
  std::string query;
  for (const std::string& word : words) {
    if (code_points(word) < 3) continue;
    if (!query.empty()) query += " AND ";
    // A quoted string is a phrase whose every character is literal text; a
    // quote inside it is written twice.
    query += '"';
    for (char c : word) {
      if (c == '"') query += '"';
      query += c;
    }
    query += '"';
  }
  return query;
}

}  // namespace demo_erp
