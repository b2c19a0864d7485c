/*
 * Converts a `Properties` tree to and from XML with pugixml. `writeNode` recurses through the
 * tree. On reading, `read` parses the text and walks the `<properties>` elements with a work list,
 * and `readBlock` fills in each block. The `attr.` prefix keeps user attribute names apart from
 * the reserved "name", "default" and "type", so that the two directions match.
 */
#include "PropertiesXml.h"

#include "Properties.h"

#include <pugixml.hpp>

#include <map>
#include <sstream>
#include <vector>

namespace Valdoran {
namespace {

// With the prefix, a user attribute called "type" is written as "attr.type" and cannot be mistaken
// for the parameter type.
constexpr char const* kAttributePrefix = "attr.";

void writeNode(Properties const& p, pugi::xml_node node) {
  node.append_attribute("name").set_value(p.name().c_str());
  for (auto const& [attribute, value] : p.attributes())
    node.append_attribute((kAttributePrefix + attribute).c_str()).set_value(value.c_str());
  for (auto const& key : p.paramNames()) {
    auto param = node.append_child("param");
    param.append_attribute("name").set_value(key.c_str());
    if (auto def = p.paramDefaultText(key)) param.append_attribute("default").set_value(def->c_str());
    // Type 0 is left out, and on reading it comes back as 0 because a new entry starts with that
    // type.
    if (int type = p.paramType(key)) param.append_attribute("type").set_value(type);
    for (auto const& [attribute, value] : p.paramAttributes(key))
      param.append_attribute((kAttributePrefix + attribute).c_str()).set_value(value.c_str());
    // The key comes from `paramNames`, so its text is always there.
    param.text().set(p.paramText(key)->c_str());
  }
  // Writing recurses once per level, so its stack depth grows with the depth of the tree.
  for (auto const* child : p.subPropertiesList()) writeNode(*child, node.append_child("properties"));
}

/// Reads one block's name, attributes and parameters; its sub-blocks are
/// the caller's.
void readBlock(pugi::xml_node node, Properties& p) {
  // A missing name attribute gives an empty name, since pugixml returns an empty value for it.
  p.setName(node.attribute("name").value());
  std::string const prefix = kAttributePrefix;
  std::map<std::string, std::string> blockAttributes;
  for (auto attribute : node.attributes()) {
    std::string attributeName = attribute.name();
    // Attributes without the prefix, such as the block's "name", are not taken as block
    // attributes.
    if (attributeName.rfind(prefix, 0) == 0) blockAttributes[attributeName.substr(prefix.size())] = attribute.value();
  }
  p.setAttributes(blockAttributes);
  for (auto child : node.children("param")) {
    std::string key = child.attribute("name").value();
    // When a name repeats, the later value replaces the earlier one, and the key keeps the place
    // where it first appeared.
    p.setParam(key, std::string(child.text().get()));
    for (auto attribute : child.attributes()) {
      std::string attributeName = attribute.name();
      if (attributeName == "default") {
        p.setParamDefault(key, std::string(attribute.value()));
      } else if (attributeName == "type") {
        // Text that is not a number reads as 0 under pugixml's `as_int`, which is the same as
        // having no type.
        p.setParamType(key, attribute.as_int());
      } else if (attributeName.rfind(prefix, 0) == 0) {
        p.setParamAttribute(key, attributeName.substr(prefix.size()), attribute.value());
      }
    }
  }
}

}  // namespace

std::string PropertiesXml::write(Properties const& properties) {
  pugi::xml_document doc;
  writeNode(properties, doc.append_child("properties"));
  std::ostringstream out;
  // Written with two spaces of indentation and UTF-8 encoding.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

std::unique_ptr<Properties> PropertiesXml::read(std::string const& text, std::string* error) {
  auto refuse = [error](std::string reason) -> std::unique_ptr<Properties> {
    if (error) *error = std::move(reason);
    return nullptr;
  };
  pugi::xml_document doc;
  pugi::xml_parse_result const parsed = doc.load_string(text.c_str(), pugi::parse_default);
  if (!parsed)
    return refuse(std::string("not well-formed XML (") + parsed.description() + " at offset " +
                  std::to_string(parsed.offset) + ")");
  // Only the first top-level `<properties>` element is read.
  auto root = doc.child("properties");
  if (!root) return refuse("no <properties> element at the top");

  // Blocks are read from a work list, not by recursion: the depth of a file
  // costs no stack, and a tree deeper than MaxDepth is refused whole.
  struct Pending {
    pugi::xml_node node;
    Properties* block;
    int depth;
  };
  auto out = std::make_unique<Properties>();
  std::vector<Pending> pending{{root, out.get(), 1}};
  while (!pending.empty()) {
    // The entry is copied before `pop_back`, which would destroy the element being read.
    Pending const current = pending.back();
    pending.pop_back();
    readBlock(current.node, *current.block);
    for (auto child : current.node.children("properties")) {
      // A block at depth MaxDepth may exist but cannot have children; with one, the whole document
      // is refused.
      if (current.depth >= MaxDepth)
        return refuse("properties nested deeper than " + std::to_string(MaxDepth) + " levels");
      // Sub-blocks are created in document order when they are pushed, so their order is kept even
      // though the stack reads the last one first. For children A and B, A is appended before B,
      // and B is filled in first.
      pending.push_back({child, current.block->addSubProperties(std::string()), current.depth + 1});
    }
  }
  return out;
}

}  // namespace Valdoran
