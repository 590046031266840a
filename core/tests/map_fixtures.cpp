#include "core/tests/map_fixtures.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/tests/store_test_support.hpp"
#include "roads/tests/route_truth.hpp"

namespace tarnwick::core::testing {

namespace fs = std::filesystem;

// The core log's lines are kept once for the whole program: a new capture starts with none of an
// earlier one's.
LogCapture::LogCapture() {
    clear();
}

std::vector<std::string> LogCapture::lines() const {
    return store_testing::log_texts();
}

bool LogCapture::has_line_containing(std::string_view text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

void LogCapture::clear() {
    store_testing::clear_log();
}

std::vector<std::uint8_t> make_garmin_img(
    const std::vector<roads::testing::SyntheticSubfile>& subfiles, std::uint8_t xor_byte,
    std::string_view description) {
    auto file = roads::testing::make_img(subfiles, 0, 9);
    std::copy_n("GARMIN", 6, file.begin() + 0x41);
    for (std::size_t i = 0; i < description.size() && i < 50; ++i)
        file[i < 20 ? 0x49 + i : 0x65 + i - 20] = static_cast<std::uint8_t>(description[i]);
    for (auto& byte : file)
        byte ^= xor_byte;
    return file;
}

std::vector<std::uint8_t> tre_header(bool locked) {
    std::vector<std::uint8_t> header(188, 0);
    header[0] = 188;
    std::copy_n("GARMIN TRE", 10, header.begin() + 2);
    header[13] = locked ? 0x80 : 0;
    return header;
}

fs::path write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    return write_file(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const std::expected<roads::testing::TestMap, std::string>& real_bundle_map() {
    static const auto map = [] {
        roads::testing::MapBuildOptions options;
        options.tiles = 4;
        // The roads the routing tests know, each with its speed.
        options.style = roads::testing::test_style();
        options.mkgmap_arguments = {"--index",
                                    "--family-id=4321",
                                    "--product-id=7",
                                    "--series-name=Tarnwick Café",
                                    "--area-name=Grid Land",
                                    "--overview-mapname=grid"};
        options.input_files["grid.txt"] = "[_id]\nFID=4321\nProductCode=7\nCodePage=1252\n[end]\n";
        return roads::testing::build_test_map(
            "bundle", roads::testing::make_grid({.rows = 42, .columns = 42}), options);
    }();
    return map;
}

namespace {

class FailingWriter final : public MapFileWriter {
  public:
    explicit FailingWriter(WriterFailure failure)
        : failure_(failure), inner_(make_system_map_file_writer()) {}

    std::expected<void, std::string> create(const fs::path& path) override {
        if (failure_.step == WriterFailure::Step::Create) return fail("create");
        return inner_->create(path);
    }
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        if (failure_.step == WriterFailure::Step::Write && writes_++ >= failure_.writes_before)
            return fail("write");
        return inner_->write(bytes);
    }
    std::expected<std::uint64_t, std::string> copy_from(int source, std::uint64_t count) override {
        if (!failure_.copies_in_kernel) return 0;
        if (failure_.step == WriterFailure::Step::Write && writes_++ >= failure_.writes_before)
            return std::unexpected(fail("write").error());
        return inner_->copy_from(source, count);
    }
    std::expected<void, std::string> flush() override {
        if (failure_.step == WriterFailure::Step::Flush) return fail("flush");
        return inner_->flush();
    }
    std::expected<void, std::string> close() override {
        auto closed = inner_->close();
        if (failure_.step == WriterFailure::Step::Close) return fail("close");
        return closed;
    }

  private:
    static std::expected<void, std::string> fail(std::string_view step) {
        return std::unexpected(fmt::format("the disk refused to {}", step));
    }
    WriterFailure failure_;
    std::unique_ptr<MapFileWriter> inner_;
    int writes_ = 0;
};

}  // namespace

MapScratchPlace test_scratch_place(const fs::path& temp_folder, WriterFailure failure) {
    auto clock = std::make_shared<std::int64_t>(1'700'000'000'000'000'000);
    return {temp_folder, [clock] { return ++*clock; },
            [failure]() -> std::unique_ptr<MapFileWriter> {
                return std::make_unique<FailingWriter>(failure);
            }};
}

void run_python(std::string_view script, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"python3", "-c", std::string(script)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const fs::path log = roads::testing::scratch_folder("python-log") / "python.log";
    if (roads::testing::run_program(command, log) != 0) {
        std::ifstream in(log);
        throw std::runtime_error(
            "python3 failed: " +
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
}

std::size_t count_entries(const fs::path& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

}  // namespace tarnwick::core::testing
