#include "xml.h"

#include <expat.h>

#include <memory>

namespace demo_peers {

namespace {

// Expat joins a namespace URI and a local name with this character; a space
// never occurs in either.
constexpr char kNamespaceSeparator = ' ';

struct ParseState {
  XML_Parser parser = nullptr;
  std::vector<XmlElement*> open;
  std::optional<XmlElement> root;
  std::string refusal;
};

void SplitName(const char* qualified, XmlElement& element) {
  std::string_view name(qualified);
  size_t space = name.find(kNamespaceSeparator);
  if (space == std::string_view::npos) {
    element.name = name;
  } else {
    element.ns = name.substr(0, space);
    element.name = name.substr(space + 1);
  }
}

void OnStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* state = static_cast<ParseState*>(data);
  XmlElement element;
  SplitName(name, element);
  if (state->open.empty()) {
    state->root = std::move(element);
    state->open.push_back(&*state->root);
  } else {
    XmlElement& parent = *state->open.back();
    parent.children.push_back(std::move(element));
    state->open.push_back(&parent.children.back());
  }
}

void OnEnd(void* data, const XML_Char*) {
  static_cast<ParseState*>(data)->open.pop_back();
}

void OnText(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<ParseState*>(data);
  if (!state->open.empty()) state->open.back()->text.append(text, static_cast<size_t>(length));
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(data);
  state->refusal = "DOCTYPE no permitido";
  XML_StopParser(state->parser, XML_FALSE);
}

}  // namespace

const XmlElement* XmlElement::Child(std::string_view local) const {
  for (const XmlElement& child : children) {
    if (child.name == local) return &child;
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::Children(std::string_view local) const {
  std::vector<const XmlElement*> found;
  for (const XmlElement& child : children) {
    if (child.name == local) found.push_back(&child);
  }
  return found;
}

std::string XmlElement::Field(std::string_view local) const {
  const XmlElement* child = Child(local);
  return child != nullptr ? child->text : std::string();
}

XmlParse ParseXml(std::string_view document) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
  if (!parser) return XmlParse{std::nullopt, "sin memoria para el analizador XML"};
  ParseState state;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(parser.get(), &OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), &OnDoctype);
  // Children are kept by value in vectors: pointers to open elements stay
  // valid because an element gets no new sibling until it is closed.
  if (XML_Parse(parser.get(), document.data(), static_cast<int>(document.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    std::string error = !state.refusal.empty()
                            ? state.refusal
                            : std::string(XML_ErrorString(XML_GetErrorCode(parser.get())));
    return XmlParse{std::nullopt, error};
  }
  return XmlParse{std::move(state.root), {}};
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XmlField(std::string_view name, std::string_view value) {
  std::string out = "<";
  out += name;
  if (value.empty()) return out + " />";
  out += '>';
  out += XmlEscape(value);
  out += "</";
  out += name;
  out += '>';
  return out;
}

std::string XmlWrap(std::string_view name, std::string_view inner_markup) {
  std::string out = "<";
  out += name;
  out += '>';
  out += inner_markup;
  out += "</";
  out += name;
  out += '>';
  return out;
}

}  // namespace demo_peers
