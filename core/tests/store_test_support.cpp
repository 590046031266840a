#include "core/tests/store_test_support.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace tarnwick::core::store_testing {
namespace {

struct Kept {
    std::mutex lock;
    std::vector<LogLine> lines;
};

Kept& kept() {
    static Kept* const instance = [] {
        auto* made = new Kept;
        install_core_log_sink([made](bool is_error, std::string_view text) {
            const std::lock_guard guard(made->lock);
            made->lines.push_back({is_error, std::string(text)});
        });
        struct Emptier : ::testing::EmptyTestEventListener {
            explicit Emptier(Kept& kept) : kept(kept) {}
            void OnTestStart(const ::testing::TestInfo&) override {
                const std::lock_guard guard(kept.lock);
                kept.lines.clear();
            }
            Kept& kept;
        };
        ::testing::UnitTest::GetInstance()->listeners().Append(new Emptier(*made));
        return made;
    }();
    return *instance;
}

}  // namespace

std::vector<LogLine> log_lines() {
    Kept& log = kept();
    const std::lock_guard guard(log.lock);
    return log.lines;
}

std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (const auto& line : log_lines()) {
        texts.push_back(line.text);
    }
    return texts;
}

}  // namespace tarnwick::core::store_testing
