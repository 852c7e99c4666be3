#include "xml_param.h"

#include <expat.h>

#include <memory>

#include "refusal.h"

namespace demo_erp {

std::string XmlElement::Field(std::string_view child_name) const {
  const XmlElement* child = Child(child_name);
  return child != nullptr ? child->text : std::string();
}

const XmlElement* XmlElement::Child(std::string_view child_name) const {
  for (const auto& child : children) {
    if (child.name == child_name) return &child;
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::Children(std::string_view child_name) const {
  std::vector<const XmlElement*> found;
  for (const auto& child : children) {
    if (child.name == child_name) found.push_back(&child);
  }
  return found;
}

namespace {

struct ParseState {
  XML_Parser parser;
  XmlElement root;
  std::vector<XmlElement*> open;
  bool has_root = false;
  bool rejected_doctype = false;
};

void OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* state = static_cast<ParseState*>(data);
  if (state->open.empty()) {
    state->root.name = name;
    state->has_root = true;
    state->open.push_back(&state->root);
    return;
  }
  XmlElement& parent = *state->open.back();
  parent.children.push_back(XmlElement{name, {}, {}});
  state->open.push_back(&parent.children.back());
}

void OnEnd(void* data, const XML_Char* /*name*/) {
  static_cast<ParseState*>(data)->open.pop_back();
}

void OnText(void* data, const XML_Char* text, int length) {
  auto* state = static_cast<ParseState*>(data);
  if (!state->open.empty()) state->open.back()->text.append(text, static_cast<size_t>(length));
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(data);
  state->rejected_doctype = true;
  XML_StopParser(state->parser, XML_FALSE);
}

}  // namespace

XmlElement ParseRecord(std::string_view xml, std::string_view expected_root) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  ParseState state{parser.get(), {}, {}, false, false};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), &OnStart, &OnEnd);
  XML_SetCharacterDataHandler(parser.get(), &OnText);
  XML_SetStartDoctypeDeclHandler(parser.get(), &OnDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  XML_Status status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  if (state.rejected_doctype) {
    throw Refusal("Parametro XML no valido", "document type declarations are not accepted");
  }
  if (status != XML_STATUS_OK || !state.has_root) {
    std::string reason = XML_ErrorString(XML_GetErrorCode(parser.get()));
    throw Refusal("Parametro XML no valido", reason);
  }
  if (state.root.name != expected_root) {
    throw Refusal("Parametro XML no valido", "expected root element " + std::string(expected_root) +
                                                 ", got " + state.root.name);
  }
  return std::move(state.root);
}

}  // namespace demo_erp
