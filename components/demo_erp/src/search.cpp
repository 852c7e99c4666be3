#include "search.h"

#include <sstream>

#include "catalog.h"

namespace demo_erp {

namespace {

// Keeps the number of distinct statement shapes small.
constexpr size_t kMaxWords = 6;

}  // namespace

SearchRequest ParseSearch(const std::string& param, int64_t default_limit) {
  XmlElement record = ParseRecord(param, "Search");
  SearchRequest request{{},
                        ParsePaging(record.Field("Limit"), record.Field("Offset"), default_limit)};
  std::istringstream words(AsciiUpper(record.Field("Q")));
  std::string word;
  while (words >> word && request.words.size() < kMaxWords) request.words.push_back(word);
  return request;
}

std::string WordsCondition(size_t word_count, const std::vector<std::string>& columns) {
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

int BindWords(Statement& query, int first_index, const std::vector<std::string>& words,
              size_t column_count) {
  int index = first_index;
  for (const std::string& word : words) {
    std::string pattern = ContainsPattern(word);
    for (size_t column = 0; column < column_count; ++column) query.Bind(index++, pattern);
  }
  return index;
}

}  // namespace demo_erp
