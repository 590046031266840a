/*
 * Checks that parse_xml_text turns a text into an XmlTree whose nodes give names, attributes,
 * resolved text and the byte range each had in that text. Ranges matter throughout: source_text
 * must give back a node's own bytes although references, line ends and entities make its text
 * differ from them. Tests of good text mostly go through parse; those of refused text call
 * parse_xml_text and look at the error with its line and column. The rest try the helpers that
 * find children, collect and trim text and read tag names, and inputs of great depth and size.
 */
#include "core/xml.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tarnwick::core {
namespace {

// For text that is expected to parse. ASSERT_ works only in functions that return nothing, so a
// failure is reported with EXPECT_ here; tests of refused text call parse_xml_text themselves.
XmlTree parse(std::string_view text) {
    auto tree = parse_xml_text(text);
    EXPECT_TRUE(tree.has_value()) << tree.error();
    return std::move(*tree);
}

// Gathers the handles of all child nodes, text and comments included, so that tests can count and
// index them.
std::vector<XmlNode> children_of(XmlNode node) {
    std::vector<XmlNode> nodes;
    for (const XmlNode child : node.children())
        nodes.push_back(child);
    return nodes;
}

XmlNode child_element(XmlNode node, std::string_view name) {
    const auto child = find_child_element(node, name);
    EXPECT_TRUE(child.has_value()) << name;
    return *child;
}

// The text would mislead a plain scan for the next closing bracket: y has one inside an attribute
// value and a line break inside its tag, and the root's end tag has a blank before its bracket.
TEST(Xml, ElementRangesCoverStartTagToEndTag) {
    const std::string text =
        "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
        "<gpx a=\"1\">\n  <wpt lat=\"1\" lon=\"2\"><name>A</name></wpt>\n"
        "  <x/><y\n  b='>'  /><?pi data?>\n</gpx >\n<!--after-->";
    const XmlTree tree = parse(text);
    const XmlNode root = tree.root();
    const std::size_t root_begin = text.find("<gpx");
    // Ranges are half-open, so the end is one past the last byte: the start of the end tag plus
    // its 7 bytes, blank included.
    const std::size_t root_end = text.find("</gpx >") + 7;
    EXPECT_EQ(root.range(), (XmlRange{root_begin, root_end}));
    EXPECT_EQ(root.source_text(), text.substr(root_begin, root_end - root_begin));

    const XmlNode wpt = child_element(root, "wpt");
    EXPECT_EQ(wpt.source_text(), "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt>");
    EXPECT_EQ(child_element(wpt, "name").source_text(), "<name>A</name>");
    EXPECT_EQ(child_element(root, "x").source_text(), "<x/>");
    EXPECT_EQ(child_element(root, "y").source_text(), "<y\n  b='>'  />");

    std::vector<std::pair<XmlNodeKind, std::string_view>> kinds;
    for (const XmlNode child : root.children())
        kinds.emplace_back(child.kind(), child.source_text());
    // No empty text node stands between x and y, which touch. The processing instruction is a
    // child like the others, of kind Other.
    const std::vector<std::pair<XmlNodeKind, std::string_view>> expected = {
        {XmlNodeKind::Text, "\n  "},
        {XmlNodeKind::Element, "<wpt lat=\"1\" lon=\"2\"><name>A</name></wpt>"},
        {XmlNodeKind::Text, "\n  "},
        {XmlNodeKind::Element, "<x/>"},
        {XmlNodeKind::Element, "<y\n  b='>'  />"},
        {XmlNodeKind::Other, "<?pi data?>"},
        {XmlNodeKind::Text, "\n"},
    };
    EXPECT_EQ(kinds, expected);

    // The document node holds the comments around the root element.
    const XmlNode document = tree.document();
    EXPECT_EQ(document.kind(), XmlNodeKind::Document);
    EXPECT_EQ(document.source_text(), text);
    EXPECT_FALSE(document.parent().has_value());
    // The XML declaration and the line breaks between the top-level parts are no nodes, which
    // leaves three.
    const auto top = children_of(document);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].source_text(), "<!-- made by hand -->");
    // Handles compare equal when they stand for the same node, however each was reached.
    EXPECT_EQ(top[1], root);
    EXPECT_EQ(top[2].source_text(), "<!--after-->");
    EXPECT_EQ(root.parent(), document);
    EXPECT_EQ(child_element(wpt, "name").parent(), wpt);
}

// A parent comes before its children, and the root is not among its own descendants. The count of
// 8 includes the document node: document, a, b, c, t, d, u, e.
TEST(Xml, DescendantsInDocumentOrder) {
    const XmlTree tree = parse("<a><b><c/>t</b><d>u<e/></d></a>");
    std::string order;
    for (const XmlNode node : tree.root().descendants()) {
        order += node.is_element() ? std::string(node.local_name())
                                   : "[" + std::string(node.text()) + "]";
    }
    EXPECT_EQ(order, "bc[t]d[u]e");
    EXPECT_EQ(tree.node_count(), 8u);
    // The two iterators come from separate children() calls and must still be comparable.
    EXPECT_TRUE(child_element(tree.root(), "d").children().begin() !=
                child_element(tree.root(), "d").children().end());
    EXPECT_TRUE(child_element(child_element(tree.root(), "b"), "c").children().empty());
}

// Plain text, references and CDATA that touch form one node; a comment or processing instruction
// splits it. That gives five nodes: the merged text, the comment, w, the instruction and the empty
// CDATA section. In the value, &#65; becomes A, &#x42; becomes B and \r\n becomes \n, while
// source_text keeps the bytes as written.
TEST(Xml, TextHasReferencesResolvedAndKeepsItsSourceRange) {
    const std::string text =
        "<a>x &amp; &#65;&#x42;\r\ny<![CDATA[<raw> & ]]>z<!--c-->w<?p?><![CDATA[]]></a>";
    const XmlTree tree = parse(text);
    const auto nodes = children_of(tree.root());
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].text(), "x & AB\ny<raw> & z");
    EXPECT_EQ(nodes[0].source_text(), "x &amp; &#65;&#x42;\r\ny<![CDATA[<raw> & ]]>z");
    EXPECT_EQ(nodes[1].kind(), XmlNodeKind::Other);
    EXPECT_EQ(nodes[2].text(), "w");
    // An empty CDATA section is still a text node.
    EXPECT_EQ(nodes[4].kind(), XmlNodeKind::Text);
    EXPECT_EQ(nodes[4].text(), "");
    EXPECT_EQ(nodes[4].source_text(), "<![CDATA[]]>");
    // Joins the text nodes below the element and passes over the comment and the instruction. An
    // element's own text() is empty, so its content has to be collected this way.
    EXPECT_EQ(collect_node_text(tree.root()), "x & AB\ny<raw> & zw");
    EXPECT_EQ(tree.root().text(), "");
}

TEST(Xml, AttributesWithNamespacesAndResolvedValues) {
    const XmlTree tree = parse(
        "<gpx xmlns='http://g/1' xmlns:gx=\"urn:x\" creator=\"A &amp; B\" gx:creator='other'\n"
        "     plain=\"line\nbreak\" lat = \"47.5\"><gx:ext/><bare xmlns=''/></gpx>");
    const XmlNode root = tree.root();
    EXPECT_EQ(root.local_name(), "gpx");
    EXPECT_EQ(root.namespace_uri(), "http://g/1");
    EXPECT_EQ(root.prefix(), "");

    const auto attributes = root.attributes();
    // Six attributes are written but four are listed, since the two xmlns ones are namespace
    // declarations.
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0].local_name, "creator");
    // A default namespace applies to elements, not to attributes without a prefix.
    EXPECT_FALSE(attributes[0].namespace_uri.has_value());
    EXPECT_EQ(attributes[0].value, "A & B");
    EXPECT_EQ(attributes[1].local_name, "creator");
    EXPECT_EQ(attributes[1].namespace_uri, "urn:x");
    EXPECT_EQ(attributes[1].prefix, "gx");
    EXPECT_EQ(attributes[1].value, "other");
    // XML turns a line break inside an attribute value into a blank.
    EXPECT_EQ(attributes[2].value, "line break");
    EXPECT_EQ(attributes[3].value, "47.5");

    // A plain name gives the value of the attribute without a prefix, not that of gx:creator, and
    // a declaration such as xmlns is not found at all.
    EXPECT_EQ(find_attribute_value(root, "creator"), "A & B");
    EXPECT_EQ(find_attribute_value(root, "lat"), "47.5");
    EXPECT_EQ(find_attribute_value(root, "xmlns"), std::nullopt);
    EXPECT_EQ(find_attribute_value(root, "missing"), std::nullopt);

    const XmlNode ext = child_element(root, "ext");
    EXPECT_EQ(ext.namespace_uri(), "urn:x");
    EXPECT_EQ(ext.prefix(), "gx");
    // The tag name read from the source keeps its prefix, unlike the local name used to find the
    // element.
    EXPECT_EQ(tag_name_at(tree.source(), ext.range().begin), "gx:ext");
    const XmlNode bare = child_element(root, "bare");
    // An empty xmlns cancels the inherited default, and the result is no namespace rather than an
    // empty one.
    EXPECT_FALSE(bare.namespace_uri().has_value());

    // Non-elements have no name and no attributes.
    EXPECT_EQ(tree.document().local_name(), "");
    EXPECT_TRUE(tree.document().attributes().empty());
    EXPECT_EQ(find_attribute_value(tree.document(), "creator"), std::nullopt);
}

TEST(Xml, NamespacesInScope) {
    const XmlTree tree = parse(
        "<r xmlns='urn:d' xmlns:a='urn:a1' xmlns:b='urn:b'>"
        "<s xmlns:a='urn:a2' xmlns:c='urn:c'><t xmlns=''/></s></r>");
    using List = std::vector<XmlNamespace>;
    const std::string_view xml = "http://www.w3.org/XML/1998/namespace";
    // The xml prefix is bound in XML without being declared, and it heads the list.
    EXPECT_EQ(tree.root().namespaces_in_scope(),
              (List{{"xml", xml}, {"", "urn:d"}, {"a", "urn:a1"}, {"b", "urn:b"}}));
    const XmlNode s = child_element(tree.root(), "s");
    // Inherited declarations come first, less those the element declares anew, and then its own.
    // So urn:a1 drops out here, and a returns with urn:a2 behind b.
    EXPECT_EQ(s.namespaces_in_scope(),
              (List{{"xml", xml}, {"", "urn:d"}, {"b", "urn:b"}, {"a", "urn:a2"}, {"c", "urn:c"}}));
    // The empty xmlns removes the entry with the empty prefix; the rest is inherited from s in the
    // same order.
    EXPECT_EQ(child_element(s, "t").namespaces_in_scope(),
              (List{{"xml", xml}, {"b", "urn:b"}, {"a", "urn:a2"}, {"c", "urn:c"}}));
    EXPECT_TRUE(tree.document().namespaces_in_scope().empty());
}

// The value of who holds a reference of its own, which must be resolved too, in text and in
// attributes alike. The value of pt is markup, so it must become an element and not text.
TEST(Xml, InternalSubsetEntitiesAreExpanded) {
    const std::string subset =
        " <!ENTITY who \"Anna &amp; Ben\"> <!ENTITY pt '<trkpt lat=\"1\" lon=\"2\"/>'>\n"
        " <!-- kept in the subset --> ";
    const std::string doctype = "<!DOCTYPE gpx [" + subset + "] >";
    const std::string text = "<?xml version=\"1.0\"?>\n<!--c-->\n" + doctype +
                             "\n<gpx><name>Trip of &who;</name><trk a='&who;'>&pt;</trk></gpx>";
    const XmlTree tree = parse(text);
    ASSERT_TRUE(tree.doctype().has_value());
    ASSERT_TRUE(tree.internal_subset().has_value());
    const auto slice = [&](XmlRange r) { return text.substr(r.begin, r.end - r.begin); };
    // The doctype's range runs through the blank and the bracket that close it; the subset's is
    // what stands between the square brackets, outer blanks included.
    EXPECT_EQ(slice(*tree.doctype()), doctype);
    EXPECT_EQ(slice(*tree.internal_subset()), subset);
    // The subset's comment is no node of the document.
    EXPECT_EQ(children_of(tree.document()).size(), 2u);

    const XmlNode root = tree.root();
    EXPECT_EQ(child_element_text(root, "name"), "Trip of Anna & Ben");
    const XmlNode trk = child_element(root, "trk");
    EXPECT_EQ(find_attribute_value(trk, "a"), "Anna & Ben");
    // An element an entity produced covers the reference.
    const XmlNode point = child_element(trk, "trkpt");
    // The attributes are not in these four bytes, so they have to be read from the node and not
    // from its source text.
    EXPECT_EQ(point.source_text(), "&pt;");
    EXPECT_EQ(find_attribute_value(point, "lon"), "2");
}

// The entity names a file in the source tree, whose content would show between the brackets if it
// were read. The reference does not refuse the text; it expands to nothing.
TEST(Xml, ExternalEntitiesAreNeverRead) {
    const std::string file = TARNWICK_SOURCE_DIR "/CMakeLists.txt";
    const std::string text = "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a>[&x;]</a>";
    const XmlTree tree = parse(text);
    EXPECT_EQ(collect_node_text(tree.root()), "[]");
}

// Code that recursed once per level would risk running out of call stack at this depth, be it in
// parsing, collecting text, walking or destroying the tree.
TEST(Xml, DeepNestingNeedsNoRecursion) {
    constexpr int kDepth = 200'000;
    std::string text;
    for (int i = 0; i < kDepth; ++i)
        text += "<d>";
    text += "x";
    for (int i = 0; i < kDepth; ++i)
        text += "</d>";
    const XmlTree tree = parse(text);
    EXPECT_EQ(collect_node_text(tree.root()), "x");
    // The two beyond the elements are the document node and the text node.
    EXPECT_EQ(tree.node_count(), kDepth + 2u);
    // Each element has a single child, so the last node in document order is also the innermost.
    XmlNode deepest = tree.root();
    for (const XmlNode node : tree.root().descendants())
        deepest = node;
    EXPECT_EQ(deepest.text(), "x");
    EXPECT_EQ(deepest.parent()->source_text(), "<d>x</d>");
}

// The text opens with a byte order mark of three bytes. Ranges count in the text as given, mark
// included, so the doctype begins at 3 and can be sliced without a shift.
TEST(Xml, DoctypeWithoutSubset) {
    const std::string text = "\xEF\xBB\xBF<!DOCTYPE gpx SYSTEM \"gpx.dtd\"><gpx/>";
    const XmlTree tree = parse(text);
    ASSERT_TRUE(tree.doctype().has_value());
    EXPECT_EQ(text.substr(tree.doctype()->begin, tree.doctype()->end - tree.doctype()->begin),
              "<!DOCTYPE gpx SYSTEM \"gpx.dtd\">");
    EXPECT_FALSE(tree.internal_subset().has_value());
    EXPECT_EQ(tree.root().source_text(), "<gpx/>");
    EXPECT_FALSE(parse("<gpx/>").doctype().has_value());
}

// Each level refers ten times to the one before it, so lol1 stands for 10 copies of lol and lol9
// for 10 to the power of 9: three billion characters from a text of less than a thousand. It must
// be refused, not expanded.
TEST(Xml, EntityBombIsRefused) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    std::string previous = "lol";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = fmt::format("lol{}", level);
        text += fmt::format(" <!ENTITY {} \"{}\">\n", name, [&] {
            std::string refs;
            for (int i = 0; i < 10; ++i)
                refs += "&" + previous + ";";
            return refs;
        }());
        previous = name;
    }
    text += "]>\n<lolz>&lol9;</lolz>";
    const auto tree = parse_xml_text(text);
    ASSERT_FALSE(tree.has_value());
    EXPECT_NE(tree.error().find(" at line "), std::string::npos) << tree.error();
}

TEST(Xml, MalformedTextGivesTheFaultWithLineAndColumn) {
    using namespace std::string_view_literals;
    // Most faults are worded by the XML reader, in words of its own that may change with its
    // version; this program adds where the fault is, and words the faults it finds itself.
    const struct {
        // Rows with zero bytes need the sv suffix, because a view made from a plain literal ends
        // at the first zero.
        std::string_view text;
        // Empty where the XML reader words the fault; then only the place is compared.
        std::string_view own_words;
        // Lines and columns count from 1, and columns count characters, not bytes: the é before
        // &nope; takes two bytes but one column, which gives 17 and not 18. Text that ends too
        // soon is placed one past its last character, so three blanks give column 4.
        std::string_view where;
    } cases[] = {
        {"", "", "at line 1, column 1"},
        {"   ", "", "at line 1, column 4"},
        {"<gpx>\n  <trk>\n  </gpx>", "", "at line 3, column 5"},
        {"<gpx>\n  <trk>", "the root element was opened but never closed", "at line 2, column 8"},
        {"<gpx><name>caf\xC3\xA9 &nope;</name></gpx>", "", "at line 1, column 17"},
        {"<gpx/><gpx/>", "", "at line 1, column 7"},
        {"<gpx><p:x/></gpx>", "", "at line 1, column 6"},
        {"<gpx a='1' a='2'/>", "", "at line 1, column 12"},
        {"<gpx>\x01</gpx>", "", "at line 1, column 6"},
        // Read with its zero bytes, a UTF-16 text must not be taken for XML in another encoding.
        {"<\0g\0p\0x\0/\0>\0"sv, "the text holds the character U+0000, which XML does not allow,",
         "at line 1, column 2"},
        {"\0<\0g\0/\0>"sv, "the text holds the character U+0000, which XML does not allow,",
         "at line 1, column 1"},
        {"<gpx>\n<n>\xC3\xA9\0</n></gpx>"sv,
         "the text holds the character U+0000, which XML does not allow,", "at line 2, column 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto tree = parse_xml_text(c.text);
        ASSERT_FALSE(tree.has_value());
        if (!c.own_words.empty()) {
            EXPECT_EQ(tree.error(), fmt::format("{} {}", c.own_words, c.where));
        } else {
            EXPECT_TRUE(tree.error().ends_with(fmt::format(" {}", c.where))) << tree.error();
            // The 1 is the blank before the place, so this asks for at least one character of
            // wording ahead of it.
            EXPECT_GT(tree.error().size(), c.where.size() + 1) << tree.error();
        }
    }
}

// The text is UTF-8 whatever its declaration says. Were windows-1252 believed, the two bytes of ü
// would come out as two characters.
TEST(Xml, DeclaredEncodingOfTheDecodedTextIsIgnored) {
    for (const std::string_view encoding : {"windows-1252", "ISO-8859-1", "UTF-16", "x-unknown"}) {
        SCOPED_TRACE(encoding);
        const std::string text = fmt::format(
            "<?xml version=\"1.0\" encoding=\"{}\"?><gpx><name>Z\xC3\xBCrich</name></gpx>",
            encoding);
        const auto tree = parse_xml_text(text);
        ASSERT_TRUE(tree.has_value()) << tree.error();
        EXPECT_EQ(child_element_text(tree->root(), "name"), "Z\xC3\xBCrich");
    }
}

TEST(Xml, ChildElementTextIsTrimmedOfUnicodeWhiteSpace) {
    const XmlTree tree = parse(
        "<r>text<!--c--><n> \xC2\xA0 a <b>b</b> \xE3\x80\x80\t</n><n>second</n>"
        "<e>\xE2\x80\x83 \n</e><x:n xmlns:x='urn:x'>other</x:n></r>");
    const XmlNode root = tree.root();
    // The text of the nested b is included, U+00A0 and U+3000 are trimmed like blanks, and the
    // blank inside stays. The first n answers, not the second.
    EXPECT_EQ(child_element_text(root, "n"), "a b");
    // An element holding only white space, here with U+2003, gives the same answer as a missing
    // one.
    EXPECT_EQ(child_element_text(root, "e"), std::nullopt);
    EXPECT_EQ(child_element_text(root, "missing"), std::nullopt);
    EXPECT_EQ(child_element(root, "n").source_text().substr(0, 3), "<n>");
    // Names are compared with regard to case.
    EXPECT_EQ(find_child_element(root, "N"), std::nullopt);
    EXPECT_EQ(find_child_element(tree.document(), "r"), root);
    // A text node is its own text.
    EXPECT_EQ(collect_node_text(*root.children().begin()), "text");
}

TEST(Xml, TrimWhiteSpaceAndTagNames) {
    // Trims U+2028, the vertical tab, U+0085 and U+205F, and leaves the blank between the letters.
    EXPECT_EQ(trim_white_space("\xE2\x80\xA8\x0B x y\xC2\x85\xE2\x81\x9F"), "x y");
    // U+200B is no white space; U+00A0 is.
    EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                               "a\xC2\xA0"),
              "\xE2\x80\x8B"
              "a");
    EXPECT_EQ(trim_white_space(" \t\r\n"), "");

    // A name ends at a blank, a slash, other white space such as U+2000, or the end of the source,
    // as in the last tag, which breaks off. An end tag and a position at the end of the source
    // give an empty name.
    const std::string_view source = "<gpx:trk a='1'><b/><c>x</c><d\xE2\x80\x80><e";
    EXPECT_EQ(tag_name_at(source, 0), "gpx:trk");
    EXPECT_EQ(tag_name_at(source, source.find("<b")), "b");
    EXPECT_EQ(tag_name_at(source, source.find("</c")), "");
    EXPECT_EQ(tag_name_at(source, source.find("<d")), "d");
    EXPECT_EQ(tag_name_at(source, source.find("<e")), "e");
    EXPECT_EQ(tag_name_at(source, source.size()), "");
}

// The handle is taken before the move and used after it, so it must not depend on the address of
// the XmlTree object it came from.
TEST(Xml, HandlesStayValidWhenTheTreeMoves) {
    const std::string text = "<a><b>x</b></a>";
    auto parsed = parse_xml_text(text);
    ASSERT_TRUE(parsed.has_value());
    const XmlNode b = child_element(parsed->root(), "b");
    const XmlTree moved = std::move(*parsed);
    EXPECT_EQ(b.source_text(), "<b>x</b>");
    EXPECT_EQ(b.parent(), moved.root());
}

// The text is fed to the reader in pieces: ranges and values must come out whole across the
// seams, also for a token much longer than a piece.
TEST(Xml, LongTextsAcrossReadingChunks) {
    // Each point has its own numbers, such as lat 7.5 and ele 7 for the eighth, so a range that
    // slips to a neighbour shows up.
    std::string text = "<gpx>\n";
    std::vector<std::string> points;
    for (int i = 0; i < 20000; ++i) {
        points.push_back(fmt::format(
            "<trkpt lat=\"{}.5\" lon=\"8.25\"><ele>{}</ele><name>a &amp; b</name></trkpt>", i, i));
        text += points.back() + "\n";
    }
    // Used both as one attribute value and as one text, each of which must come back as a single
    // piece.
    const std::string long_value(3'000'000, 'v');
    text += "<long value=\"" + long_value + "\">" + long_value + "</long>\n</gpx>";
    const XmlTree tree = parse(text);

    std::size_t i = 0;
    for (const XmlNode node : tree.root().children()) {
        // Skips the line breaks between the points and the long element after them.
        if (!node.is_element() || node.local_name() != "trkpt") continue;
        // Keeps a surplus point from indexing past the end; the check after the loop catches
        // missing ones.
        ASSERT_LT(i, points.size());
        EXPECT_EQ(node.source_text(), points[i]);
        EXPECT_EQ(find_attribute_value(node, "lat"), fmt::format("{}.5", i));
        EXPECT_EQ(child_element_text(node, "ele"), std::to_string(i));
        EXPECT_EQ(child_element_text(node, "name"), "a & b");
        ++i;
    }
    EXPECT_EQ(i, points.size());
    const XmlNode long_element = child_element(tree.root(), "long");
    EXPECT_EQ(find_attribute_value(long_element, "value"), long_value);
    EXPECT_EQ(collect_node_text(long_element), long_value);
    // The text ends with the root's end tag, so an offset that had drifted at the seams would show
    // here.
    EXPECT_EQ(tree.root().range().end, text.size());
}

}  // namespace
}  // namespace tarnwick::core
