/*
 * Builds an owned element tree from a whole document with expat: parse_xml registers callbacks
 * that share one ParseState, on_start makes each element the root or appends it to the innermost
 * open element and pushes a pointer to it, on_end pops that pointer, and on_text appends character
 * data to the innermost open element. Attributes are ignored. A DOCTYPE halts parsing and is
 * reported in place of any expat error.
 */
#include "component_support/xml_read.h"

#include <expat.h>

#include <memory>
#include <new>
#include <type_traits>

namespace component_support {

// Linear scan in document order, so with duplicate names the earliest child wins.
const XmlElement* XmlElement::first_child(std::string_view child_name) const {
  for (const XmlElement& child : children) {
    if (child.name == child_name) return &child;
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::children_named(std::string_view child_name) const {
  std::vector<const XmlElement*> found;
  for (const XmlElement& child : children) {
    if (child.name == child_name) found.push_back(&child);
  }
  return found;
}

// A missing child and a child with no text both give an empty string.
std::string XmlElement::Field(std::string_view child_name) const {
  const XmlElement* child = first_child(child_name);
  return child != nullptr ? child->text : std::string();
}

namespace {

// Expat joins a namespace URI and a local name with this character; a space
// never occurs in either.
constexpr char kNamespaceSeparator = ' ';

struct ParseState {
  XML_Parser parser = nullptr;
  bool resolve_namespaces = false;
  std::vector<XmlElement*> open;
  std::optional<XmlElement> root;
  bool refused_doctype = false;
};

// With namespaces resolved, expat hands over "urn:a Envelope", which becomes ns "urn:a" and name
// "Envelope"; a name with no namespace has no space and is kept whole.
void Name(std::string_view written, bool resolve_namespaces, XmlElement& element) {
  size_t space = resolve_namespaces ? written.find(kNamespaceSeparator) : std::string_view::npos;
  if (space == std::string_view::npos) {
    element.name = written;
  } else {
    element.ns = written.substr(0, space);
    element.name = written.substr(space + 1);
  }
}

void on_start(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* state = static_cast<ParseState*>(data);
  XmlElement element;
  Name(name, state->resolve_namespaces, element);
  // Children are kept by value in vectors: pointers to open elements stay
  // valid because an element gets no new sibling until it is closed.
  if (state->open.empty()) {
    // The root lives in the state's optional, which is not moved until parsing ends, so this
    // pointer stays valid.
    state->root = std::move(element);
    state->open.push_back(&*state->root);
  } else {
    XmlElement& parent = *state->open.back();
    parent.children.push_back(std::move(element));
    state->open.push_back(&parent.children.back());
  }
}

void on_end(void* data, const XML_Char* /*name*/) {
  static_cast<ParseState*>(data)->open.pop_back();
}

// Expat may deliver one run of text in several calls, and text around child elements lands here
// too, so the pieces are concatenated. Text outside any element is dropped.
void on_text(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<ParseState*>(data);
  if (!state->open.empty()) state->open.back()->text.append(text, static_cast<size_t>(length));
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(data);
  state->refused_doctype = true;
  // XML_FALSE makes the stop final; parsing cannot be resumed.
  XML_StopParser(state->parser, XML_FALSE);
}

}  // namespace

XmlParse parse_xml(std::string_view document, XmlReading reading) {
  // A null encoding lets the document's declaration choose it.
  const XML_Char* encoding = reading.utf8 ? "UTF-8" : nullptr;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      reading.resolve_namespaces ? XML_ParserCreateNS(encoding, kNamespaceSeparator)
                                 : XML_ParserCreate(encoding),
      &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  ParseState state;
  state.parser = parser.get();
  state.resolve_namespaces = reading.resolve_namespaces;
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), &on_start, &on_end);
  XML_SetCharacterDataHandler(parser.get(), &on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), &on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  XML_Status status =
      XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE);
  // Checked before the status, because stopping the parser also makes XML_Parse report failure.
  if (state.refused_doctype) {
    return XmlParse{std::nullopt, true, "document type declarations are not accepted"};
  }
  if (status != XML_STATUS_OK || !state.root) {
    return XmlParse{std::nullopt, false, XML_ErrorString(XML_GetErrorCode(parser.get()))};
  }
  return XmlParse{std::move(state.root), false, {}};
}

}  // namespace component_support
