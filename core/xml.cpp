/*
 * Gives read access to a parsed XML document through small handles, each a pointer to the tree's
 * shared data and an index into its node table. Nodes stand in document order, so a subtree is one
 * unbroken run of indexes, and walking children or descendants is only a matter of how far to
 * step. Names, attributes, text spans and namespace declarations lie in side tables reached from
 * the node. Handles and the views they return own nothing and must not outlive the tree's data.
 * The free functions at the end search by local name, collect text and trim white space.
 */
#include "core/xml.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/xml_detail.hpp"

namespace tarnwick::core {

XmlNodeKind XmlNode::kind() const {
    return data_->kind(index_);
}

XmlRange XmlNode::range() const {
    const auto& node = data_->nodes[index_];
    return {node.begin, node.end};
}

std::string_view XmlNode::source_text() const {
    const auto& node = data_->nodes[index_];
    return data_->source.substr(node.begin, node.end - node.begin);
}

std::optional<XmlNode> XmlNode::parent() const {
    const std::uint32_t parent = data_->nodes[index_].parent;
    if (parent == kNone) return std::nullopt;
    return XmlNode(data_, parent);
}

// The first child follows its parent directly, and subtree_end is the index after the last
// descendant. If node 2 has the children 3 and 6, and 4 and 5 lie under 3, the range is 3 up to 7
// and yields 3 and 6.
XmlNodeRange XmlNode::children() const {
    return XmlNodeRange(data_, index_ + 1, data_->subtree_end(index_), true);
}

// The same run as for children, but stepped one by one: 3, 4, 5 and 6 in that example. The node
// itself is not part of it.
XmlNodeRange XmlNode::descendants() const {
    return XmlNodeRange(data_, index_ + 1, data_->subtree_end(index_), false);
}

std::string_view XmlNode::local_name() const {
    const auto* name = data_->element_name(index_);
    return name ? std::string_view(name->local) : std::string_view();
}

std::optional<std::string_view> XmlNode::namespace_uri() const {
    const auto* name = data_->element_name(index_);
    // An element in no namespace gives none, which callers can tell apart from a URI.
    if (!name || !name->has_namespace) return std::nullopt;
    return name->uri;
}

std::string_view XmlNode::prefix() const {
    const auto* name = data_->element_name(index_);
    return name ? std::string_view(name->prefix) : std::string_view();
}

XmlAttributeRange XmlNode::attributes() const {
    if (kind() != XmlNodeKind::Element) return XmlAttributeRange(data_, 0, 0);
    const std::uint32_t container = data_->index_of(index_);
    // An element's attributes lie side by side in the shared table, so a first and an end index
    // describe them.
    return XmlAttributeRange(data_, data_->containers[container].first_attribute,
                             data_->attributes_end(container));
}

std::string_view XmlNode::text() const {
    if (kind() != XmlNodeKind::Text) return {};
    const std::uint32_t span = data_->index_of(index_);
    // Text that reads the same as its source is not stored again; other text lies in the arena,
    // where the span gives its place and length.
    if (span == kTextIsSource) return source_text();
    const auto& s = data_->spans[span];
    return std::string_view(data_->arena).substr(s.begin, s.length);
}

std::vector<XmlNamespace> XmlNode::namespaces_in_scope() const {
    std::vector<XmlNamespace> scope;
    if (kind() != XmlNodeKind::Element) return scope;
    std::vector<std::uint32_t> chain;
    // Collects the element and its ancestors from the inside out; the loop further down runs over
    // them in reverse to start at the outermost.
    for (std::uint32_t node = index_; node != kNone; node = data_->nodes[node].parent) {
        if (data_->kind(node) == XmlNodeKind::Element) chain.push_back(data_->index_of(node));
    }
    // Every declaration from the outside in; the last one of each prefix is the one in force, and
    // the list keeps the order of those. Collected first, then read backwards, so that an element
    // with many declarations costs no more than their number.
    std::vector<XmlNamespace> all;
    // The xml prefix is bound without any declaration, so it goes in first, as if declared outside
    // the root.
    all.push_back({"xml", kXmlNamespace});
    const auto& declarations = data_->declarations;
    for (auto container = chain.rbegin(); container != chain.rend(); ++container) {
        // The binary search relies on the declarations being sorted by container, which also puts
        // those of one element next to each other.
        auto first = std::lower_bound(
            declarations.begin(), declarations.end(), *container,
            [](const XmlTreeData::Declaration& d, std::uint32_t c) { return d.container < c; });
        for (auto d = first; d != declarations.end() && d->container == *container; ++d)
            all.push_back({d->prefix, d->uri});
    }
    std::unordered_set<std::string_view> seen;
    for (auto declaration = all.rbegin(); declaration != all.rend(); ++declaration) {
        // Reading backwards meets the innermost declaration of a prefix first. An empty one is
        // remembered here too, so it hides the outer ones: with a default namespace and p declared
        // outside and xmlns="" inside, the result is xml and p.
        if (!seen.insert(declaration->prefix).second) continue;
        // xmlns="" undoes the default namespace.
        if (!declaration->uri.empty()) scope.push_back(*declaration);
    }
    std::reverse(scope.begin(), scope.end());
    return scope;
}

XmlNodeRange::iterator& XmlNodeRange::iterator::operator++() {
    // For siblings, the end of this node's subtree is the index of the next sibling, or the end of
    // the range after the last one.
    index_ = siblings_ ? data_->subtree_end(index_) : index_ + 1;
    return *this;
}

XmlAttribute XmlAttributeRange::iterator::operator*() const {
    const auto& attribute = data_->attributes[index_];
    // The name field also carries a flag telling where the value lies, which must be masked off
    // before the rest can serve as an index.
    const auto& name = data_->names[attribute.name & ~kValueInArena];
    const std::string_view store =
        (attribute.name & kValueInArena) ? std::string_view(data_->arena) : data_->source;
    XmlAttribute result;
    result.local_name = name.local;
    if (name.has_namespace) result.namespace_uri = name.uri;
    result.prefix = name.prefix;
    result.value = store.substr(attribute.value_begin, attribute.value_length);
    return result;
}

XmlTree::XmlTree(std::unique_ptr<XmlTreeData> data) : data_(std::move(data)) {}
// The moves and the destructor are defined here because destroying the unique_ptr needs the
// complete XmlTreeData. A move hands over the same data, so existing handles stay valid as long as
// the new owner lives.
XmlTree::XmlTree(XmlTree&&) noexcept = default;
XmlTree& XmlTree::operator=(XmlTree&&) noexcept = default;
XmlTree::~XmlTree() = default;

std::string_view XmlTree::source() const {
    return data_->source;
}
XmlNode XmlTree::root() const {
    return XmlNode(data_.get(), data_->root);
}
std::size_t XmlTree::node_count() const {
    return data_->nodes.size();
}
std::optional<XmlRange> XmlTree::doctype() const {
    return data_->doctype;
}
std::optional<XmlRange> XmlTree::internal_subset() const {
    return data_->internal_subset;
}

std::optional<XmlNode> find_child_element(XmlNode element, std::string_view local_name) {
    for (const XmlNode child : element.children()) {
        // Looks at direct children only and ignores the namespace; the first match in document
        // order wins.
        if (child.is_element() && child.local_name() == local_name) return child;
    }
    return std::nullopt;
}

std::string collect_node_text(XmlNode node) {
    if (node.is_text()) return std::string(node.text());
    std::string text;
    // Text at any depth is joined in document order with nothing between: x, a child element
    // holding y, then z gives "xyz".
    for (const XmlNode descendant : node.descendants()) {
        if (descendant.is_text()) text.append(descendant.text());
    }
    return text;
}

std::optional<std::string> child_element_text(XmlNode element, std::string_view local_name) {
    const auto child = find_child_element(element, local_name);
    if (!child) return std::nullopt;
    const std::string text = collect_node_text(*child);
    const std::string_view trimmed = trim_white_space(text);
    // An element that is empty or holds only white space counts as missing. Only the first child
    // of that name is tried, even if a later one has text.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string_view> find_attribute_value(XmlNode element, std::string_view local_name) {
    for (const XmlAttribute attribute : element.attributes()) {
        // An attribute in a namespace does not match, even when its local name is the same.
        if (!attribute.namespace_uri && attribute.local_name == local_name) {
            return attribute.value;
        }
    }
    return std::nullopt;
}

namespace {

// The byte length of the White_Space character at pos, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) {
        // Past the end this gives 0, which matches no case below, so a character cut off at the
        // end of the text is not taken for white space.
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0u;
    };
    const unsigned b0 = byte(0);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    if (b0 == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;
    if (b0 == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;
    if (b0 == 0xE2) {
        const unsigned b1 = byte(1);
        const unsigned b2 = byte(2);
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
            return 3;
        if (b1 == 0x81 && b2 == 0x9F) return 3;
        return 0;
    }
    if (b0 == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;
    return 0;
}

// The byte length of the White_Space character that ends the text, or 0.
std::size_t white_space_before(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        // The match must reach exactly to the end of the text. For a final E2 80 83, one and two
        // bytes give 0, and three bytes match.
        if (white_space_at(text, text.size() - length) == length) return length;
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    // Both loops stop on an empty text, where the length found is 0.
    while (const std::size_t length = white_space_at(text, 0))
        text.remove_prefix(length);
    while (const std::size_t length = white_space_before(text))
        text.remove_suffix(length);
    return text;
}

std::string_view tag_name_at(std::string_view source, std::size_t offset) {
    if (offset >= source.size()) return {};
    // The byte at `offset` is taken to be the tag's opening bracket and is skipped unchecked. The
    // name keeps its prefix; at a closing tag the scan stops at the slash at once and gives an
    // empty name.
    const std::size_t begin = offset + 1;
    std::size_t end = begin;
    while (end < source.size() && source[end] != '/' && source[end] != '>' &&
           white_space_at(source, end) == 0)
        ++end;
    return source.substr(begin, end - begin);
}

}  // namespace tarnwick::core
