// A read-only XML tree over a text that the caller keeps alive, with every node's byte range in
// that text, so that GPX files can be cut and spliced at element bounds and written back unchanged
// elsewhere. Internal DTD subsets are read and their entities expanded; external ones are never
// fetched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {

struct XmlTreeData;

enum class XmlNodeKind : std::uint8_t {
    // The one node above the root element; its children are the root element and the comments
    // and processing instructions before and after it. Its range is the whole text.
    Document,
    Element,
    // Character data with references resolved and line ends normalised; a run of text and CDATA
    // sections with nothing else between them is one node.
    Text,
    // A comment or a processing instruction.
    Other,
};

// Byte offsets [begin, end) in the source text. An element covers its start tag to the end of its
// end tag; an element or text that an entity produced covers the entity reference.
struct XmlRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const XmlRange&) const = default;
};

struct XmlAttribute {
    std::string_view local_name;
    // None for an attribute without a prefix: the default namespace does not reach attributes.
    std::optional<std::string_view> namespace_uri;
    std::string_view prefix;
    // References resolved and white space normalised.
    std::string_view value;
};

struct XmlNamespace {
    // Empty for the default namespace.
    std::string_view prefix;
    std::string_view uri;
    bool operator==(const XmlNamespace&) const = default;
};

class XmlNodeRange;
class XmlAttributeRange;

// A light handle: copy it freely; valid as long as its tree and the tree's source text live.
class XmlNode {
  public:
    XmlNode(const XmlTreeData* data, std::uint32_t index) : data_(data), index_(index) {}

    XmlNodeKind kind() const;
    bool is_element() const { return kind() == XmlNodeKind::Element; }
    bool is_text() const { return kind() == XmlNodeKind::Text; }
    // The position in document order; the document node is 0.
    std::uint32_t index() const { return index_; }

    XmlRange range() const;
    // The source text of range().
    std::string_view source_text() const;

    // None for the document node.
    std::optional<XmlNode> parent() const;
    XmlNodeRange children() const;
    // Every node below this one in document order, this one not included.
    XmlNodeRange descendants() const;

    // For an element; empty, none and empty for any other node.
    std::string_view local_name() const;
    std::optional<std::string_view> namespace_uri() const;
    std::string_view prefix() const;

    // For an element, in the order the start tag gives them (xmlns declarations are not
    // attributes); none for any other node.
    XmlAttributeRange attributes() const;

    // A text node's text; empty for any other node.
    std::string_view text() const;

    // The namespaces declared on this element and its ancestors that are still in force: first
    // the xml prefix, then the declarations from the outermost element inwards, each element's in
    // source order; a prefix declared again further in is listed once, where it was declared
    // last. A default namespace undone with xmlns="" is left out. Empty for a non-element.
    std::vector<XmlNamespace> namespaces_in_scope() const;

    bool operator==(const XmlNode&) const = default;

  private:
    const XmlTreeData* data_;
    std::uint32_t index_;
};

inline bool is_element_named(XmlNode node, std::string_view local_name) {
    return node.is_element() && node.local_name() == local_name;
}

// White space as XML has it.
inline bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A forward range of nodes: either the children of a node (each step jumps over the subtree) or
// the nodes of an index range in document order.
class XmlNodeRange {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = XmlNode;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = XmlNode;

        iterator() = default;
        iterator(const XmlTreeData* data, std::uint32_t index, bool siblings)
            : data_(data), index_(index), siblings_(siblings) {}
        XmlNode operator*() const { return XmlNode(data_, index_); }
        iterator& operator++();
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

      private:
        const XmlTreeData* data_ = nullptr;
        std::uint32_t index_ = 0;
        bool siblings_ = false;
    };

    XmlNodeRange(const XmlTreeData* data, std::uint32_t begin, std::uint32_t end, bool siblings)
        : data_(data), begin_(begin), end_(end), siblings_(siblings) {}
    iterator begin() const { return iterator(data_, begin_, siblings_); }
    iterator end() const { return iterator(data_, end_, siblings_); }
    bool empty() const { return begin_ == end_; }

  private:
    const XmlTreeData* data_;
    std::uint32_t begin_;
    std::uint32_t end_;
    bool siblings_;
};

class XmlAttributeRange {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = XmlAttribute;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = XmlAttribute;

        iterator() = default;
        iterator(const XmlTreeData* data, std::uint32_t index) : data_(data), index_(index) {}
        XmlAttribute operator*() const;
        iterator& operator++() {
            ++index_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const iterator& other) const { return index_ == other.index_; }

      private:
        const XmlTreeData* data_ = nullptr;
        std::uint32_t index_ = 0;
    };

    XmlAttributeRange(const XmlTreeData* data, std::uint32_t begin, std::uint32_t end)
        : data_(data), begin_(begin), end_(end) {}
    iterator begin() const { return iterator(data_, begin_); }
    iterator end() const { return iterator(data_, end_); }
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    XmlAttribute operator[](std::size_t i) const {
        return *iterator(data_, begin_ + static_cast<std::uint32_t>(i));
    }

  private:
    const XmlTreeData* data_;
    std::uint32_t begin_;
    std::uint32_t end_;
};

// Owns the nodes, not the source text. Moving the tree keeps its nodes' handles valid.
class XmlTree {
  public:
    explicit XmlTree(std::unique_ptr<XmlTreeData> data);
    XmlTree(XmlTree&&) noexcept;
    XmlTree& operator=(XmlTree&&) noexcept;
    ~XmlTree();

    std::string_view source() const;
    XmlNode document() const { return XmlNode(data_.get(), 0); }
    XmlNode root() const;
    std::size_t node_count() const;

    // The whole <!DOCTYPE ...> declaration, and the text between its "[" and "]" when it has an
    // internal subset; a text cut out of this document that uses its entities needs the subset.
    std::optional<XmlRange> doctype() const;
    std::optional<XmlRange> internal_subset() const;

  private:
    std::unique_ptr<XmlTreeData> data_;
};

// The tree, or a message naming the fault and its line and column ("mismatched tag at line 3,
// column 7"). Entity expansion is bounded by the reader's amplification limit, so an entity bomb
// is refused instead of filling the memory. Texts of 4 GiB or more are refused.
std::expected<XmlTree, std::string> parse_xml_text(std::string_view text);
// The tree points into the text: a temporary would leave it dangling.
std::expected<XmlTree, std::string> parse_xml_text(std::string&& text) = delete;
inline std::expected<XmlTree, std::string> parse_xml_text(const char* text) {
    return parse_xml_text(std::string_view(text));
}

// The first child element with exactly this local name, whatever its namespace.
std::optional<XmlNode> find_child_element(XmlNode element, std::string_view local_name);

// A text node's text; for any other node the texts of all text nodes below it, joined in document
// order.
std::string collect_node_text(XmlNode node);

// collect_node_text of the first such child, trimmed of white space; none when there is no such
// child or nothing is left after the trim.
std::optional<std::string> child_element_text(XmlNode element, std::string_view local_name);

// The value of the first attribute with this local name and no namespace; a prefixed attribute of
// the same local name is passed over. None for a node that is not an element.
std::optional<std::string_view> find_attribute_value(XmlNode element, std::string_view local_name);

// The name written after the "<" at offset, up to the first white space, "/" or ">", or to the end
// of the text; a slice of the text. Empty when offset is not inside the text.
std::string_view tag_name_at(std::string_view source, std::size_t offset);

// The text without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace tarnwick::core
