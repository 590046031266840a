/*
 * Checks writing a course as FIT bytes, reading FIT bytes back into messages, and turning courses
 * and activities into GPX text. The writer tests call course() and decode its result with
 * read_ok(), so they lean on the reader as well. The reader tests build their input with FitBytes,
 * whose file() adds a header and checksums around hand-made records, so that faults inside the
 * data are reached at all. The GPX tests compare complete output texts. The last large test
 * derives activity points a second way from decoded messages and pins the GPX output by length and
 * hash. The tests share only constants and helper functions, so they can run in any order.
 */
#include "core/fit.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/fit_bytes.hpp"

namespace tarnwick::core {
namespace {

using testing::FitBytes;
using testing::semicircles;
using namespace std::chrono;

// 2024-01-01T00:00:00Z, FIT time 1073001600.
constexpr sys_seconds new_year_2024{seconds{1704067200}};
// The FIT clock starts at Unix second 631065600, so 1704067200 - 631065600 = 1073001600. The two
// constants must be changed together, because expected times are built from this one and the files
// from the other.
constexpr std::uint32_t new_year_2024_fit = 1073001600;

// One degree of longitude along the equator, 111195.08 m by the writer's measure. The lap length,
// record distances and travel times expected below are worked out from that length, so other
// points here would change them all.
const std::vector<Position> one_degree_east = {{0, 0}, {0, 1}};

// Writes a course and hands back its bytes. A failed write is reported through EXPECT_TRUE and
// gives an empty vector, so the calling test goes on instead of throwing. Passing {} for the
// heights means no heights at all, while an empty vector means a list with zero heights.
std::vector<std::uint8_t> course(std::string_view name, const std::vector<Position>& points,
                                 std::optional<std::vector<double>> heights = std::nullopt,
                                 double speed = 10, sys_seconds start = new_year_2024) {
    std::optional<std::span<const double>> height_span;
    // The span only refers to the vector inside the by-value parameter. That parameter lives until
    // the function returns, so the span stays valid for the whole call to write_fit_course.
    if (heights) height_span = std::span<const double>(*heights);
    auto file = write_fit_course(name, points, height_span, 0, start, speed);
    EXPECT_TRUE(file.has_value());
    return file.value_or(std::vector<std::uint8_t>{});
}

std::vector<FitMessage> read_ok(const std::vector<std::uint8_t>& bytes) {
    auto messages = read_fit_file(bytes);
    // The text after << is evaluated only when the check fails. That matters because error() may
    // be called only on a result that holds no value.
    EXPECT_TRUE(messages.has_value()) << display_fit_error(messages.error());
    return messages.value_or(std::vector<FitMessage>{});
}

// Keeps the file order, so index 0 is the first message of that number in the file. Tests rely on
// this when they match records to points by position.
std::vector<FitMessage> all_of(const std::vector<FitMessage>& messages, std::uint16_t global) {
    std::vector<FitMessage> found;
    for (const FitMessage& message : messages)
        if (message.global_message == global) found.push_back(message);
    return found;
}

// Reads a field as an integer. An absent field is recorded as a test failure and gives -1. A field
// that is present but has no number, such as text, gives -1 without a failure of its own, so the
// caller's comparison has to catch it.
std::int64_t number(const FitMessage& message, std::uint8_t field) {
    const FitValue* value = find_fit_field(message, field);
    if (value == nullptr) ADD_FAILURE() << "no field " << int(field);
    return value ? fit_value_as_number(*value).value_or(-1) : -1;
}

// Reads four bytes, lowest first. The top byte is made unsigned before its shift, because a value
// of 128 or more shifted by 24 would not fit a signed int. The caller must make sure that offset +
// 3 lies inside the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           std::uint32_t(bytes[offset + 3]) << 24;
}

// Returns the error of a read that is expected to fail. If the read succeeds, the failure is
// recorded and a default FitError is returned, because error() may not be called on a success.
FitError fit_error_of(const std::vector<std::uint8_t>& bytes) {
    auto read = read_fit_file(bytes);
    EXPECT_FALSE(read.has_value());
    return read ? FitError{} : read.error();
}

// These three kinds are compared with an empty text. Errors of kind other carry a text of their
// own and are checked by kind or by text instead.
const FitError not_fit{FitError::Kind::not_fit, {}};
const FitError ends_early{FitError::Kind::ends_early, {}};
const FitError bad_checksum{FitError::Kind::bad_checksum, {}};

// ---- writing ----

TEST(FitCrc, IsCrc16Arc) {
    // The nine digits are the customary check input for CRC algorithms, and 0xBB3D is the
    // published result for CRC-16/ARC. A wrong polynomial, bit order or start value would give
    // another number.
    const std::string_view check = "123456789";
    EXPECT_EQ(fit_crc({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xBB3D);
}

// Pins the complete file for the smallest possible course. The 216 bytes are a 14-byte header, 200
// bytes of data and a 2-byte checksum. The header is checked byte by byte first, then the decoded
// messages and their fields.
TEST(WriteFitCourse, OneLetterCourseHasTheLayoutAndValuesOfACourse) {
    const auto file = course("A", one_degree_east);
    ASSERT_EQ(file.size(), 216u);
    EXPECT_EQ(file[0], 14);
    EXPECT_EQ(file[1], 0x20);
    EXPECT_EQ(file[2] | file[3] << 8, 2140);
    EXPECT_EQ(le32(file, 4), 200u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), ".FIT");
    // The header's own checksum covers the 12 bytes before it and is stored low byte first.
    EXPECT_EQ(file[12] | file[13] << 8, fit_crc(std::span(file).first(12)));
    EXPECT_EQ(fit_crc(file), 0) << "a CRC-16/ARC over data and its own CRC is 0";
    // The first definition, byte for byte: file_id with type, manufacturer, product, time_created.
    const std::vector<std::uint8_t> file_id_definition = {0x40, 0, 0,    0, 0, 4,    0, 1, 0x00,
                                                          1,    2, 0x84, 2, 2, 0x84, 4, 4, 0x86};
    // The definition is 18 bytes long, 6 for its head and 3 for each of its 4 fields, which gives
    // the range from 14 to 32.
    EXPECT_EQ(std::vector(file.begin() + 14, file.begin() + 32), file_id_definition);

    const auto messages = read_ok(file);
    std::vector<std::uint16_t> globals;
    for (const FitMessage& message : messages)
        globals.push_back(message.global_message);
    // The order is part of the check: the lap stands before the records, and one event stands on
    // either side of them. The writer therefore has to know the total time and distance before it
    // writes the first point.
    EXPECT_EQ(globals, (std::vector<std::uint16_t>{0, 31, 19, 21, 20, 20, 21}));

    const std::uint32_t start = new_year_2024_fit;
    // 10 km/h is 2.7778 m/s, and 111195.08 / 2.7778 gives about 40030.2 s, which is rounded to
    // whole seconds.
    const std::uint32_t end = start + 40030;  // 111195.08 m at 10 km/h
    const FitMessage& file_id = messages[0];
    EXPECT_EQ(number(file_id, 0), 6);
    EXPECT_EQ(number(file_id, 1), 255);
    EXPECT_EQ(number(file_id, 2), 0);
    EXPECT_EQ(number(file_id, 4), start);
    EXPECT_EQ(std::get<std::string>(*find_fit_field(messages[1], 5)), "A");
    EXPECT_EQ(number(messages[1], 4), 0);

    const FitMessage& lap = messages[2];
    EXPECT_EQ(number(lap, 253), end);
    EXPECT_EQ(number(lap, 2), start);
    EXPECT_EQ(number(lap, 3), 0);
    EXPECT_EQ(number(lap, 4), 0);
    EXPECT_EQ(number(lap, 5), 0);
    EXPECT_EQ(number(lap, 6), 11930465);  // round(1 / (180 / 2^31))
    // Field 7 holds the time in milliseconds, 40030 s × 1000, while field 9 holds the distance in
    // centimetres, 111195.08 m × 100. Both must agree with the last record.
    EXPECT_EQ(number(lap, 7), 40030000);
    EXPECT_EQ(number(lap, 8), 40030000);
    EXPECT_EQ(number(lap, 9), 11119508);

    // Fields are compared as an ordered list, so this also fails when the writer adds, drops or
    // reorders one. The first event carries the start time.
    EXPECT_EQ(messages[3].fields, (std::vector<FitField>{{253, std::int64_t{start}},
                                                         {0, std::int64_t{0}},
                                                         {1, std::int64_t{0}},
                                                         {4, std::int64_t{0}}}));
    EXPECT_EQ(messages[4].fields, (std::vector<FitField>{{253, std::int64_t{start}},
                                                         {0, std::int64_t{0}},
                                                         {1, std::int64_t{0}},
                                                         {5, std::int64_t{0}}}));
    // The last record must reach the lap's end time, end longitude and full distance, or the
    // course would stop short of its own summary.
    EXPECT_EQ(messages[5].fields, (std::vector<FitField>{{253, std::int64_t{end}},
                                                         {0, std::int64_t{0}},
                                                         {1, std::int64_t{11930465}},
                                                         {5, std::int64_t{11119508}}}));
    EXPECT_EQ(messages[6].fields, (std::vector<FitField>{{253, std::int64_t{end}},
                                                         {0, std::int64_t{0}},
                                                         {1, std::int64_t{9}},
                                                         {4, std::int64_t{0}}}));
}

// A course needs at least two points to have a length and a duration. Both the empty list and the
// single point are refused.
TEST(WriteFitCourse, FewerThanTwoPointsGiveNoFile) {
    EXPECT_FALSE(write_fit_course("x", {}, std::nullopt, 0, new_year_2024, 10));
    const std::vector<Position> one = {{1, 2}};
    EXPECT_FALSE(write_fit_course("x", one, std::nullopt, 0, new_year_2024, 10));
}

TEST(WriteFitCourse, HeightsAreWrittenOnlyWhenThereIsOneForEveryPoint) {
    std::vector<Position> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({45, 7 + i * 0.01});
    // Without heights a record takes 17 bytes, a header byte and four 4-byte fields. A height adds
    // 2 bytes to each record and 3 bytes to the definition, hence 168 in place of 165. For ten
    // points that is 165 + 1 + 170 = 336 bytes against 168 + 1 + 190 = 359. Nine heights for ten
    // points count as none, so no record gets a height from a partial list.
    const struct {
        std::size_t heights;
        std::size_t data_length;
        std::size_t record_fields;
    } cases[] = {
        {0, 165 + 1 + 17 * 10, 4},
        {9, 165 + 1 + 17 * 10, 4},
        {10, 168 + 1 + 19 * 10, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.heights << " heights");
        const auto file = course("A", ten, std::vector<double>(c.heights, 100.0));
        EXPECT_EQ(le32(file, 4), c.data_length);
        // The 16 bytes beyond the data are the 14-byte header and the 2-byte file checksum.
        EXPECT_EQ(file.size(), c.data_length + 16);
        const auto records = all_of(read_ok(file), 20);
        ASSERT_EQ(records.size(), 10u);
        EXPECT_EQ(records[3].fields.size(), c.record_fields);
    }
}

// The limit counts bytes, but the cut falls between characters. é takes two bytes in UTF-8: after
// 30 letters it would end at byte 32 and is dropped whole, after 29 it ends at byte 31 and stays.
// Cutting at byte 31 blindly would leave half a character in the name.
TEST(WriteFitCourse, NameIsCutToWholeCharactersWithin31Bytes) {
    const struct {
        std::string name;
        std::string kept;
    } cases[] = {
        {std::string(40, 'n'), std::string(31, 'n')},
        {std::string(30, 'a') + "\u00e9tude", std::string(30, 'a')},
        {std::string(29, 'a') + "\u00e9tude", std::string(29, 'a') + "\u00e9"},
        {"Col de l'Iseran \u26f0", "Col de l'Iseran \u26f0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = course(c.name, one_degree_east);
        // The name field is only as long as the kept name needs, so the data length grows with the
        // kept bytes: 165 plus the name plus two 17-byte records.
        EXPECT_EQ(le32(file, 4), 165 + c.kept.size() + 17 * 2);
        const auto messages = read_ok(file);
        EXPECT_EQ(std::get<std::string>(*find_fit_field(messages[1], 5)), c.kept);
    }
}

TEST(WriteFitCourse, ValuesOutOfRangeAreClamped) {
    // Heights: round((m + 500) × 5) within 0 … 65534.
    const std::vector<Position> three = {{10, 20}, {10, 20.001}, {10, 20.002}};
    // Worked through the formula, 0 m gives 500 × 5 = 2500 and 0.5 m gives 2502.5, rounded up to
    // 2503. 12606.8 m gives exactly 65534, the top of the range, and 20000 m is held there. -900 m
    // would be negative and is held at 0.
    const struct {
        double height;
        std::int64_t written;
    } heights[] = {{-500, 0}, {-900, 0}, {12606.8, 65534}, {20000, 65534}, {0, 2500}, {0.5, 2503}};
    for (const auto& h : heights) {
        const auto records =
            all_of(read_ok(course("h", three, std::vector<double>(3, h.height))), 20);
        ASSERT_EQ(records.size(), 3u);
        // 65535 would be FIT's invalid value and leave the field out.
        EXPECT_EQ(number(records[0], 2), h.written) << h.height;
    }

    // -90° is a quarter turn, -2^30 semicircles. -180° would be -2^31 and is held one step above
    // it, at -2147483647. A coordinate that is not a number is written as 0, so the point stays in
    // the course and the record count still matches.
    const std::vector<Position> extremes = {{-90, -180}, {90, 180}, {std::nan(""), 0}};
    const auto records = all_of(read_ok(course("x", extremes)), 20);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(number(records[0], 0), -1073741824);
    EXPECT_EQ(number(records[0], 1), -2147483647);
    // 2147483647 is FIT's invalid sint32: +180 would be lost, so it stays one step short.
    EXPECT_EQ(number(records[1], 1), 2147483646);
    EXPECT_EQ(number(records[2], 0), 0);
}

// Speeds under 1 km/h, zero, negative and NaN all count as 1 km/h, which avoids a division by zero
// and times without end. The lap time then is 111195.08 / (1 / 3.6), about 400302 s, or 400302000
// ms.
TEST(WriteFitCourse, SpeedBelowOneAndStartsOutsideFitTimeAreClamped) {
    // 111195.08 m at 1 km/h is 400302 s.
    for (const double speed : {0.0, -4.0, 0.5, std::nan("")}) {
        const auto lap = all_of(read_ok(course("s", one_degree_east, {}, speed)), 19);
        EXPECT_EQ(number(lap[0], 7), 400302000) << speed;
    }
    // Starts before the FIT clock begins are written as 0, and the second after its beginning as
    // 1. 5000000000 s does not fit 32 bits and is held at 4294967294, because 4294967295 is the
    // invalid value of an unsigned 32-bit field.
    const struct {
        sys_seconds start;
        std::int64_t fit_time;
    } starts[] = {
        {sys_seconds{seconds{0}}, 0},
        {sys_seconds{seconds{631065600}}, 0},
        {sys_seconds{seconds{631065601}}, 1},
        {sys_seconds{seconds{631065600 + 5000000000}}, 4294967294},
    };
    for (const auto& s : starts) {
        const auto messages = read_ok(course("t", one_degree_east, {}, 10, s.start));
        EXPECT_EQ(number(messages[0], 4), s.fit_time);
        EXPECT_EQ(number(messages[2], 2), s.fit_time);
    }
}

// A repeated point adds no distance and so no time. It is still written, with fields equal to the
// point before, so the records keep a one-to-one match with the input. The full length and time
// are reached at the end as if the point were not repeated.
TEST(WriteFitCourse, RepeatedPointsShareTimeAndDistance) {
    const std::vector<Position> line = {{0, 0}, {0, 0.5}, {0, 0.5}, {0, 1}};
    const auto records = all_of(read_ok(course("r", line)), 20);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[1].fields, records[2].fields);
    EXPECT_EQ(number(records[1], 5), 5559754);  // half of 111195.08 m in cm
    EXPECT_EQ(number(records[3], 253), new_year_2024_fit + 40030);
}

// Slashes, colons and control characters become dashes, then blanks are trimmed at both ends, wide
// and no-break spaces included, and a name with nothing left becomes Course. The limit of 60
// counts characters before the extension: 59 letters and one é are kept although they take 61
// bytes.
TEST(FitCourseFileName, IsASafeTrimmedNameOfAtMost60Characters) {
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"Alps: day 1/2", "Alps- day 1-2.fit"},
        {"  Tour  ", "Tour.fit"},
        {"Tour\t", "Tour-.fit"},  // a control character is a dash before the trim
        {"\u2003\u3000Tour\u00a0", "Tour.fit"},
        {"   ", "Course.fit"},
        {"", "Course.fit"},
        {"a\nb", "a-b.fit"},
        {std::string(70, 'x'), std::string(60, 'x') + ".fit"},
        {std::string(59, 'x') + "\u00e9\u00e9", std::string(59, 'x') + "\u00e9.fit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_course_file_name(c.name), c.file);
    }
}

// ---- reading ----

// A minimal course: file_id type 6 and the records given.
FitBytes course_file_id() {
    FitBytes fit;
    // Each triple is a field's number, size in bytes and base type. The bytes that follow are one
    // message: the header 0 for local type 0, then the value 6, which marks the file as a course.
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 6});
    return fit;
}

// These four inputs are an empty file, one shorter than the smallest header of 12 bytes, one with
// a wrong signature and one that states a header size of 11. The changed bytes also spoil the
// checksum, so the expected error shows that the header is judged first.
TEST(ReadFitFile, RefusesWhatIsNotAFitFile) {
    auto file = course("A", one_degree_east);
    std::vector<std::uint8_t> no_signature = file;
    no_signature[9] = 'f';
    std::vector<std::uint8_t> small_header = file;
    small_header[0] = 11;
    EXPECT_EQ(fit_error_of({}), not_fit);
    EXPECT_EQ(fit_error_of(std::vector<std::uint8_t>(file.begin(), file.begin() + 11)), not_fit);
    EXPECT_EQ(fit_error_of(no_signature), not_fit);
    EXPECT_EQ(fit_error_of(small_header), not_fit);
}

// The loop starts at 12 because shorter input is not taken for FIT at all. At 12 and 13 bytes the
// stated 14-byte header itself is cut. The error must be ends_early and not bad_checksum, so the
// length has to be compared before the checksum is computed.
TEST(ReadFitFile, EveryCutFileEndsEarly) {
    const auto file = course("Cut", one_degree_east, std::vector<double>{1, 2});
    for (std::size_t size = 12; size < file.size(); ++size)
        EXPECT_EQ(fit_error_of(std::vector(file.begin(), file.begin() + size)), ends_early) << size;
}

// Flipping one bit always changes a CRC-16, so each position must be caught, the header's checksum
// and the file's checksum included. Many of these flips also damage definitions. The expected
// error therefore requires that the checksum is verified before any message is decoded. Bytes
// before 12 are left out, since the signature and sizes there have checks of their own.
TEST(ReadFitFile, EveryChangedByteAfterTheHeaderFailsTheChecksum) {
    const auto file = course("Flip", one_degree_east, std::vector<double>{1, 2});
    for (std::size_t i = 12; i < file.size(); ++i) {
        auto changed = file;
        changed[i] ^= 0x10;
        EXPECT_EQ(fit_error_of(changed), bad_checksum) << i;
    }
}

// file() adds a correct checksum, so these faults get past it and reach the message decoder. The
// reader must stop at the end of the data and not read on into the checksum: in "field past the
// end" the 4-byte field finds only 2 data bytes, and the 2 checksum bytes behind them would just
// fill it up.
TEST(ReadFitFile, StructuralFaultsInsideTheDataEndEarly) {
    const struct {
        const char* what;
        FitBytes fit;
    } cases[] = {
        {"definition header cut", FitBytes().bytes({0x40, 0, 0, 20})},
        {"field definitions cut", FitBytes().bytes({0x40, 0, 0, 20, 0, 2, 0, 4, 0x85, 1})},
        {"developer count missing", FitBytes().bytes({0x60, 0, 0, 20, 0, 0})},
        {"developer definitions cut", FitBytes().bytes({0x60, 0, 0, 20, 0, 0, 1, 0, 4})},
        {"field past the end", FitBytes().definition(0, 20, {{0, 4, 0x85}}).bytes({0, 1, 2})},
        {"developer data past the end",
         FitBytes().definition(0, 20, {{0, 1, 0x02}}, 0, {{0, 200, 0x02}}).bytes({0, 1, 2})},
        {"huge field of a compressed message",
         FitBytes().definition(1, 20, {{0, 255, 0x0D}}).bytes({0xA5, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fit_error_of(c.fit.file()), ends_early);
    }
}

TEST(ReadFitFile, DataSizePastTheBytesEndsEarly) {
    auto file = FitBytes().file();
    // Bytes 4 to 7 hold the data size, lowest first. Setting the first and the last of them claims
    // more than four thousand million bytes in a file that has no data.
    file[4] = 0xFF;
    file[7] = 0xFF;
    EXPECT_EQ(fit_error_of(file), ends_early);
}

// The header 0x05 is a plain message of local type 5. 0xE0 is a compressed one, whose local type
// sits in bits 5 and 6 and is 3 here. Both have no definition before them, so the length of the
// message cannot be known and reading has to stop.
TEST(ReadFitFile, UndefinedLocalTypeIsDamage) {
    const auto error = fit_error_of(course_file_id().bytes({0x05, 1, 2}).file());
    EXPECT_EQ(display_fit_error(error),
              "the FIT file is damaged: message type 5 used before it is defined");
    EXPECT_EQ(fit_error_of(FitBytes().bytes({0xE0}).file()).text,
              "message type 3 used before it is defined");
}

// The stated header size decides where the data begins, so 12, 14 and 20 bytes must all decode to
// the same message. A wrong header checksum is accepted as long as the checksum of the whole file
// is right.
TEST(ReadFitFile, TwelveByteHeaderAndUncheckedHeaderCrc) {
    const FitBytes fit = course_file_id();
    auto fourteen = fit.file();
    fourteen[12] ^= 0xFF;  // header CRC wrong, then the file CRC made right again
    // The file checksum also covers the changed header byte. It is taken off, computed again over
    // the rest and put back low byte first. Otherwise the read would fail for the wrong reason.
    fourteen.resize(fourteen.size() - 2);
    const std::uint16_t crc = fit_crc(fourteen);
    fourteen.push_back(std::uint8_t(crc));
    fourteen.push_back(std::uint8_t(crc >> 8));
    const std::vector<FitMessage> expected = {{0, {{0, std::int64_t{6}}}}};
    EXPECT_EQ(read_ok(fit.file(12)), expected);
    EXPECT_EQ(read_ok(fourteen), expected);
    EXPECT_EQ(read_ok(fit.file(20)), expected) << "a longer header is passed over";
}

// One input may hold several FIT files in a row, and their messages come back as a single list in
// order.
TEST(ReadFitFile, FilesBackToBack) {
    const auto first = course_file_id().file();
    const auto second = FitBytes().definition(3, 20, {{0, 1, 0x02}}).bytes({3, 7}).file();
    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    const std::vector<FitMessage> expected = {{0, {{0, std::int64_t{6}}}},
                                              {20, {{0, std::int64_t{7}}}}};
    EXPECT_EQ(read_ok(both), expected);

    // What follows the last file is ignored unless it looks like a FIT file.
    for (const std::vector<std::uint8_t>& tail :
         {std::vector<std::uint8_t>(11, 0), std::vector<std::uint8_t>(40, 'x')}) {
        auto with_tail = both;
        with_tail.insert(with_tail.end(), tail.begin(), tail.end());
        EXPECT_EQ(read_ok(with_tail), expected);
    }
    auto broken_next = both;
    // These twelve bytes carry the signature but state a header size of 10. The tail therefore
    // counts as another file and a faulty one, and the whole read fails, although two good files
    // stand before it.
    broken_next.insert(broken_next.end(), {10, 0, 0, 0, 0, 0, 0, 0, '.', 'F', 'I', 'T'});
    EXPECT_EQ(fit_error_of(broken_next), not_fit);

    // Definitions do not carry over into the next file.
    const auto reuse = FitBytes().bytes({0, 6}).file();
    auto carried = first;
    carried.insert(carried.end(), reuse.begin(), reuse.end());
    EXPECT_EQ(fit_error_of(carried).kind, FitError::Kind::other);
}

TEST(ReadFitFile, CompressedTimeStamps) {
    // Local type 1 holds a heart rate; 0xA3 is a compressed header of type 1, offset 3.
    FitBytes fit;
    // The heart rate definition has no time stamp field, so a time in its messages can come only
    // from the compressed header.
    fit.definition(1, 20, {{3, 1, 0x02}});
    fit.bytes({0xA3, 100});  // no time stamp yet
    fit.definition(0, 20, {{253, 4, 0x86}});
    // The low five bits of this time are 30. Offset 3 is smaller, so the time moves on to the next
    // block of 32 seconds: 1001 × 32 + 3 = 32035. Offset 31 is then larger than 3 and stays in
    // that block: 1001 × 32 + 31 = 32063. The second step works only if the reader remembers the
    // time it has just worked out, and not just the last full time stamp.
    const std::uint32_t t = 1000 * 32 + 30;
    fit.bytes({0}).u32(t);
    fit.bytes({0xA3, 101});  // 3 < 30: the next 32-second period
    fit.bytes({0xBF, 102});  // offset 31 after offset 3: the same period
    const auto messages = read_ok(fit.file());
    ASSERT_EQ(messages.size(), 4u);
    // Without an earlier full time stamp the offset has nothing to refer to, so the message is
    // kept but gets no field 253.
    EXPECT_EQ(messages[0].fields, (std::vector<FitField>{{3, std::int64_t{100}}}));
    EXPECT_EQ(messages[2].fields,
              (std::vector<FitField>{{3, std::int64_t{101}}, {253, std::int64_t{1001 * 32 + 3}}}));
    EXPECT_EQ(messages[3].fields,
              (std::vector<FitField>{{3, std::int64_t{102}}, {253, std::int64_t{1001 * 32 + 31}}}));
}

// The last argument, 1, chooses big-endian order for the message number as well as for the values.
// 0x0102 read the wrong way round would be 0x0201, and 0xFFFFFFFE is -2 as a signed 32-bit value.
TEST(ReadFitFile, BigEndianDefinitionsReadNumberAndValuesBigEndian) {
    FitBytes fit;
    fit.definition(0, 0x0102, {{0, 2, 0x84}, {1, 4, 0x85}, {2, 4, 0x88}}, 1);
    fit.bytes({0, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xC0, 0x00, 0x00});
    const auto messages = read_ok(fit.file());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].global_message, 0x0102);
    EXPECT_EQ(messages[0].fields,
              (std::vector<FitField>{{0, std::int64_t{0x1234}}, {1, std::int64_t{-2}}, {2, 1.5}}));
}

// An invalid value means that the field is absent from the message, not that it is zero. The
// invalid pattern depends on the type: the largest value for most integers, but zero for 0x0A,
// 0x8B, 0x8C and 0x90. A field of several elements becomes a list without its invalid elements,
// and floats in a list lose their fraction, so -1.5 and 2.5 become -1 and 2. An unsigned 64-bit
// value beyond the signed range wraps, which gives -2 for 0xFFFFFFFFFFFFFFFE.
TEST(ReadFitFile, DecodesEveryBaseTypeAndLeavesInvalidValuesOut) {
    const struct {
        std::uint8_t base_type;
        std::vector<std::uint8_t> bytes;
        std::optional<FitValue> value;
    } cases[] = {
        {0x00, {0x05}, std::int64_t{5}},
        {0x00, {0xFF}, std::nullopt},
        {0x01, {0xFE}, std::int64_t{-2}},
        {0x01, {0x7F}, std::nullopt},
        {0x02, {0xFF}, std::nullopt},
        {0x83, {0x00, 0x80}, std::int64_t{-32768}},
        {0x84, {0xFF, 0xFF}, std::nullopt},
        {0x85, {0xFF, 0xFF, 0xFF, 0x7F}, std::nullopt},
        {0x86, {0xFE, 0xFF, 0xFF, 0xFF}, std::int64_t{4294967294}},
        {0x88, {0x00, 0x00, 0xC0, 0xBF}, -1.5},
        {0x88, {0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
        {0x89, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 2.5},
        {0x0A, {0x00}, std::nullopt},
        {0x8B, {0x00, 0x00}, std::nullopt},
        {0x8C, {0x01, 0x00, 0x00, 0x00}, std::int64_t{1}},
        {0x0D, {0xFF}, std::nullopt},
        {0x8E, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-1}},
        {0x8E, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::nullopt},
        {0x8F, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-2}},
        {0x90, {0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {0x11, {0x01}, std::nullopt},           // no such base type
        {0xE4, {0x01, 0x00}, std::int64_t{1}},  // upper bits of the base type ignored
        {0x84, {0x01}, std::nullopt},           // shorter than its base type
        {0x07, {' ', 'H', 'i', ' ', 0, 'x'}, std::string("Hi")},
        {0x07, {' ', '\t', 0, 'x'}, std::nullopt},  // blanks only
        {0x07, {0xC3, 'A', 0xE2, 0x82}, std::string("\uFFFDA\uFFFD")},
        {0x07, {}, std::nullopt},
        {0x84, {0x01, 0x00, 0xFF, 0xFF, 0x03, 0x00}, std::vector<std::int64_t>{1, 3}},
        {0x84, {0x01, 0x00, 0x02}, std::vector<std::int64_t>{1}},  // partial last element
        {0x84, {0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},            // every element invalid
        {0x88, {0x00, 0x00, 0xC0, 0xBF, 0x00, 0x00, 0x20, 0x40}, std::vector<std::int64_t>{-1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        FitBytes fit;
        // Each row is decoded as field 7 of a message of its own, with the field size taken from
        // the row's byte count. That is how empty, short and partly filled fields are made.
        fit.definition(0, 9, {{7, static_cast<std::uint8_t>(c.bytes.size()), c.base_type}});
        fit.records.push_back(0);
        fit.records.insert(fit.records.end(), c.bytes.begin(), c.bytes.end());
        const auto messages = read_ok(fit.file());
        ASSERT_EQ(messages.size(), 1u);
        std::vector<FitField> expected;
        // A row without a value expects a message with no fields. The message itself must still be
        // returned.
        if (c.value) expected.push_back({7, *c.value});
        EXPECT_EQ(messages[0].fields, expected) << "base type " << int(c.base_type);
    }
}

// The two developer fields take 3 + 2 = 5 bytes behind the heart rate. The second message proves
// that the reader has stepped over all five, since otherwise it would take a 9 for the next
// header.
TEST(ReadFitFile, DeveloperFieldsAreSkipped) {
    FitBytes fit;
    fit.definition(0, 20, {{3, 1, 0x02}}, 0, {{0, 3, 0}, {1, 2, 0}});
    fit.bytes({0, 120, 9, 9, 9, 9, 9});
    fit.bytes({0, 121, 9, 9, 9, 9, 9});
    const auto messages = read_ok(fit.file());
    EXPECT_EQ(messages, (std::vector<FitMessage>{{20, {{3, std::int64_t{120}}}},
                                                 {20, {{3, std::int64_t{121}}}}}));
}

// Fractions are cut towards zero, so -7.9 gives -7. Doubles outside the 64-bit range stop at its
// limits and NaN gives 0, because converting such values directly is undefined in C++. A list
// counts by its first element. An empty list and a text have no number, even when the text
// consists of digits.
TEST(FitValueAsNumber, ReadsIntegersFloatsAndLists) {
    const struct {
        FitValue value;
        std::optional<std::int64_t> number;
    } cases[] = {
        {std::int64_t{-7}, -7},
        {-7.9, -7},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::nan(""), 0},
        {std::vector<std::int64_t>{4, 5}, 4},
        {std::vector<std::int64_t>{}, std::nullopt},
        {std::string("12"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << &c - &cases[0]);
        EXPECT_EQ(fit_value_as_number(c.value), c.number);
    }
}

TEST(DisplayFitError, Texts) {
    EXPECT_EQ(display_fit_error(not_fit), "not a FIT file");
    EXPECT_EQ(display_fit_error(ends_early), "the FIT file ends early (part copied?)");
    EXPECT_EQ(display_fit_error(bad_checksum),
              "the FIT file's check sum is wrong (damaged or part copied)");
    EXPECT_EQ(display_fit_error({FitError::Kind::other, "x"}), "the FIT file is damaged: x");
}

// ---- FIT to GPX ----

TEST(FitCourseToGpx, WritesTheLineAsATrack) {
    // Positions pass through whole semicircles of about 0.000000084°. Rounding to one shifts a
    // value by at most 0.000000042°, less than half of the seventh decimal, so decimals such as
    // 45.5 come back exactly. The point at 0, 0 is kept in a course, unlike in an activity.
    const std::vector<Position> line = {{45.5, 6.25}, {-0.17578125, 0.17578125}, {0, 0}};
    const auto gpx = fit_course_to_gpx(course("Tom & Jerry's \"<loop>\"", line));
    ASSERT_TRUE(gpx.has_value());
    // The result has two layers. The outer one tells whether the bytes could be read, and the
    // inner one whether they hold a usable course.
    ASSERT_TRUE(gpx->has_value());
    // 0.17578125 lies exactly halfway between two 7-decimal values: halves go away from zero.
    EXPECT_EQ(**gpx,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"Garmin watch course\" "
              "version=\"1.1\">\n"
              "<trk><name>Tom &amp; Jerry's &quot;&lt;loop&gt;&quot;</name>\n"
              "<trkseg>\n"
              "<trkpt lat=\"45.5000000\" lon=\"6.2500000\"/>\n"
              "<trkpt lat=\"-0.1757813\" lon=\"0.1757813\"/>\n"
              "<trkpt lat=\"0.0000000\" lon=\"0.0000000\"/>\n"
              "</trkseg>\n"
              "</trk>\n"
              "</gpx>\n");
}

// There is no course message here, so the name falls back to Course. A point is dropped when its
// latitude exceeds 90° or when a coordinate has the invalid value, and its neighbours are then
// joined directly.
TEST(FitCourseToGpx, NameFallsBackAndPositionsAreChecked) {
    FitBytes fit = course_file_id();
    fit.definition(1, 20, {{0, 4, 0x85}, {1, 4, 0x85}});
    const auto record = [&](std::uint32_t lat, std::uint32_t lon) {
        fit.bytes({1}).u32(lat).u32(lon);
    };
    record(semicircles(10), semicircles(20));
    record(semicircles(91), semicircles(20));  // latitude over 90
    record(semicircles(10), 0x7FFFFFFF);       // invalid longitude
    record(semicircles(-10), semicircles(-20));
    const auto gpx = fit_course_to_gpx(fit.file());
    ASSERT_TRUE(gpx && *gpx);
    EXPECT_NE((*gpx)->find("<trk><name>Course</name>"), std::string::npos);
    EXPECT_NE((*gpx)->find("<trkpt lat=\"10.0000000\" lon=\"20.0000000\"/>\n"
                           "<trkpt lat=\"-10.0000000\" lon=\"-20.0000000\"/>\n</trkseg>"),
              std::string::npos);
}

// A file of the other kind, or with fewer than two points, is a successful read with an empty
// inner value. Comparing with std::nullopt checks exactly that and would fail on an error. Bytes
// that are not FIT give the reader's error unchanged.
TEST(FitToGpx, WrongKindOrTooFewPointsGiveNothingAndErrorsPassThrough) {
    const auto course_bytes = course("A", one_degree_east);
    EXPECT_EQ(fit_activity_to_gpx(course_bytes, "x"), std::nullopt);

    FitBytes activity;
    activity.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    activity.definition(1, 20, {{0, 4, 0x85}, {1, 4, 0x85}});
    activity.bytes({1}).u32(semicircles(1)).u32(semicircles(1));
    activity.bytes({1}).u32(semicircles(2)).u32(semicircles(2));
    EXPECT_EQ(fit_course_to_gpx(activity.file()), std::nullopt);
    EXPECT_TRUE(fit_activity_to_gpx(activity.file(), "x").value());

    FitBytes one_point;
    one_point.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 6});
    one_point.definition(1, 20, {{0, 4, 0x85}, {1, 4, 0x85}});
    one_point.bytes({1}).u32(semicircles(1)).u32(semicircles(1));
    EXPECT_EQ(fit_course_to_gpx(one_point.file()), std::nullopt);
    EXPECT_EQ(fit_course_to_gpx(FitBytes().file()), std::nullopt) << "no file_id";

    EXPECT_EQ(fit_course_to_gpx({}).error(), not_fit);
    EXPECT_EQ(fit_activity_to_gpx({}, "x").error(), not_fit);
}

// An activity: file_id type 4, optional sport and session messages, then records of
// (lat, lon, altitude, enhanced_altitude, timestamp) with 0xFFFF… for a value left out.
struct ActivityRecord {
    double lat;
    double lon;
    std::uint16_t altitude = 0xFFFF;
    std::uint32_t enhanced_altitude = 0xFFFFFFFF;
    std::uint32_t timestamp = 0xFFFFFFFF;
};

// The session is written after the records, so a reader learns the sport and start time only once
// it has passed the points. The sport and session messages are left out when neither of their
// values is given. With just one given, the other is filled with its invalid value or, for the
// name, with zeros.
std::vector<std::uint8_t> activity_file(const std::vector<ActivityRecord>& records,
                                        std::optional<std::uint8_t> session_sport,
                                        std::optional<std::uint32_t> session_start,
                                        std::optional<std::uint8_t> sport_sport = std::nullopt,
                                        std::string_view sport_name = {}) {
    FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    if (sport_sport || !sport_name.empty()) {
        fit.definition(1, 12, {{0, 1, 0x00}, {3, 16, 0x07}});
        std::string name(sport_name);
        // The name field is 16 bytes wide by its definition, so the text is padded with zeros or
        // cut to that length. Any other length would shift the messages that follow.
        name.resize(16, '\0');
        fit.bytes({1, sport_sport.value_or(0xFF)}).text(name);
    }
    // The order and widths here must match the calls in the loop below: 4 + 4 + 2 + 4 + 4 = 18
    // bytes behind each header byte.
    fit.definition(2, 20,
                   {{0, 4, 0x85}, {1, 4, 0x85}, {2, 2, 0x84}, {78, 4, 0x86}, {253, 4, 0x86}});
    for (const ActivityRecord& r : records)
        fit.bytes({2})
            .u32(semicircles(r.lat))
            .u32(semicircles(r.lon))
            .u16(r.altitude)
            .u32(r.enhanced_altitude)
            .u32(r.timestamp);
    if (session_sport || session_start) {
        fit.definition(3, 18, {{5, 1, 0x00}, {2, 4, 0x86}});
        fit.bytes({3, session_sport.value_or(0xFF)}).u32(session_start.value_or(0xFFFFFFFF));
    }
    return fit.file();
}

TEST(FitActivityToGpx, WritesPointsWithHeightsAndTimes) {
    // Heights are stored as (m + 500) × 5. The first altitude is 4660, and 4660 / 5 - 500 gives
    // 432.0 m. In the third point the enhanced value 2503 gives 0.6 m and wins over 2600, which
    // would give 20.0 m. Points without a height or time simply lack that element.
    const auto file = activity_file(
        {
            {47.25, 8.5, 2500 + 5 * 432, 0xFFFFFFFF, new_year_2024_fit + 1},  // altitude
            {0, 0, 2600, 0xFFFFFFFF, new_year_2024_fit + 2},                  // dropped
            {47.5, 8.75, 2600, 2500 + 3, 0xFFFFFFFF},  // enhanced altitude first
            {47.75, 9, 0xFFFF, 0xFFFFFFFF, new_year_2024_fit + 4},
        },
        2, new_year_2024_fit);
    const auto gpx = fit_activity_to_gpx(file, "Tarnwick <1.0>");
    ASSERT_TRUE(gpx && *gpx);
    EXPECT_EQ(**gpx,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"Tarnwick &lt;1.0&gt;\" "
              "version=\"1.1\">\n"
              "<metadata><time>2024-01-01T00:00:00Z</time></metadata>\n"
              "<trk><name>Cycling</name><type>Cycling</type>\n"
              "<trkseg>\n"
              "<trkpt lat=\"47.2500000\" lon=\"8.5000000\"><ele>432.0</ele>"
              "<time>2024-01-01T00:00:01Z</time></trkpt>\n"
              "<trkpt lat=\"47.5000000\" lon=\"8.7500000\"><ele>0.6</ele></trkpt>\n"
              "<trkpt lat=\"47.7500000\" lon=\"9.0000000\"><time>2024-01-01T00:00:04Z</time>"
              "</trkpt>\n"
              "</trkseg>\n"
              "</trk>\n"
              "</gpx>\n");
}

// The session's sport goes before that of the sport message. The name comes from the sport message
// if it has one, trimmed, then from the sport number, and is Activity when the number is 0,
// unknown or absent. The session's start time likewise goes before the time of the first point, so
// 100 wins over 500 in the row with a sport message.
TEST(ReadFitActivity, SportNameAndStart) {
    const std::vector<ActivityRecord> timed = {{1, 1, 0xFFFF, 0xFFFFFFFF, 500},
                                               {2, 2, 0xFFFF, 0xFFFFFFFF, 600}};
    const sys_seconds at_500{seconds{631065600 + 500}};
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        std::optional<std::int64_t> sport;
        std::string name;
        std::optional<sys_seconds> start;
    } cases[] = {
        {"session sport", activity_file(timed, 30, std::nullopt), 30, "Inline skating", at_500},
        {"unnamed sport", activity_file(timed, 43, std::nullopt), 43, "Activity", at_500},
        {"generic", activity_file(timed, 0, std::nullopt), 0, "Activity", at_500},
        {"no sport", activity_file(timed, std::nullopt, std::nullopt), std::nullopt, "Activity",
         at_500},
        {"sport message", activity_file(timed, std::nullopt, 100, 17), 17, "Hiking",
         sys_seconds{seconds{631065600 + 100}}},
        {"session before sport message", activity_file(timed, 5, std::nullopt, 17), 5, "Swimming",
         at_500},
        {"named sport", activity_file(timed, 1, std::nullopt, 1, " Trail run "), 1, "Trail run",
         at_500},
        {"no times", activity_file({{1, 1}, {2, 2}}, 1, std::nullopt), 1, "Running", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto activity = read_fit_activity(c.file);
        ASSERT_TRUE(activity && *activity);
        EXPECT_EQ((*activity)->sport, c.sport);
        EXPECT_EQ((*activity)->name, c.name);
        EXPECT_EQ((*activity)->start, c.start);
    }
    // With neither a session start nor a timed point there is no start, and then the metadata
    // element is left out entirely rather than written empty.
    const auto untimed = fit_activity_to_gpx(activity_file({{1, 1}, {2, 2}}, 1, std::nullopt), "");
    ASSERT_TRUE(untimed && *untimed);
    EXPECT_EQ((*untimed)->find("<metadata>"), std::string::npos);
}

// GPX times are written with a four-digit year, so only years 1 to 9999 are kept, both ends
// included. A point whose time falls outside stays in the list without a time. The time stamp is
// defined with 8 bytes here, because 32 bits cannot reach these limits.
TEST(ReadFitActivity, TimesGpxCannotHoldAreLeftOut) {
    FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    fit.definition(1, 20, {{0, 4, 0x85}, {1, 4, 0x85}, {253, 8, 0x8E}});
    const auto record = [&](std::int64_t stamp) {
        fit.bytes({1}).u32(semicircles(1)).u32(semicircles(1));
        // The value is written low half first. It is made unsigned before the shift, so a negative
        // stamp moves down as plain bits.
        fit.u32(std::uint32_t(stamp)).u32(std::uint32_t(std::uint64_t(stamp) >> 32));
    };
    // The very largest value would be the invalid one, so this is the largest valid stamp. Adding
    // the offset between the FIT and Unix clocks to it would overflow, so the reader has to
    // compare with the limit before it adds.
    record(std::numeric_limits<std::int64_t>::max() - 1);
    record(253402300799 - 631065600);  // 9999-12-31T23:59:59Z
    record(253402300800 - 631065600);
    record(-62135596800 - 631065600);  // 0001-01-01T00:00:00Z
    const auto activity = read_fit_activity(fit.file());
    ASSERT_TRUE(activity && *activity);
    const auto& points = (*activity)->points;
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].time, std::nullopt);
    EXPECT_EQ(format_fit_time(points[1].time.value()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(points[2].time, std::nullopt);
    EXPECT_EQ(format_fit_time(points[3].time.value()), "0001-01-01T00:00:00Z");
    // The start is the first usable time in file order, not the earliest: the last point lies in
    // year 1 and is not chosen.
    EXPECT_EQ((*activity)->start, points[1].time);
}

TEST(FitActivityToGpx, RoundsHalvesAwayFromZeroAndKeepsExtremeValues) {
    const auto u64 = [](FitBytes& fit, std::int64_t value) {
        fit.u32(std::uint32_t(value)).u32(std::uint32_t(std::uint64_t(value) >> 32));
    };
    const std::int64_t fit_epoch = 631065600;
    // A year below 1000 checks that the year is padded to four digits, as in 0999-12-31T23:00:00Z.
    const std::int64_t year_999 =
        duration_cast<seconds>((sys_days{999y / 12 / 31} + 23h).time_since_epoch()).count();
    FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, 4});
    // The seven characters and the closing zero fill the 8-byte name field exactly. This name goes
    // before the session's sport and is used for both the name and the type, each time escaped.
    fit.definition(1, 12, {{3, 8, 0x07}}).bytes({1}).text("A&B <x>").bytes({0});
    fit.definition(2, 20,
                   {{0, 4, 0x85}, {1, 4, 0x85}, {2, 2, 0x84}, {78, 8, 0x8E}, {253, 8, 0x8E}});
    // 2097152 semicircles are 0.17578125 degrees: a half at the seventh decimal.
    fit.bytes({2}).u32(2097152).u32(std::uint32_t(-2097152)).u16(0);
    // The largest value is invalid for this 8-byte type, so the height falls back to the plain
    // altitude: 0 / 5 - 500 = -500.0 m.
    u64(fit, std::numeric_limits<std::int64_t>::max());
    u64(fit, -1 - fit_epoch);
    // 2^30 semicircles are exactly 90° and 0x80000000 is exactly -180°. Both limits are allowed.
    // The enhanced altitude is one below the invalid value and so is used. At that size doubles
    // lie 256 apart, which is why the expected height is not the exact quotient.
    fit.bytes({2}).u32(1u << 30).u32(0x80000000u).u16(0xFFFF);
    u64(fit, std::numeric_limits<std::int64_t>::max() - 1);
    u64(fit, year_999 - fit_epoch);
    // One semicircle is about 0.000000084° and rounds up to 0.0000001. The smallest 64-bit value
    // is a valid height and goes before 2499, while the largest one, used as the time, is invalid
    // and leaves the time element out.
    fit.bytes({2}).u32(1).u32(std::uint32_t(-1)).u16(2499);
    u64(fit, std::numeric_limits<std::int64_t>::min());
    u64(fit, std::numeric_limits<std::int64_t>::max());
    fit.bytes({2}).u32(semicircles(-33.8688197)).u32(semicircles(151.2092955)).u16(2501);
    u64(fit, std::numeric_limits<std::int64_t>::max());
    u64(fit, new_year_2024_fit + 30);
    // A compressed time stamp (local type 3, offset 3) after one whose low five bits are 30.
    fit.definition(3, 20, {{0, 4, 0x85}, {1, 4, 0x85}, {2, 4, 0x88}});
    // The header names local type 3 and offset 3. As 3 is below 30, the time becomes 32 + 3 = 35
    // seconds after the start. The float altitude is 2400.5, which is cut to 2400 before scaling
    // and gives -20.0 m instead of -19.9 m.
    fit.bytes({0xE3}).u32(semicircles(12.5)).u32(semicircles(-0.5)).u32(0x45160800);
    fit.definition(4, 18, {{5, 1, 0x00}, {2, 4, 0x86}}).bytes({4, 2}).u32(new_year_2024_fit);
    const auto gpx = fit_activity_to_gpx(fit.file(), "T&t");
    ASSERT_TRUE(gpx && *gpx);
    EXPECT_EQ(**gpx,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" creator=\"T&amp;t\" "
              "version=\"1.1\">\n"
              "<metadata><time>2024-01-01T00:00:00Z</time></metadata>\n"
              "<trk><name>A&amp;B &lt;x&gt;</name><type>A&amp;B &lt;x&gt;</type>\n"
              "<trkseg>\n"
              "<trkpt lat=\"0.1757813\" lon=\"-0.1757813\"><ele>-500.0</ele>"
              "<time>1969-12-31T23:59:59Z</time></trkpt>\n"
              "<trkpt lat=\"90.0000000\" lon=\"-180.0000000\"><ele>1844674407370954752.0</ele>"
              "<time>0999-12-31T23:00:00Z</time></trkpt>\n"
              "<trkpt lat=\"0.0000001\" lon=\"-0.0000001\"><ele>-1844674407370955776.0</ele>"
              "</trkpt>\n"
              "<trkpt lat=\"-33.8688197\" lon=\"151.2092955\"><ele>0.2</ele>"
              "<time>2024-01-01T00:00:30Z</time></trkpt>\n"
              "<trkpt lat=\"12.5000000\" lon=\"-0.5000000\"><ele>-20.0</ele>"
              "<time>2024-01-01T00:00:35Z</time></trkpt>\n"
              "</trkseg>\n"
              "</trk>\n"
              "</gpx>\n");
}

// A pseudo-random activity whose record definitions take every base type, size and byte order,
// with invalid, repeated and text fields and compressed time stamps.
std::vector<std::uint8_t> varied_activity(std::uint32_t seed, std::size_t messages,
                                          std::uint8_t file_type = 4) {
    // The sequence depends on the seed alone, so a seed gives the same file on any platform.
    // Adding, removing or reordering a call to next() changes the bytes that come after it, and
    // with them the pinned lengths and hashes.
    std::uint64_t state = seed;
    const auto next = [&] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>(state >> 33);
    };
    constexpr std::uint8_t base_types[] = {0x00, 0x01, 0x02, 0x83, 0x84, 0x85, 0x86, 0x07, 0x88,
                                           0x89, 0x0A, 0x8B, 0x8C, 0x0D, 0x8E, 0x8F, 0x90, 0x11};
    // Entry i is the starting size for entry i of base_types, so both arrays must keep the same
    // length and order.
    constexpr std::uint8_t sizes[] = {1, 1, 1, 2, 2, 4, 4, 1, 4, 4, 1, 2, 4, 1, 8, 8, 8, 1};
    // Repeated numbers make positions and time stamps more likely than other fields. They also put
    // the same field into one definition more than once.
    constexpr std::uint8_t numbers[] = {0, 0, 1, 1, 2, 78, 253, 253, 5, 3};
    FitBytes fit;
    fit.definition(0, 0, {{0, 1, 0x00}}).bytes({0, file_type});
    // Indexed by local type. Type 0 belongs to the file_id message, so entry 0 is not used.
    std::array<std::vector<FitFieldDefinition>, 4> definitions;
    for (std::size_t m = 0; m < messages; ++m) {
        const std::uint8_t local = 1 + next() % 3;
        // A local type is defined before its first use, and later about one message in 16 replaces
        // its definition. A definition without fields leaves the entry empty, so the next use
        // defines it again.
        if (definitions[local].empty() || next() % 16 == 0) {
            // Latitude and longitude usually come first as sint32, as watches write them.
            std::vector<FitFieldDefinition> fields;
            if (next() % 4 != 0) fields = {{0, 4, 0x85}, {1, 4, 0x85}};
            for (std::uint32_t count = next() % 6; count > 0; --count) {
                const std::size_t type = next() % std::size(base_types);
                std::uint8_t size = sizes[type];
                // Two of six cases make fields of several elements or with a partial last one, and
                // one gives 0 to 2 bytes, often shorter than the type. The remaining three keep
                // the starting size. Doubling gives at most 16, so the byte does not overflow.
                switch (next() % 6) {
                    case 0:
                        size = static_cast<std::uint8_t>(size * 2);
                        break;
                    case 1:
                        size = static_cast<std::uint8_t>(size + 1 + next() % 3);
                        break;
                    case 2:
                        size = static_cast<std::uint8_t>(next() % 3);
                        break;
                }
                fields.push_back({numbers[next() % std::size(numbers)], size, base_types[type]});
            }
            fit.records.push_back(static_cast<std::uint8_t>(0x40 | local));
            const std::uint8_t architecture = next() % 3 == 0 ? 1 : 0;
            fit.records.insert(fit.records.end(), {0, architecture});
            // The message number must follow the byte order just declared. u16 writes the low byte
            // first, so the big-endian form is written out by hand.
            if (architecture == 0)
                fit.u16(20);
            else
                fit.bytes({0, 20});
            fit.records.push_back(static_cast<std::uint8_t>(fields.size()));
            for (const FitFieldDefinition& field : fields)
                fit.bytes({field.number, field.size, field.base_type});
            definitions[local] = fields;
        }
        // About one message in four gets a compressed header, which has two bits for the local
        // type and five for the time offset. Types 1 to 3 fit into those two bits.
        if (next() % 4 == 0)
            fit.records.push_back(static_cast<std::uint8_t>(0x80 | local << 5 | next() % 32));
        else
            fit.records.push_back(local);
        for (const FitFieldDefinition& field : definitions[local]) {
            // The pattern is chosen once per field. All 0xFF, all zero and 0xFF ending in 0x7F are
            // the invalid values of different types in little-endian order. The fourth pattern
            // applies to text fields only, and other fields fall through to random bytes.
            const std::uint32_t fill = next() % 8;
            for (std::uint8_t i = 0; i < field.size; ++i) {
                if (fill == 0) {
                    fit.records.push_back(0xFF);
                } else if (fill == 1) {
                    fit.records.push_back(0);
                } else if (fill == 2) {
                    fit.records.push_back(i + 1 == field.size ? 0x7F : 0xFF);
                } else if (fill == 3 && field.base_type == 0x07) {
                    // The five characters are a space, a tab, two letters and 0xC3. They give
                    // blanks to trim and, since 0xC3 begins a two-byte character that is not
                    // finished here, broken UTF-8 to replace.
                    fit.records.push_back(static_cast<std::uint8_t>(" \tab\xC3"[next() % 5]));
                } else {
                    // Small last bytes keep latitudes and time stamps in range most of the time.
                    const std::uint32_t value = next();
                    // In little-endian order the last byte is the highest. Kept below 0x40, it
                    // holds a 4-byte coordinate below 2^30 semicircles, which is under 90°.
                    fit.records.push_back(
                        static_cast<std::uint8_t>(i + 1 == field.size ? value % 0x40 : value));
                }
            }
        }
    }
    return fit.file();
}

// The 64-bit FNV-1a hash: mix in a byte, then multiply. The cast matters because char may be
// signed, and a byte above 127 would then change the upper bits of the hash as well.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037u;
    for (const char c : text)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211u;
    return hash;
}

// Builds the expected points from the general message decoder and compares them with those of
// read_fit_activity. The two must agree on invalid values, repeated fields, byte orders and
// compressed times. A change to how either one treats a field shows up here with its seed.
TEST(ReadFitActivity, AgreesWithTheDecodedMessagesForEveryKindOfField) {
    // Hides the helper of the same name on purpose of the search below: an absent field is normal
    // in these files and gives no value instead of a test failure.
    const auto number = [](const FitMessage& message,
                           std::uint8_t field) -> std::optional<std::int64_t> {
        const FitValue* value = find_fit_field(message, field);
        return value ? fit_value_as_number(*value) : std::nullopt;
    };
    const auto time_of = [](std::optional<std::int64_t> fit_time) -> std::optional<sys_seconds> {
        // The limits are moved to the FIT clock and compared before anything is added, so a stamp
        // close to the 64-bit limits cannot overflow the sum below.
        if (!fit_time || *fit_time > 253402300799 - 631065600 ||
            *fit_time < -62135596800 - 631065600)
            return std::nullopt;
        return sys_seconds{seconds{*fit_time + 631065600}};
    };
    // The texts of all 20 seeds are joined in seed order, so one length and one hash cover them
    // all.
    std::string all_gpx;
    std::string all_course_gpx;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const auto file = varied_activity(seed, 400);
        std::vector<FitActivityPoint> expected;
        for (const FitMessage& message : read_ok(file)) {
            if (message.global_message != 20) continue;
            const auto lat = number(message, 0);
            const auto lon = number(message, 1);
            if (!lat || !lon) continue;
            FitActivityPoint point{double(*lat) * (180.0 / 2147483648.0),
                                   double(*lon) * (180.0 / 2147483648.0), std::nullopt,
                                   std::nullopt};
            // A point at exactly 0, 0 is treated as having no position, and one outside the valid
            // degrees is dropped as well.
            if (std::abs(point.lat) > 90 || std::abs(point.lon) > 180 ||
                (point.lat == 0 && point.lon == 0))
                continue;
            // Field 78 goes first, and field 2 is asked only when 78 has no usable number.
            auto height = number(message, 78);
            if (!height) height = number(message, 2);
            if (height) point.height = double(*height) / 5.0 - 500.0;
            point.time = time_of(number(message, 253));
            expected.push_back(point);
        }
        const auto activity = read_fit_activity(file);
        ASSERT_TRUE(activity && *activity) << "seed " << seed;
        EXPECT_EQ((*activity)->points, expected) << "seed " << seed;
        const auto gpx = fit_activity_to_gpx(file, "Tarnwick");
        ASSERT_TRUE(gpx && *gpx);
        all_gpx += **gpx;
        // The file type does not feed the number sequence, so this is the same byte stream as
        // above, read as a course.
        const auto course_gpx = fit_course_to_gpx(varied_activity(seed, 400, 6));
        ASSERT_TRUE(course_gpx && *course_gpx);
        all_course_gpx += **course_gpx;
    }
    // Taken from a straightforward build of the texts, so that faster ones stay byte for byte.
    EXPECT_EQ(all_gpx.size(), 343222u);
    // The hash depends on the generator, the seeds, the message count and each character of the
    // output. A wanted change to any of them needs new lengths and hashes, while an unexpected
    // difference here means that the output has changed.
    EXPECT_EQ(fnv1a(all_gpx), 11106906887117708182u);
    EXPECT_EQ(all_course_gpx.size(), 214827u);
    EXPECT_EQ(fnv1a(all_course_gpx), 13631939693696232404u);
}

// Covers the beginning of the FIT clock, a leap day and a time before 1970. Second -1 must fall
// back into the previous day, so the split into day and time has to round down and not towards
// zero.
TEST(FormatFitTime, IsUtcWithZ) {
    EXPECT_EQ(format_fit_time(sys_seconds{seconds{631065600}}), "1989-12-31T00:00:00Z");
    EXPECT_EQ(format_fit_time(sys_days{2024y / 2 / 29} + 23h + 59min + 58s),
              "2024-02-29T23:59:58Z");
    EXPECT_EQ(format_fit_time(sys_seconds{seconds{-1}}), "1969-12-31T23:59:59Z");
}

// Of the control characters below 0x20, XML 1.0 allows only tab, line feed and carriage return, so
// those stay and the others are dropped. 0x7F is allowed and kept, while U+FFFE and U+FFFF are
// not. Broken UTF-8 becomes U+FFFD. The apostrophe stays as it is, since attribute values here are
// in double quotes.
TEST(EscapeFitGpxText, EscapesMarkupAndDropsWhatXmlCannotHold) {
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("a\x01\x08\x0B\x0C\x1F\x7F", 7) + "b",
         "a\x7F"
         "b"},
        {std::string("nul\0!", 5), "nul!"},
        {"\uFFFD\uFFFE\uFFFF\U0001F600", "\uFFFD\U0001F600"},
        {"bad \xC3(", "bad \uFFFD("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escape_fit_gpx_text(c.text), c.escaped);
    }
}

TEST(FitCourseToGpx, ControlCharactersInANameDoNotReachTheGpx) {
    // A FIT name keeps inner control characters; the GPX must still be XML.
    const auto gpx = fit_course_to_gpx(course("Lap\x01\x02 \x1B[31mred", one_degree_east));
    ASSERT_TRUE(gpx && *gpx);
    EXPECT_NE((*gpx)->find("<trk><name>Lap [31mred</name>"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::core
