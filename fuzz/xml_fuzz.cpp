// Parses the bytes as an XML text and walks every node through every accessor, checking that the
// ranges stay inside the text and inside their parents.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/xml.hpp"
#include "fuzz/fuzz_checks.hpp"

using tarnwick::fuzz::require;

namespace {

using namespace tarnwick::core;

// Ends are exclusive, so an empty range passes. The last test catches a reversed range that the
// first two let through: {5, 3} lies within {0, 10} by both of them.
bool inside(XmlRange inner, XmlRange outer) {
    return outer.begin <= inner.begin && inner.end <= outer.end && inner.begin <= inner.end;
}

void visit(const XmlTree& tree, XmlNode node) {
    const std::string_view source = tree.source();
    const XmlRange range = node.range();
    require(inside(range, {0, source.size()}));
    require(node.source_text().size() == range.end - range.begin);

    for (const XmlNode child : node.children()) {
        require(child.parent() == node);
        // Only direct children are compared here. The caller visits each node in turn, so nesting
        // is checked one level at a time down the whole tree.
        require(inside(child.range(), range));
    }

    const std::string_view local = node.local_name();
    (void)node.namespace_uri();
    (void)node.prefix();
    (void)node.text();
    if (node.is_element()) {
        require(!local.empty());
        // An element is its tag, or the entity reference that produced it.
        require(range.begin < source.size() &&
                (source[range.begin] == '<' || source[range.begin] == '&'));
        // An element that came from an entity reference begins at '&', where there is no tag whose
        // name could be read.
        if (source[range.begin] == '<') require(!tag_name_at(source, range.begin).empty());
        for (const XmlAttribute attribute : node.attributes()) {
            require(!attribute.local_name.empty());
            (void)find_attribute_value(node, attribute.local_name);
        }
        for (const XmlNamespace& scope : node.namespaces_in_scope())
            (void)scope.uri.size();
        (void)find_child_element(node, local);
        (void)child_element_text(node, "name");
    }
    (void)trim_white_space(node.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)trim_white_space(text);
    (void)tag_name_at(text, 0);
    const auto tree = parse_xml_text(text);
    if (!tree) {
        // A text that is refused must come with a message that can be shown.
        require(!tree.error().empty());
        return 0;
    }
    const XmlRange whole{0, text.size()};
    if (tree->doctype()) require(inside(*tree->doctype(), whole));
    if (tree->internal_subset()) {
        // An internal subset stands inside a document type declaration, so one without the other
        // traps before the declaration's range is read.
        require(tree->doctype() && inside(*tree->internal_subset(), *tree->doctype()));
    }
    const XmlNode root = tree->root();
    require(root.is_element() && root.parent() == tree->document());
    // The count starts at one for the document node, which is visited by itself below. Each
    // descendant adds one, and the sum must match the tree's own count.
    std::size_t count = 1;
    visit(*tree, tree->document());
    for (const XmlNode node : tree->document().descendants()) {
        visit(*tree, node);
        ++count;
    }
    require(count == tree->node_count());
    (void)collect_node_text(tree->document());
    return 0;
}
