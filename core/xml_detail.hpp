// The tree's storage, which the parser fills and the nodes read; not part of core's interface.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml.hpp"

// expat's parser, named here so that its header stays with the readers.
struct XML_ParserStruct;

namespace tarnwick::core {
namespace detail {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// A node's payload holds its kind in the top two bits and an index in the rest.
constexpr std::uint32_t kKindShift = 30;
constexpr std::uint32_t kIndexMask = (std::uint32_t{1} << kKindShift) - 1;
// The payload index of a text node whose text is its source slice, byte for byte.
constexpr std::uint32_t kTextIsSource = kIndexMask;
// Set in an attribute's name when its value lives in the arena rather than in the source.
constexpr std::uint32_t kValueInArena = std::uint32_t{1} << 31;
// Cannot occur in an XML 1.0 name or namespace URI, not even through a character reference.
constexpr char kNamespaceSeparator = '\x01';
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// What turns a text's events into something: sets its handlers and user data on the reader, and
// says why it stopped the reader when it did.
class XmlEventReader {
  public:
    virtual ~XmlEventReader() = default;
    virtual void install(XML_ParserStruct* parser) = 0;
    virtual const std::optional<std::string>& failure() const = 0;
    virtual bool root_opened() const = 0;
};

// The text through expat exactly as parse_xml_text reads it (namespaces as
// "uri\x01local\x01prefix", the internal subset's entities expanded within the amplification limit,
// texts of 4 GiB or more and U+0000 refused), its events going to the reader; the message
// parse_xml_text would give when the text is not XML or the reader failed.
std::expected<void, std::string> read_xml_events(std::string_view text, XmlEventReader& reader);

}  // namespace detail

using namespace detail;

struct XmlTreeData {
    struct Node {
        std::uint32_t begin;
        std::uint32_t end;
        std::uint32_t parent;
        std::uint32_t payload;
    };
    // The document node and every element: its subtree is the nodes [own index, subtree_end).
    struct Container {
        std::uint32_t subtree_end;
        std::uint32_t name;
        // Its attributes run up to the next container's first attribute.
        std::uint32_t first_attribute;
    };
    struct Attribute {
        std::uint32_t name;
        std::uint32_t value_begin;
        std::uint32_t value_length;
    };
    struct Span {
        std::uint32_t begin;
        std::uint32_t length;
    };
    struct Name {
        std::string uri;
        std::string local;
        std::string prefix;
        bool has_namespace = false;
    };
    struct Declaration {
        std::uint32_t container;
        std::string prefix;
        // Empty for xmlns="".
        std::string uri;
    };

    std::string_view source;
    // Texts and attribute values that differ from their source bytes: references, entities,
    // CDATA, normalised line ends.
    std::string arena;
    std::vector<Node> nodes;
    std::vector<Container> containers;
    std::vector<Attribute> attributes;
    std::vector<Span> spans;
    std::vector<Name> names;
    // In container order.
    std::vector<Declaration> declarations;
    std::uint32_t root = kNone;
    std::optional<XmlRange> doctype;
    std::optional<XmlRange> internal_subset;

    XmlNodeKind kind(std::uint32_t node) const {
        return static_cast<XmlNodeKind>(nodes[node].payload >> kKindShift);
    }
    std::uint32_t index_of(std::uint32_t node) const { return nodes[node].payload & kIndexMask; }
    bool is_container(std::uint32_t node) const {
        const XmlNodeKind k = kind(node);
        return k == XmlNodeKind::Document || k == XmlNodeKind::Element;
    }
    std::uint32_t subtree_end(std::uint32_t node) const {
        return is_container(node) ? containers[index_of(node)].subtree_end : node + 1;
    }
    const Name* element_name(std::uint32_t node) const {
        if (kind(node) != XmlNodeKind::Element) return nullptr;
        return &names[containers[index_of(node)].name];
    }
    std::uint32_t attributes_end(std::uint32_t container) const {
        return container + 1 < containers.size() ? containers[container + 1].first_attribute
                                                 : static_cast<std::uint32_t>(attributes.size());
    }
};

}  // namespace tarnwick::core
