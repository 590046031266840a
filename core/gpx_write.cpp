/*
 * Builds a GPX document in one string that the writing helpers share and append to, line by line,
 * from the XML declaration to the closing gpx tag. Fixed markup goes in as it stands through
 * write_line, while names and descriptions pass through escape_gpx_text and coordinates through
 * format_gpx_number on the way. A helper that opens an element with children also closes it, so
 * the helpers can be called one after another but not inside each other.
 */
#include "core/gpx_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text_utf8.hpp"

namespace tarnwick::core {

namespace {

// The prefixes gpxx and trp used by write_route and write_track are bound here, and without these
// declarations a namespace-aware parser would refuse the file. The creator value is one of the two
// that is_own_creator accepts, so a change to it has to be made there too.
constexpr std::string_view gpx_head_tag =
    "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\""
    " xmlns:gpxx=\"http://www.garmin.com/xmlschemas/GpxExtensions/v3\""
    " xmlns:trp=\"http://www.garmin.com/xmlschemas/TripExtensions/v1\""
    " creator=\"Tarnwick\" version=\"1.1\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1"
    " http://www.topografix.com/GPX/1/1/gpx.xsd"
    " http://www.garmin.com/xmlschemas/GpxExtensions/v3"
    " http://www.garmin.com/xmlschemas/GpxExtensionsv3.xsd"
    " http://www.garmin.com/xmlschemas/TripExtensions/v1"
    " http://www.garmin.com/xmlschemas/TripExtensionsv1.xsd\">";

bool is_xml_character(char32_t c) {
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return c != 0xFFFE && c != 0xFFFF;
}

// The text is appended unescaped, so it must be finished markup. The indent counts blanks, not
// levels, and must not be negative, since the cast would turn it into a huge length.
void write_line(std::string& out, int indent, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    out += text;
    out += '\n';
}

// What is passed as `end` follows the opening tag on the same line. An empty one leaves the
// element open for children, and the caller then writes the closing tag itself.
void write_position_tag(std::string& out, int indent, std::string_view tag, double lat, double lon,
                        std::string_view end) {
    out.append(static_cast<std::size_t>(indent), ' ');
    fmt::format_to(std::back_inserter(out), "<{} lat=\"{}\" lon=\"{}\">{}\n", tag,
                   format_gpx_number(lat), format_gpx_number(lon), end);
}

void write_text_element(std::string& out, int indent, std::string_view tag, std::string_view text) {
    out.append(static_cast<std::size_t>(indent), ' ');
    fmt::format_to(std::back_inserter(out), "<{0}>{1}</{0}>\n", tag, escape_gpx_text(text));
}

void write_waypoint(std::string& out, const GpxWaypoint& waypoint) {
    write_position_tag(out, 2, "wpt", waypoint.lat, waypoint.lon, "");
    write_text_element(out, 4, "name", waypoint.name);
    if (waypoint.desc && !waypoint.desc->empty())
        write_text_element(out, 4, "desc", *waypoint.desc);
    // An absent symbol and an empty one both give the blue flag, whereas an empty description is
    // dropped altogether. The order name, desc, sym is the one the GPX 1.1 schema lays down.
    write_text_element(out, 4, "sym",
                       waypoint.sym && !waypoint.sym->empty() ? *waypoint.sym : "Flag, Blue");
    write_line(out, 2, "</wpt>");
}

void write_route(std::string& out, const GpxRoute& route) {
    write_line(out, 2, "<rte>");
    write_text_element(out, 4, "name", route.name);
    write_line(out, 4, "<extensions>");
    write_line(out, 6, "<gpxx:RouteExtension>");
    write_line(out, 8, "<gpxx:IsAutoNamed>false</gpxx:IsAutoNamed>");
    write_line(out, 8, "<gpxx:DisplayColor>Magenta</gpxx:DisplayColor>");
    write_line(out, 6, "</gpxx:RouteExtension>");
    write_line(out, 6, "<trp:Trip>");
    write_line(out, 8, "<trp:TransportationMode>Automotive</trp:TransportationMode>");
    write_line(out, 6, "</trp:Trip>");
    write_line(out, 4, "</extensions>");
    for (const GpxRoutePoint& point : route.points) {
        write_position_tag(out, 4, "rtept", point.lat, point.lon, "");
        write_text_element(out, 6, "name", point.name);
        write_line(out, 6, "<sym>Flag, Blue</sym>");
        write_line(out, 6, "<extensions>");
        // Every kind other than Via is written as a shaping point, so a new RoutePointKind would
        // silently become one.
        if (point.kind == RoutePointKind::Via) {
            write_line(out, 8, "<trp:ViaPoint>");
            write_line(out, 10, "<trp:CalculationMode>FasterTime</trp:CalculationMode>");
            write_line(out, 10, "<trp:ElevationMode>Standard</trp:ElevationMode>");
            write_line(out, 8, "</trp:ViaPoint>");
        } else {
            write_line(out, 8, "<trp:ShapingPoint/>");
        }
        write_line(out, 6, "</extensions>");
        write_line(out, 4, "</rtept>");
    }
    write_line(out, 2, "</rte>");
}

void write_track(std::string& out, const GpxTrack& track) {
    write_line(out, 2, "<trk>");
    write_text_element(out, 4, "name", track.name);
    write_line(out, 4, "<extensions>");
    write_line(out, 6, "<gpxx:TrackExtension>");
    write_line(out, 8, "<gpxx:DisplayColor>Cyan</gpxx:DisplayColor>");
    write_line(out, 6, "</gpxx:TrackExtension>");
    write_line(out, 4, "</extensions>");
    write_line(out, 4, "<trkseg>");
    for (const GpxTrackPoint& point : track.points) {
        // The number formatter would give "NaN" or "inf" here, which is no valid GPX coordinate. A
        // track that loses all its points this way still gets its trkseg element, empty.
        if (!std::isfinite(point.lat) || !std::isfinite(point.lon)) continue;
        write_position_tag(out, 6, "trkpt", point.lat, point.lon, "</trkpt>");
    }
    write_line(out, 4, "</trkseg>");
    write_line(out, 2, "</trk>");
}

}  // namespace

std::string write_gps_gpx(std::span<const GpxRoute> routes, std::span<const GpxWaypoint> waypoints,
                          std::span<const GpxTrack> tracks, UtcTime time) {
    std::string out;
    write_line(out, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>");
    write_line(out, 0, gpx_head_tag);
    write_line(out, 2, "<metadata>");
    write_line(out, 4, "<link href=\"http://www.garmin.com\">");
    write_line(out, 6, "<text>Garmin International</text>");
    write_line(out, 4, "</link>");
    write_line(out, 4, fmt::format("<time>{}</time>", format_date_time_utc(time)));
    write_line(out, 2, "</metadata>");
    // The GPX schema fixes this sequence: metadata, waypoints, routes, tracks. Swapping the loops
    // would give a file that does not validate.
    for (const GpxWaypoint& waypoint : waypoints)
        write_waypoint(out, waypoint);
    for (const GpxRoute& route : routes)
        write_route(out, route);
    for (const GpxTrack& track : tracks)
        write_track(out, track);
    write_line(out, 0, "</gpx>");
    return out;
}

std::string write_gps_route_gpx(std::span<const GpxRoute> routes,
                                std::span<const GpxWaypoint> waypoints, UtcTime time) {
    return write_gps_gpx(routes, waypoints, {}, time);
}

std::string escape_gpx_text(std::string_view text) {
    std::string out;
    // Room for text without markup characters; each entity reference makes the result longer, and
    // the string then grows by itself.
    out.reserve(text.size());
    // A return inside the lambda ends the work on one character, not the whole function.
    utf8::for_each_character(text, [&](char32_t c, std::size_t offset, std::size_t length) {
        switch (c) {
            case '"':
                out += "&quot;";
                return;
            case '&':
                out += "&amp;";
                return;
            case '\'':
                out += "&apos;";
                return;
            case '<':
                out += "&lt;";
                return;
            case '>':
                out += "&gt;";
                return;
            default:
                break;
        }
        if (!is_xml_character(c)) return;
        // The character may stand for bytes that were not UTF-8, so its own encoding is appended.
        // Copying the source bytes, as is done for other characters, would carry the broken ones
        // into the file.
        if (c == utf8::replacement_character)
            utf8::append(out, c);
        else
            out += text.substr(offset, length);
    });
    return out;
}

std::string format_gpx_number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // The shortest round-trip digits d1.d2...dn and the exponent e.
    char buffer[64];
    // The sign is taken off here and put back at the end, so that the rounding sees digits alone.
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // which fit the buffer easily.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                      std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t exponent_at = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, exponent_at))
        if (c != '.') digits += c;
    // The exponent comes as "+02" or "-05", and atoi takes either sign. The copy into a string
    // gives it the terminating null that a view lacks.
    const int exponent = std::atoi(std::string(scientific.substr(exponent_at + 1)).c_str());

    // Keep the digits down to the sixth decimal place and round at the first one dropped.
    const long keep = exponent + 7;
    // With -122.4194155 the digits are 1224194155 and the exponent is 2, so nine digits are kept:
    // 122419415. The dropped digit is a 5 with nothing after it, and the last kept digit is odd,
    // so it rounds up to 122419416.
    std::string kept;
    bool round_up = false;
    if (keep >= 1) {
        const auto count = static_cast<std::size_t>(keep);
        kept = digits.substr(0, std::min(count, digits.size()));
        // Short numbers are filled up with zeros: 5 has the single digit "5" and keeps seven,
        // which gives "5000000" and in the end "5.000000".
        kept.resize(count, '0');
        if (count < digits.size()) {
            const char first_dropped = digits[count];
            const bool later_not_zero =
                digits.find_first_not_of('0', count + 1) != std::string::npos;
            round_up = first_dropped > '5' ||
                       (first_dropped == '5' && (later_not_zero || (kept.back() - '0') % 2 == 1));
        }
    } else if (keep == 0) {
        // The first digit is the first dropped, and the last kept digit counts as 0.
        const bool later_not_zero = digits.find_first_not_of('0', 1) != std::string::npos;
        // This is for numbers from 1e-7 up to 1e-6: 6e-7 rounds up to 0.000001, while exactly 5e-7
        // goes to the even 0. Smaller numbers keep no digit and do not round up.
        round_up = digits[0] > '5' || (digits[0] == '5' && later_not_zero);
    }
    if (round_up) {
        // The carry runs leftwards through the nines. For 9.9999999 the kept "9999999" turns into
        // zeros and gets a 1 in front, and the point then falls after the second digit:
        // "10.000000".
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') {
            kept[i - 1] = '0';
            --i;
        }
        if (i == 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i - 1];
    }
    // Seven digits are the least that leave one before the point, so a lone "1" becomes "0000001"
    // and then "0.000001".
    if (kept.size() < 7) kept.insert(0, 7 - kept.size(), '0');
    kept.insert(kept.size() - 6, 1, '.');
    // The sign bit is asked, not a comparison with zero, so that -0.0 and negative numbers that
    // round to zero keep their minus.
    if (std::signbit(value)) kept.insert(0, 1, '-');
    return kept;
}

bool is_own_creator(std::string_view creator) {
    return creator == "Tarnwick" || creator == "Morrow Keddle";
}

}  // namespace tarnwick::core
