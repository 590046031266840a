// Decoding a large text file against the floor of copying its bytes and against a plain UTF-8
// validation of the same bytes; decoding should stay within twice that baseline.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/smoke.hpp"
#include "core/text.hpp"

namespace {

// Builds one UTF-8 and one windows-1252 GPX text in memory, each once on first use, and times work
// over them. Three benchmarks read the same UTF-8 text: a bare copy, a validation plus copy, and
// the real decoder, so their times can be divided directly. The other two decode the windows-1252
// text and encode it back. Fetching a text happens before the timing loop, so generating it is not
// counted.
const std::size_t file_size =
    tarnwick::bench::full_or_smoke<std::size_t>(50 * 1024 * 1024, 1024 * 1024);

// A GPX-like file: mostly ASCII, a name with accented letters on every line and now and then a
// line of Japanese and an emoji.
std::string make_utf8_file() {
    std::string file = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx><trk><trkseg>\n";
    // The loop below stops at the first line that reaches file_size, so it overshoots by less than
    // one line. The 256 spare bytes hold that overshoot without a reallocation.
    file.reserve(file_size + 256);
    for (std::size_t line = 0; file.size() < file_size; ++line) {
        file += "<trkpt lat=\"47.";
        // The remainder keeps the number at six digits, from 100000 to 999998, so the coordinate
        // text has a constant width.
        file += std::to_string(100000 + line % 899999);
        file += "\" lon=\"8.";
        file += std::to_string(200000 + line % 799999);
        file += "\"><ele>423.5</ele><name>Zürich Straße ";
        file += line % 16 == 0 ? "東京駅 🚉" : "Genève";
        file += "</name></trkpt>\n";
    }
    return file;
}

std::string make_windows_1252_file() {
    std::string file = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<gpx><trk><trkseg>\n";
    file.reserve(file_size + 256);
    for (std::size_t line = 0; file.size() < file_size; ++line) {
        file += "<trkpt lat=\"47.";
        file += std::to_string(100000 + line % 899999);
        file += "\" lon=\"8.";
        file += std::to_string(200000 + line % 799999);
        // The literal is split after \xDF because a hex escape takes every hex digit that follows,
        // and the "e" would be read as part of it.
        file +=
            "\"><ele>423.5</ele><name>Z\xFCrich Stra\xDF"
            "e ";
        // 0x80, 0x93 and 0x94 are the euro sign and curly quotes in windows-1252 but control codes
        // in Latin-1, so these lines tell the two encodings apart.
        file += line % 16 == 0 ? "\x80 \x93quoted\x94" : "Gen\xE8ve";
        file += "</name></trkpt>\n";
    }
    return file;
}

// The static local is filled on the first call and lives until the program ends, so the returned
// reference stays valid across benchmarks.
const std::string& utf8_file() {
    static const std::string file = make_utf8_file();
    return file;
}

const std::string& windows_1252_file() {
    static const std::string file = make_windows_1252_file();
    return file;
}

// A plain validator, written the ordinary way: eight ASCII bytes at a time, else one sequence
// checked against the table of well-formed byte sequences.
bool plain_utf8_valid(const std::uint8_t* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            std::uint64_t word;
            // Copying into a word allows any alignment of bytes + i, which a pointer cast would
            // not.
            std::memcpy(&word, bytes + i, 8);
            // The mask picks the top bit of each byte, so zero means eight ASCII bytes, whatever
            // the machine's byte order.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // The length test comes first so a sequence cut off at the end is refused without
            // reading past it. For "ü", C3 BC, the second byte masks to 0x80 and i moves on by
            // two.
            if (i + 1 >= size || (bytes[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (i + 2 >= size) return false;
            const std::uint8_t c = bytes[i + 1];
            // E0 followed by less than A0 would be an overlong form, and ED followed by more than
            // 9F a surrogate; both are ill-formed although their bytes look like continuations.
            if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (c & 0xC0) != 0x80 ||
                (bytes[i + 2] & 0xC0) != 0x80)
                return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (i + 3 >= size) return false;
            const std::uint8_t c = bytes[i + 1];
            // F0 followed by less than 90 is overlong, and F4 followed by more than 8F lies beyond
            // U+10FFFF.
            if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F) || (c & 0xC0) != 0x80 ||
                (bytes[i + 2] & 0xC0) != 0x80 || (bytes[i + 3] & 0xC0) != 0x80)
                return false;
            i += 4;
        } else {
            // Reached by stray continuation bytes, by C0 and C1, which could only begin overlong
            // forms, and by F5 to FF.
            return false;
        }
    }
    return true;
}

void BM_CopyOnly(benchmark::State& state) {
    const std::string& file = utf8_file();
    for (auto _ : state) {
        std::string copy(file);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_CopyOnly)->Unit(benchmark::kMillisecond);

// The baseline: validate plainly, then copy into the text, as any decoder must.
void BM_BaselineValidateAndCopy(benchmark::State& state) {
    const std::string& file = utf8_file();
    for (auto _ : state) {
        const bool valid =
            plain_utf8_valid(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        std::string copy(file);
        // Without this use of the result the compiler could drop the validation and leave only the
        // copy to be timed.
        benchmark::DoNotOptimize(valid);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_BaselineValidateAndCopy)->Unit(benchmark::kMillisecond);

void BM_DecodeUtf8File(benchmark::State& state) {
    const std::string& file = utf8_file();
    for (auto _ : state) {
        auto decoded = tarnwick::core::decode_file_text(file);
        if (!decoded) state.SkipWithError("the file did not decode");
        benchmark::DoNotOptimize(decoded->text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DecodeUtf8File)->Unit(benchmark::kMillisecond);

void BM_DecodeWindows1252File(benchmark::State& state) {
    const std::string& file = windows_1252_file();
    for (auto _ : state) {
        auto decoded = tarnwick::core::decode_file_text(file);
        if (!decoded) state.SkipWithError("the file did not decode");
        benchmark::DoNotOptimize(decoded->text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DecodeWindows1252File)->Unit(benchmark::kMillisecond);

void BM_EncodeWindows1252File(benchmark::State& state) {
    // Decoding once before the loop leaves only the encoding timed, and supplies the encoding
    // value to pass back.
    const auto decoded = tarnwick::core::decode_file_text(windows_1252_file());
    for (auto _ : state) {
        auto bytes = tarnwick::core::encode_file_text(decoded->text, decoded->encoding);
        benchmark::DoNotOptimize(bytes.data());
    }
    // Throughput is counted in bytes of the decoded text going in, not of the encoded bytes coming
    // out.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded->text.size()));
}
BENCHMARK(BM_EncodeWindows1252File)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
