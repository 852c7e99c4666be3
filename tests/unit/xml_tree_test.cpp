// The element tree: what each node holds, how deep a text may nest, and
// that everything a node shows stays readable wherever its document goes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pkg/xml/node.h"

namespace velt::xml {
namespace {

std::string nested(size_t depth, const std::string& innermost = "") {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + innermost + close;
}

TEST(XmlTree, NodesHoldNamesAttributesRawContentAndText) {
  const Document doc = parse(
      "<?xml version=\"1.0\"?><p:R xmlns:p=\"u\" a=\"1 &amp; 2\">x&lt;<p:C k=\"v\">c</p:C>"
      "<![CDATA[<y>]]><E/></p:R>trailing");
  ASSERT_TRUE(doc.ok()) << doc.error;
  const Node& r = doc.root;
  EXPECT_EQ(r.name.prefix, "p");
  EXPECT_EQ(r.name.local, "R");
  ASSERT_EQ(r.attrs.size(), 2u);
  EXPECT_EQ(r.attrs[0].name.prefix, "xmlns");
  EXPECT_EQ(r.attrs[0].name.local, "p");
  EXPECT_EQ(r.attrs[1].name.local, "a");
  EXPECT_EQ(r.attrs[1].value, "1 & 2");
  EXPECT_EQ(r.content, "x&lt;<p:C k=\"v\">c</p:C><![CDATA[<y>]]><E/>");
  EXPECT_EQ(r.text, "x<<y>");
  ASSERT_EQ(r.children.size(), 2u);
  EXPECT_EQ(r.children[0].name.local, "C");
  EXPECT_EQ(r.children[0].attrs[0].value, "v");
  EXPECT_EQ(r.children[0].content, "c");
  EXPECT_EQ(r.children[0].text, "c");
  EXPECT_EQ(r.children[1].name.local, "E");
  EXPECT_EQ(r.children[1].content, "");
  EXPECT_TRUE(r.children[1].complete);
}

TEST(XmlTree, DepthIsLimitedBeforeAnElementIsStarted) {
  struct Case {
    const char* what;
    std::string text;
    size_t max_depth;
    bool ok;
    size_t root_children;  // completed children of the root
  };
  const std::vector<Case> cases = {
      {"at the default limit", "<r><a/>" + nested(255) + "</r>", kDefaultMaxDepth, true, 2},
      {"one past the default limit", "<r><a/>" + nested(256) + "</r>", kDefaultMaxDepth, false, 1},
      // Expat reports the end of an empty element even when its start was
      // refused: that end belongs to no element of the tree.
      {"an empty element past the limit", "<r><a/>" + nested(2, "<e/>") + "<b/></r>", 3, false, 1},
      {"text past the limit", "<r><a/>" + nested(2, "<e>deep</e>") + "</r>", 3, false, 1},
      {"a chosen limit", nested(10), 10, true, 1},
      {"no limit", nested(5000), 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document doc = parse(c.text, c.max_depth);
    EXPECT_EQ(doc.ok(), c.ok) << doc.error;
    if (!c.ok) {
      EXPECT_EQ(doc.error,
                "elements nested deeper than " + std::to_string(c.max_depth) + " levels");
      EXPECT_FALSE(doc.root.complete);
    }
    size_t completed = 0;
    for (const Node& child : doc.root.children) completed += child.complete ? 1 : 0;
    EXPECT_EQ(completed, c.root_children);
    // The refused element left no trace in the open chain.
    const Node* deepest = &doc.root;
    size_t levels = 1;
    while (!deepest->children.empty()) {
      deepest = &deepest->children.back();
      ++levels;
    }
    if (c.max_depth != 0) {
      EXPECT_LE(levels, c.max_depth);
    }
    if (!c.ok) {
      EXPECT_FALSE(deepest->complete);
      EXPECT_TRUE(deepest->text.empty());
    }
  }
}

TEST(XmlTree, ABrokenTextKeepsWhatItCompleted) {
  const Document doc = parse("<r><a>1</a><b><c>2</c><d>");
  EXPECT_FALSE(doc.ok());
  ASSERT_EQ(doc.root.children.size(), 2u);
  EXPECT_TRUE(doc.root.children[0].complete);
  EXPECT_EQ(doc.root.children[0].content, "1");
  const Node& b = doc.root.children[1];
  EXPECT_FALSE(b.complete);
  EXPECT_EQ(b.content, "");
  ASSERT_EQ(b.children.size(), 2u);
  EXPECT_TRUE(b.children[0].complete);
  EXPECT_FALSE(b.children[1].complete);
}

TEST(XmlTree, ViewsOutliveTheTextAndFollowTheDocument) {
  std::vector<Document> docs;
  {
    // Long and short texts, and the text read gone before the tree is used.
    std::string text = "<r n=\"" + std::string(40'000, 'v') + "\"><s>short</s><l>" +
                       std::string(100'000, 'x') + "</l></r>";
    docs.push_back(parse(text));
    text.assign(text.size(), '#');
  }
  for (int i = 0; i < 8; ++i) docs.push_back(parse("<o/>"));  // the first moves
  const Node& r = docs.front().root;
  EXPECT_EQ(r.attrs.at(0).value, std::string(40'000, 'v'));
  EXPECT_EQ(r.children.at(0).text, "short");
  EXPECT_EQ(r.children.at(1).text, std::string(100'000, 'x'));
  EXPECT_EQ(r.content.substr(0, 13), "<s>short</s><");
}

}  // namespace
}  // namespace velt::xml
